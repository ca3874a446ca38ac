/*
 * Keeps, for inputs and for outputs, a table of the ports last listed and a map of open
 * connections by slug. Most public calls start with `lock()`, which opens the system and fills
 * both tables on first use, then work on one side through the private helpers. A refresh lists a
 * side anew, closes connections whose entry has gone or is hidden, and opens the rest where all
 * are wanted. The open maps change only under both mutexes, so sending needs just `mSendMutex` and
 * goes on while a connection is being made or torn down.
 */
#include "zuzarader/midi/devices.h"

#include "zuzarader/base/text.h"
#include "zuzarader/midi/stamp.h"
#include "zuzarader/peripheral/slug.h"

namespace zuzarader {
namespace {

/// Our own connections are hidden, and so is the software synthesiser that some systems put among the outputs.
bool isShown(const SystemMidiPort& port, MidiDirection direction) {
    for (const char* own : {kOwnMidiInputName, kOwnMidiOutputName, "zuzarader-midi-hotswap"})
        if (port.name.find(own) != std::string::npos)
            return false;
    return direction == MidiDirection::input || zelkor::lowerAscii(port.name).find("gs wavetable") == std::string::npos;
}

MidiStamp::Micros wallMicros() {
    return std::chrono::duration_cast<MidiStamp::Micros>(std::chrono::system_clock::now().time_since_epoch());
}

} // namespace

std::vector<MidiPortInfo> MidiDevices::Side::list() const {
    std::vector<MidiPortInfo> list;
    for (const MidiPortEntry& entry : table)
        if (isShown(entry.port, direction))
            list.push_back({entry.slug, open.contains(entry.slug)});
    return list;
}

MidiPortLists MidiDevices::snapshot_ports() {
    const auto guard = lock();
    return {mInputs.list(), mOutputs.list()};
}

bool MidiDevices::isOutOfDate() {
    // Takes the mutex directly, because `lock()` would open the system just to answer this
    // question.
    const std::lock_guard guard(mMutex);
    if (!mSystem)
        return false;
    return mOpenedUnlisted || enumerate(MidiDirection::input) != mInputs.table ||
           enumerate(MidiDirection::output) != mOutputs.table;
}

bool MidiDevices::midi_devices_refresh() {
    const auto guard = lock();
    // Only shown ports and their open flags are compared, so a change among hidden ports returns
    // false. On first use `lock()` has already listed the ports, and `before` is then as fresh as
    // the result.
    const MidiPortLists before{mInputs.list(), mOutputs.list()};
    mOpenedUnlisted = false;
    reconcile(mInputs);
    reconcile(mOutputs);
    return before != MidiPortLists{mInputs.list(), mOutputs.list()};
}

bool MidiDevices::open_input(std::string_view slug) {
    const auto guard = lock();
    return open(mInputs, slug);
}

bool MidiDevices::open_output(std::string_view slug) {
    const auto guard = lock();
    return open(mOutputs, slug);
}

void MidiDevices::close_input(std::string_view slug) {
    const auto guard = lock();
    close(mInputs, slug);
}

void MidiDevices::close_output(std::string_view slug) {
    const auto guard = lock();
    close(mOutputs, slug);
}

void MidiDevices::set_all_enabled(bool inputs, bool enabled) {
    const auto guard = lock();
    enableAll(inputs ? mInputs : mOutputs, enabled);
}

void MidiDevices::send_output(std::string_view slug, zelkor::Bytes message) {
    // Without `mMutex` a send does not wait for a slow open or refresh, and it never opens the
    // system: before first use the map is simply empty.
    const std::lock_guard guard(mSendMutex);
    for (const auto& [name, port] : mOutputs.open)
        if (slug == kEveryMidiPort || slug == name)
            port.connection->send(message);
}

std::unique_lock<std::mutex> MidiDevices::lock() {
    std::unique_lock guard(mMutex);
    if (!mSystem) {
        mSystem = mOpenSystem();
        reconcile(mInputs);
        reconcile(mOutputs);
    }
    return guard;
}

std::vector<MidiDevices::MidiPortEntry> MidiDevices::enumerate(MidiDirection direction) {
    std::vector<SystemMidiPort> ports = mSystem->ports(direction);
    std::vector<std::string> names;
    for (SystemMidiPort& port : ports)
        names.push_back(port.name = zelkor::repairUtf8(port.name));

    std::vector<MidiPortEntry> entries;
    for (std::string& slug : unique_slugs(names))
        entries.push_back({std::move(ports[entries.size()]), std::move(slug)});
    return entries;
}

// A slug passes to another port when the first of two like devices goes, so a connection stays only with its own port.
void MidiDevices::reconcile(Side& side) {
    side.table = enumerate(side.direction);
    // Slugs are collected first because `close` erases from the map this loop walks.
    std::vector<std::string> gone;
    for (const auto& [slug, port] : side.open)
        if (std::ranges::count(side.table, port.entry) == 0 || !isShown(port.entry.port, side.direction))
            gone.push_back(slug);
    for (const std::string& slug : gone)
        close(side, slug);
    if (side.allWanted)
        enableAll(side, true);
}

void MidiDevices::enableAll(Side& side, bool on) {
    side.allWanted = on;
    // `list()` returns a copy, so opening and closing may change the map meanwhile. Ports already
    // open stay as they are, since `open` returns at once for them.
    for (const MidiPortInfo& port : side.list()) {
        if (on)
            open(side, port.slug);
        else
            close(side, port.slug);
    }
}

bool MidiDevices::open(Side& side, std::string_view slug) {
    if (side.open.contains(slug))
        return true;
    // Asks the system afresh instead of using the table, so a port plugged in since the last
    // refresh can be opened by its slug.
    const std::vector<MidiPortEntry> present = enumerate(side.direction);
    const auto entry = std::ranges::find(present, slug, &MidiPortEntry::slug);
    if (entry == present.end())
        return false;
    auto connection = side.direction == MidiDirection::input ? mSystem->openInput(entry->port, receiverFor(*entry))
                                                             : mSystem->openOutput(entry->port);
    if (!connection)
        return false;

    // The table still lacks such a port. If it vanished again before the next check, table and
    // system would match and its dead connection would stay; the flag makes `isOutOfDate` true
    // regardless.
    mOpenedUnlisted |= std::ranges::count(side.table, *entry) == 0;
    // Taken only now, so that the slow opening above holds up no sends.
    const std::lock_guard guard(mSendMutex);
    side.open.emplace(slug, OpenPort{*entry, std::move(connection)});
    return true;
}

void MidiDevices::close(Side& side, std::string_view slug) {
    const auto port = side.open.find(slug);
    if (port == side.open.end())
        return;
    // The entry leaves the map under the lock, but the connection is destroyed when `closing` goes
    // out of scope, after the unlock, so a slow teardown does not block sends to other ports.
    std::unique_lock guard(mSendMutex);
    const auto closing = side.open.extract(port);
    guard.unlock();
}

MidiSystem::Receiver MidiDevices::receiverFor(const MidiPortEntry& entry) const {
    // The entry is copied into the receiver, so the views passed to the handler do not depend on
    // the table, which a refresh replaces. Each connection also keeps a clock of its own.
    return [this, entry, clock = MidiStamp()](MidiStamp::Micros stamp, zelkor::Bytes bytes) mutable {
        mHandler({entry.slug, entry.port.name, stamp, clock.timeOf(stamp, wallMicros()), bytes});
    };
}

} // namespace zuzarader
