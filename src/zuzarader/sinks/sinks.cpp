/*
 * Keeps a core's sinks in a registry of slots and reaches them by id. Adding makes the target,
 * picks the cells for its type, inserts the record and then, for a queued sink, sees that the
 * drain thread runs. Sending goes through the slot to the record, which delivers at once or
 * queues. Cell profiles are read only while a sink is being made, so a change to them leaves
 * existing sinks as they are.
 */
#include "zuzarader/sinks/sinks.h"

#include "zuzarader/base/text.h"
#include "zuzarader/binding/thread_binding.h"
#include "zuzarader/sinks/drain.h"

#include <map>
#include <mutex>

namespace zuzarader {

/// Cell classes in ascending order of size, each count a power of two.
using SinkProfile = std::vector<SinkCellClass>;

struct SinkService : SinkRegistry {
    explicit SinkService(ZuzaraderCore* log) : log(log) {}

    ~SinkService() {
        // Now rather than in the base's destructor: hook targets refer to a member.
        removeIf([](const SinkRecord&) { return true; });
        // The drain thread may be asleep until a message of a removed sink falls due, and has to
        // wake to find the sink gone.
        wakeDrainThread();
    }

    ZuzaraderCore* log;
    MidiHookField midiHook = nullptr;
    // Guards `profiles`, which one thread may replace while another is adding a sink.
    std::mutex profileMutex;
    std::map<SinkType, SinkProfile> profiles{
        {SinkType::midi, {{16, 256}, {65536, 2}}},
        {SinkType::osc, {{1024, 16}, {8192, 2}, {16384, 2}, {32768, 2}, {65536, 2}}},
    };
};

// findOrAddSink lists the sinks into an array of kMaxSinks ids and then walks as many as were
// reported; more slots than that would take it past the end.
static_assert(SinkRegistry::kSlots == kMaxSinks);

namespace {

// Both limits are powers of two, so rounding up a clamped count cannot pass the upper one.
constexpr uint32_t kMinFirstClassCells = 8;
constexpr uint32_t kMaxFirstClassCells = 8192;

/// Keeps a slip in a number from taking the machine's memory.
bool isAffordable(SinkCellClass cells) {
    constexpr uint64_t kMaxCells = 1 << 24;
    constexpr uint64_t kMaxClassBytes = 1 << 30;
    // The product is taken in 64 bits, because in 32 bits 65536 cells of 65536 bytes would wrap to
    // 0 and pass.
    return cells.count <= kMaxCells && uint64_t{cells.bytes} * cells.count <= kMaxClassBytes;
}

std::optional<SinkProfile> normalise(std::span<const SinkCellClass> classes) {
    SinkProfile profile;
    for (const SinkCellClass& cells : classes) {
        if (cells.bytes == 0 || cells.count == 0)
            continue;
        // Stands before the rounding, since bit_ceil is undefined when its result does not fit.
        // One class that is too large refuses the whole profile.
        if (!isAffordable(cells))
            return {};
        // A queue of one cell could not tell full from free: after position 0 is filled its
        // sequence is 1, which is also what a sender at position 1 takes for a free cell. A count
        // of 100 becomes 128.
        profile.push_back({cells.bytes, std::bit_ceil(std::max(cells.count, 2u))});
    }
    // SinkRecord tries its queues in this order, so a message gets the smallest free cell that
    // fits, and it reads the widest cell from the last queue. Sorting also makes equal sizes
    // neighbours, which the next check relies on.
    std::ranges::sort(profile, {}, &SinkCellClass::bytes);
    if (profile.empty() || std::ranges::adjacent_find(profile, {}, &SinkCellClass::bytes) != profile.end())
        return {};
    return profile;
}

// Changes a copy, so the stored profile keeps its own count, and the lock is released before the
// queues are built.
SinkProfile chooseClasses(SinkService& service, SinkType type, uint32_t firstClassCells) {
    const std::lock_guard guard(service.profileMutex);
    SinkProfile profile = service.profiles.at(type);
    if (firstClassCells != 0) {
        // A request for 3 cells gives 8, 100 gives 128 and 20000 gives 8192.
        const SinkCellClass first{profile.front().bytes,
                                  std::bit_ceil(std::clamp(firstClassCells, kMinFirstClassCells, kMaxFirstClassCells))};
        // The clamp limits the count but not the bytes: first cells of 1 MiB times 8192 would need
        // 8 GiB. addSink turns the exception into 0.
        if (!isAffordable(first))
            throw std::bad_alloc();
        profile.front() = first;
    }
    return profile;
}

// The try block spans the whole body, so a standard exception from resolving, allocating or
// building the queues ends as id 0 and does not reach the caller.
SinkId addSink(SinkService* service, SinkType type, std::string_view text, uint32_t firstClassCells, bool isGuest) try {
    if (!service)
        return 0;
    const ScopedBulkBinding bulk;
    const std::string targetText = zelkor::repairUtf8(text);
    auto target = makeSinkTarget(type, targetText, service->midiHook);
    if (!target)
        return 0;

    // Asked now, because the target is moved into the record below.
    const bool isQueued = !target->isDirect();
    const SinkId id = service->insert(std::make_unique<SinkRecord>(
        service->log, type, targetText, isGuest, std::move(target), chooseClasses(*service, type, firstClassCells)));
    // Follows the insert, since the thread exists only while there is a sink. A direct sink
    // delivers on the sender's thread and needs none.
    if (id != 0 && isQueued)
        start_drain_thread(service->log);
    return id;
} catch (const std::exception&) {
    return 0;
}

} // namespace

std::shared_ptr<SinkService> makeSinkService(ZuzaraderCore* log) {
    auto service = std::make_shared<SinkService>(log);
    enlistForDraining(service);
    return service;
}

SinkId zuzarader_sinks_add(SinkService* service, SinkType type, std::string_view target, uint32_t firstClassCells) {
    return addSink(service, type, target, firstClassCells, false);
}

SinkId zuzarader_sinks_add_guest(SinkService* service, SinkType type, std::string_view target,
                                 uint32_t firstClassCells) {
    return addSink(service, type, target, firstClassCells, true);
}

void zuzarader_sinks_remove_guest(SinkService* service) {
    if (!service)
        return;
    service->removeIf([](const SinkRecord& sink) { return sink.isGuest(); });
    wakeDrainThread();
}

SinkId findOrAddSink(SinkService* service, SinkType type, std::string_view target) {
    std::array<SinkId, kMaxSinks> ids;
    // A null service lists nothing, so the loop is skipped and the add below returns 0.
    for (const SinkId id : std::span(ids).first(zuzarader_sinks_list(service, ids)))
        if (zuzarader_sinks_type(service, id) == type && zuzarader_sinks_target(service, id) == target)
            return id;
    return zuzarader_sinks_add(service, type, target);
}

bool zuzarader_sinks_send(SinkService* service, SinkId id, zelkor::Bytes message, TimeTag time) {
    return !message.empty() && withSlot(service, id, [&](SinkRecord& sink) { return sink.send(message, time); });
}

bool zuzarader_sinks_set_classes(SinkService* service, SinkType type, std::span<const SinkCellClass> classes) {
    // Built before the lock is taken, so the lock covers only the swap and a refused profile
    // leaves the old one in place.
    auto profile = normalise(classes);
    if (!service || !profile)
        return false;
    const std::lock_guard guard(service->profileMutex);
    service->profiles[type] = std::move(*profile);
    return true;
}

void zuzarader_sinks_set_midi_hook(SinkService* service, const MidiSinkHook* hook) {
    if (service)
        service->midiHook = hook;
}

uint32_t zuzarader_sinks_list(SinkService* service, std::span<SinkId> ids) { return service ? service->list(ids) : 0; }

SinkType zuzarader_sinks_type(SinkService* service, SinkId id) {
    return withSlot(service, id, [](SinkRecord& sink) { return sink.type(); });
}

std::string_view zuzarader_sinks_target(SinkService* service, SinkId id) {
    return withSlot(service, id, [](SinkRecord& sink) { return sink.targetText(); });
}

uint32_t zuzarader_sinks_widest_cell(SinkService* service, SinkId id) {
    return withSlot(service, id, [](SinkRecord& sink) { return sink.widestCell(); });
}

} // namespace zuzarader
