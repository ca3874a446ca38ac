/*
 * Ties handles to one shared engine, which owns the subscribers, the devices and the watcher.
 * Input travels from the devices to the subscribers, and port changes go from the watcher through
 * a refresh to a broadcast. Commands come in as OSC packets: MIDI output verbs go straight to the
 * devices, and the others are looked up in a table, have their arguments read and then run. The
 * engine lives as long as some handle holds it.
 */
#include "zuzarader/midi/midi.h"

#include "zuzarader/midi/subscribers.h"
#include "zuzarader/midi/watcher.h"
#include "zuzarader/peripheral/verb_arguments.h"

namespace zuzarader {

struct MidiEngine {
    explicit MidiEngine(MidiSystemOpener openSystem)
        : devices(std::make_shared<MidiDevices>(std::move(openSystem),
                                                std::bind_front(&MidiSubscribers::dispatch_input, subscribers))) {
        setMidiOutputManager(devices);
    }

    // The snapshot is finished and its lock released before the subscribers are called.
    void announcePorts() { subscribers->broadcast_ports(devices->snapshot_ports()); }

    void hotplug_refresh() {
        if (devices->midi_devices_refresh())
            announcePorts();
    }

    // The sinks may keep the devices, and through them the list, for longer than the engine lives.
    const std::shared_ptr<MidiSubscribers> subscribers = std::make_shared<MidiSubscribers>();
    const std::shared_ptr<MidiDevices> devices;
    // Declared last because its callbacks use both members above: it is built after them and
    // destroyed before them.
    const MidiWatcher watcher{[this] { return devices->isOutOfDate(); }, [this] { hotplug_refresh(); }};
};

struct MidiHandle {
    std::shared_ptr<MidiEngine> engine;
    MidiSubscriber subscriber;
};

namespace {

// The static pointer is weak, so it does not itself keep the engine alive; once the last handle is
// gone, the next start builds a new one. The mutex keeps two simultaneous starts from building
// two.
std::shared_ptr<MidiEngine> sharedEngine(MidiSystemOpener openSystem) {
    static std::mutex mutex;
    static std::weak_ptr<MidiEngine> current;
    const std::lock_guard guard(mutex);
    auto engine = current.lock();
    if (!engine)
        current = engine = std::make_shared<MidiEngine>(std::move(openSystem));
    return engine;
}

// One verb being run. `port` is a view of the packet's text, so it is good only during the call.
struct Call {
    MidiHandle& handle;
    MidiEngine& engine;
    std::string_view port{};
    bool on = false;
};

void sendTick(const Call& call) {
    constexpr uint8_t kTick[] = {static_cast<uint8_t>(MidiKind::clock)};
    call.engine.devices->send_output(call.port, kTick);
}

void syncClock(const Call& call) {
    // The flag says whether to sync, so it is inverted: 0 mutes the port's clock, for this
    // handle's subscriber alone.
    call.engine.subscribers->setClockMuted(call.handle.subscriber, call.port, !call.on);
}

template <MidiDirection Direction>
void enable(const Call& call) {
    MidiDevices& devices = *call.engine.devices;
    constexpr bool inputs = Direction == MidiDirection::input;
    if (call.port == kEveryMidiPort)
        devices.set_all_enabled(inputs, call.on);
    else if (call.on)
        inputs ? devices.open_input(call.port) : devices.open_output(call.port);
    else
        inputs ? devices.close_input(call.port) : devices.close_output(call.port);
    // Broadcast even if the port could not be opened or was already in that state, so clients get
    // the actual state after each request.
    call.engine.announcePorts();
}

// Answers only the handle that asked, whereas `refresh` and `enable` broadcast.
void listPorts(const Call& call) { zuzarader_midi_send_ports(call.handle); }

void refresh(const Call& call) {
    call.engine.devices->midi_devices_refresh();
    // Unlike `hotplug_refresh`, this announces the ports even when nothing has changed.
    call.engine.announcePorts();
}

// Lets the verb pass as known and well formed, with no effect here.
void leaveToHost(const Call&) {}

enum class Takes { nothing, port, portAndFlag };

struct Verb {
    std::string_view address;
    Takes takes;
    void (*run)(const Call&);
};

constexpr Verb kVerbs[] = {
    {"/zuzarader/midi/clock/tick", Takes::port, sendTick},
    {"/zuzarader/midi/clock/sync", Takes::portAndFlag, syncClock},
    {"/zuzarader/midi/in/enable", Takes::portAndFlag, enable<MidiDirection::input>},
    {"/zuzarader/midi/out/enable", Takes::portAndFlag, enable<MidiDirection::output>},
    {"/zuzarader/midi/ports/list", Takes::nothing, listPorts},
    {"/zuzarader/midi/ports/get", Takes::nothing, listPorts},
    {"/zuzarader/midi/refresh", Takes::nothing, refresh},
    {"/zuzarader/midi/notify/subscribe", Takes::nothing, leaveToHost},
    {"/zuzarader/midi/notify/unsubscribe", Takes::nothing, leaveToHost},
};

// Reads a port and a flag whatever the verb takes, then judges only what it needs. Extra arguments
// do no harm, and a verb that takes nothing cannot fail.
bool readArguments(Takes takes, OscArgs args, Call& call) {
    const auto port = read_text_arg(args);
    const auto flag = read_int_arg(args);
    call.port = port.value_or("");
    call.on = flag.value_or(0) != 0;
    return takes == Takes::nothing || (port && (takes == Takes::port || flag));
}

} // namespace

OwnedMidiHandle zuzarader_midi_start(EventOutlet& outlet, MidiClockListener& listener, MidiSystemOpener openSystem) {
    OwnedMidiHandle handle(new MidiHandle{sharedEngine(std::move(openSystem)), {outlet, listener}});
    // Added only once the handle is on the heap, where the subscriber keeps its address until the
    // handle is deleted.
    handle->engine->subscribers->add(handle->subscriber);
    return handle;
}

void zuzarader_midi_stop(MidiHandle* handle) {
    // Must come before the delete, or the shared list would still refer to a subscriber that no
    // longer exists.
    if (handle)
        handle->engine->subscribers->remove(handle->subscriber);
    delete handle;
}

void zuzarader_midi_send_ports(MidiHandle& handle) {
    // The first snapshot also opens the system, so the first reply may take a while.
    const MidiPortLists lists = handle.engine->devices->snapshot_ports();
    handle.subscriber.outlet.reply(midi_encode_port_lists(kMidiPortsReplyAddress, lists));
}

const char* zuzarader_midi_command(MidiHandle& handle, zelkor::Bytes packet) {
    const auto message = osc_parse_message(packet);
    if (!message)
        return kMalformedVerb;

    // Has to let "/zuzarader/midi/out/enable" through to the table: it shares the output prefix,
    // but "enable" names no kind of message.
    if (isMidiOutVerb(message->address)) {
        // The time tag is ignored, as the header's promise to send at once requires.
        const auto sendAtOnce = [&](std::string_view port, zelkor::Bytes bytes, TimeTag) {
            handle.engine->devices->send_output(port, bytes);
        };
        return zuzarader_midi_route_out(packet, sendAtOnce) ? nullptr : kMalformedVerb;
    }

    const Verb* verb = std::ranges::find(kVerbs, message->address, &Verb::address);
    if (verb == std::end(kVerbs))
        return kUnknownVerb;
    Call call{handle, *handle.engine};
    if (!readArguments(verb->takes, message->args, call))
        return kMalformedVerb;
    verb->run(call);
    return nullptr;
}

} // namespace zuzarader
