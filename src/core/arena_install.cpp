// Readies an arena for a guest: its header, the regions that must start afresh, and the services that point into it.
#include "core/core_state.h"
#include "core/params.h"
#include "core/sink_classes.h"
#include "core/stream_writers.h"
#include "zuzarader/base/saturate.h"
#include "zuzarader/base/text.h"
#include "zuzarader/sinks/sinks.h"

namespace zelkor {
namespace {

using namespace zuzarader;

template <class... Words>
void zeroWords(Words&... words) {
    (words.store(0), ...);
}

/// Other threads may be looking at the regions that are reset for every guest, so those are written word by word.
void resetInRing(ControlBlock& control) { zeroWords(control.inWrite, control.inRead, control.inSequence); }

// Only the cursors and the sequence change; the ring's bytes stay as they are.
void resetOutRing(ControlBlock& control) {
    zeroWords(control.outWrite, control.outRead, control.outReaderCursor, control.outSequence);
}

void resetNrtRing(ControlBlock& control) {
    zeroWords(control.nrtWrite, control.nrtRead, control.nrtReaderCursor, control.nrtSequence);
}

/// The rest are reset only before the arena is live.
void resetRegion(CoreHostState& state, ZuzaraderArena& arena, const ArenaRegion& region) {
    const auto zeroRegion = [&] { std::ranges::fill(arena.bytes().subspan(region.offset, region.size), 0); };
    ControlBlock& control = arena.control;

    switch (region.kind) {
    case RegionKind::metrics:
    case RegionKind::metricsHistory:
    case RegionKind::clockOffset:
    case RegionKind::channelMap:
    case RegionKind::transportWord:
    case RegionKind::guestWindow:
    case RegionKind::guestNotify: return zeroRegion();
    case RegionKind::guestConfig: return;
    case RegionKind::paramTable: return resetParamTable(arena.params);
    case RegionKind::clockState: return arena.timeline.store({});
    case RegionKind::tapStreams: return resetTapStreams(arena.taps);
    case RegionKind::inRing: return resetInRing(control);
    case RegionKind::outRing: return resetOutRing(control);
    case RegionKind::nrtRing: return resetNrtRing(control);
    case RegionKind::controlBlock:
        // The control ring belongs to the process, not to a guest, and must work while no device runs.
        control.flags &= static_cast<uint32_t>(ControlFlag::controlRingActive);
        return;
    case RegionKind::drainLog:
        zeroRegion();
        // Set after the zeroing, which clears this field too.
        arena.drainLog.capacity = DrainLog::kEntries;
        return;
    case RegionKind::nativeStats: {
        // The binding must name every member, so one added to the struct stops the build here
        // until it is named as well.
        auto& [average, peak, overruns, longestPass, currentPass, recentPass] = arena.nativeStats;
        for (Metric* figure : {&average, &peak, &overruns, &longestPass, &currentPass, &recentPass})
            figure->set(0);
        return;
    }
    case RegionKind::sampleClock: {
        // Binds all members as above, but the fields of `position` are listed by hand, so a new
        // one there must be added to the list.
        auto& [position, wallTime, steadyTime] = arena.sampleClock;
        return zeroWords(position.sequence, position.sampleRate, position.framePosition, position.endTime,
                         position.frames, wallTime, steadyTime);
    }
    case RegionKind::scope: {
        const auto rate = saturate<uint32_t>(state.config.sampleRate);
        resetScope(arena.scope[0], state.wishes.outputs, rate);
        return resetScope(arena.scope[1], state.wishes.inputs, rate);
    }
    // A kind without a case keeps its old contents, and the install goes on.
    default:
        state.outbox.log("BUG: region %u is in the arena table with no reset — not reset",
                         static_cast<uint32_t>(region.kind));
    }
}

// A failed parse is logged and does not stop the install. The texts are printed by length, which
// needs no terminating zero, and that length must be an int.
void installSinkClasses(CoreHostState& state) {
    SinkService* const sinks = zuzarader_core_sinks(state.core);
    if (!parseSinkClasses(sinks, SinkType::osc, kOscSinkClasses))
        state.outbox.log("WARNING: OSC sink classes \"%.*s\" not installed — using the built-in shape",
                         static_cast<int>(kOscSinkClasses.size()), kOscSinkClasses.data());
    if (!parseSinkClasses(sinks, SinkType::midi, kMidiSinkClasses))
        state.outbox.log("WARNING: MIDI sink classes \"%.*s\" not installed — using the built-in shape",
                         static_cast<int>(kMidiSinkClasses.size()), kMidiSinkClasses.data());
}

/// Generations keep rising, whoever used the memory before. Returns the last one that must not come again.
uint32_t layOutHeader(CoreHostState& state, ZuzaraderArena& arena) {
    // Read before `writeArenaHeader` replaces the header. Without the magic the memory holds no
    // header, and its generation would be noise.
    const uint32_t earlier = arena.header.magic == ArenaHeader::kMagic ? arena.header.guestGeneration() : 0;
    const uint32_t floor = std::max(earlier, state.wishes.epochFloor.get());
    writeArenaHeader(arena, zuzarader_core_index(state.core));
    // A floor of 0 gives 1 and a floor of 3 gives 7, so the epoch starts out odd and above twice
    // the floor.
    arena.header.guestEpoch = 2 * floor + 1;
    return floor;
}

} // namespace

// Returns true only for a new arena whose generations had to start above an earlier one;
// installing the same arena again gives false.
bool installArena(CoreHostState& state, ZuzaraderArena& arena) {
    // Must be worked out before `setArena` below, which would make the two equal.
    const bool isNew = state.outbox.arena() != &arena;
    uint32_t floor = 0;
    if (isNew) {
        floor = layOutHeader(state, arena);
        state.inDrain.reset();
        state.timed.resetReports();
        state.reports.reset();
        state.noBackendLog.reset();
    }

    // A new arena resets the regions from lifetime `arena` on, a known one only those from `guest`
    // on. This relies on the enumerators running from the longest-lived to the shortest-lived.
    const RegionLifetime longest = isNew ? RegionLifetime::arena : RegionLifetime::guest;
    // The table is read from the arena's own header, so a new arena must have been through
    // `layOutHeader` by now.
    for (const ArenaRegion& region : std::span(arena.header.regions, arena.header.regionCount)) {
        if (region.lifetime >= longest)
            resetRegion(state, arena, region);
    }

    state.clock.coreWireClock(arena, isNew);
    installSinkClasses(state);
    // Comes after the resets, so whoever gets a new arena through the outbox finds its regions
    // ready.
    state.outbox.setArena(&arena);
    zuzarader_core_set_region(state.core, arena.bytes());
    state.outbox.flushHeldLog();
    return floor != 0;
}

} // namespace zelkor
