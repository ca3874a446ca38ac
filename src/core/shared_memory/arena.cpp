/*
 * Fills in the header at the start of an arena, from which readers learn where everything lies.
 * The tables of areas and regions are worked out at compile time from the offsets in the arena's
 * struct, so they follow its layout. `writeArenaHeader` copies them in and publishes last; both
 * `find` methods search those copies.
 */
#include "core/shared_memory/arena.h"

namespace zelkor {
namespace {

using Arena = ZuzaraderArena;

// The last kind's number, 14, since entry i holds kind i + 1. Numbers 10 to 12 have no name but
// keep their entries.
constexpr uint32_t kAreaCount = static_cast<uint32_t>(AreaKind::guestMemory);

/// Where each of the first five areas starts, and where the last of them ends.
constexpr uint64_t kAreaBounds[] = {
    offsetof(Arena, metrics),     offsetof(Arena, scope),       offsetof(Arena, control),
    offsetof(Arena, guestWindow), offsetof(Arena, guestConfig), sizeof(Arena),
};

constexpr uint32_t kLargestMessage = sizeof(Arena::inData) - sizeof(RingFrame);

// The eighth parameter stays 0. `dataOffset` is where the bytes start within the region: 64 for
// the control ring, whose cursors come first, and 0 for the rings with cursors in the control
// block.
constexpr ArenaRegion ringRegion(ArenaRegion region, uint32_t dataOffset, uint32_t tagBytes) {
    const uint32_t parameters[] = {kLargestMessage,   kFrameMarker, kWrapMarker, 255,
                                   sizeof(RingFrame), dataOffset,   tagBytes};
    std::ranges::copy(parameters, region.parameters);
    return region;
}

constexpr auto kRegions = [] {
    using Kind = RegionKind;
    using enum RegionOwner;
    using enum RegionCadence;
    // Named one by one because `guest` is also an owner, and a third `using enum` would clash with
    // it.
    constexpr auto forever = RegionLifetime::forever;
    constexpr auto perArena = RegionLifetime::arena;
    constexpr auto perGuest = RegionLifetime::guest;
    using History = MetricsHistory;
    using Taps = TapStreams;

// Fills two fields, offset and size: `AT(taps)` gives 3288272 and 50333216.
#define AT(member) offsetof(Arena, member), sizeof(Arena::member)
    // clang-format off
    return std::to_array<ArenaRegion>({
        // kind, place, owner, audience, cadence, tier, lifetime, parameters
        {Kind::metrics, AT(metrics), core, 1, everyBlock, 1, perArena, {PerformanceMetrics::kWords}},
        {Kind::metricsHistory, AT(history), core, 1, everyBlock, 1, perArena,
         {History::kResolutions, History::kBins, History::kTracked, 3, offsetof(History, bins)}},
        {Kind::paramTable, AT(params), core, 1, occasional, 1, perArena,
         {ParamTable::kCapacity, sizeof(ParamDef), offsetof(ParamTable, values)}},
        {Kind::nativeStats, AT(nativeStats), core, 1, everyBlock, 1, perGuest, {}},
        {Kind::clockOffset, AT(clockOffsetMs), outside, 1, everyBlock, 1, perArena, {}},
        {Kind::clockState, AT(timeline), core, 3, everyBlock, 1, perArena, {}},
        {Kind::sampleClock, AT(sampleClock), core, 1, everyBlock, 1, perGuest, {}},
        {Kind::channelMap, AT(channelMap), core, 3, occasional, 1, perArena, {}},
        {Kind::scope, AT(scope), core, 1, everyBlock, 1, perGuest,
         {2, sizeof(ScopeSlot), offsetof(ScopeSlot, samples), ScopeSlot::kFrames, ScopeSlot::kMaxChannels, 48000}},
        {Kind::tapStreams, AT(taps), core, 1, everyBlock, 2, perGuest,
         {Taps::kGuestSlots, offsetof(Taps, slots), sizeof(Taps::Slot), offsetof(Taps::Slot, samples), Taps::kFrames,
          Taps::kChannels, Taps::kTrackSlots, Taps::kGuestSlots}},
        {Kind::controlBlock, AT(control), core, 8, everyBlock, 1, perGuest, {}},
        {Kind::transportWord, AT(transportWord), boundary, 8, occasional, 1, perArena, {}},
        ringRegion({Kind::inRing, AT(inData), boundary, 8, everyBlock, 1, perArena, {}}, 0, 0),
        ringRegion({Kind::outRing, AT(outData), core, 8, everyBlock, 1, perArena, {}}, 0, kEgressTagBytes),
        ringRegion({Kind::nrtRing, AT(nrtData), core, 8, occasional, 1, perArena, {}}, 0, kEgressTagBytes),
        ringRegion({Kind::controlRing, AT(controlRing), boundary, 8, occasional, 1, forever, {}},
                   offsetof(ControlRingRegion, data), 0),
        {Kind::drainLog, AT(drainLog), core, 8, everyBlock, 1, perArena,
         {DrainLog::kEntries, sizeof(DrainLog::Entry), offsetof(DrainLog, entries)}},
        {Kind::guestWindow, AT(guestWindow), guest, 1, occasional, 2, perGuest, {}},
        {Kind::guestConfig, AT(guestConfig), outside, 6, oncePerGuest, 2, perArena, {}},
        {Kind::guestNotify, AT(guestNotify), guest, 2, occasional, 2, perArena, {}},
    });
    // clang-format on
#undef AT
}();

template <class Entry, size_t Capacity, class Kind>
const Entry* findKind(const Entry (&table)[Capacity], uint32_t count, Kind kind) {
    // The count comes from shared memory, so it is held to the array: a count of 60 regions would
    // search 48.
    const std::span entries(table, std::min<size_t>(count, Capacity));
    const auto found = std::ranges::find(entries, kind, &Entry::kind);
    return found == entries.end() ? nullptr : &*found;
}

} // namespace

// After `writeArenaHeader`, kinds from `assetsLane` on have entries too, with placement `absent`,
// so a result that is not null does not prove that the area exists.
const ArenaArea* ArenaHeader::find(AreaKind kind) const { return findKind(areas, areaCount, kind); }

const ArenaRegion* ArenaHeader::find(RegionKind kind) const { return findKind(regions, regionCount, kind); }

void writeArenaHeader(ZuzaraderArena& arena, uint32_t coreIndex) {
    // Leaves unused entries at kind `none` or placement `absent`, and `published` at 0 until the
    // end. Only the header is cleared, so the pages of the large regions stay untouched.
    std::ranges::fill(arena.bytes().first(sizeof(ArenaHeader)), 0);

    ArenaHeader& header = arena.header;
    header.magic = ArenaHeader::kMagic;
    header.version = ArenaHeader::kVersion;
    header.reservation = ArenaHeader::kReservation;
    header.coreIndex = coreIndex;
    header.arenaSize = sizeof arena;
    header.coreHalfSize = header.guestHalfOffset = offsetof(Arena, guestWindow);
    header.guestHalfSize = header.arenaSize - header.guestHalfOffset;
    // Odd, so `hasGuest` is false and the generation is 0; an epoch of 2 would mean a guest of
    // generation 1.
    header.guestEpoch = 1;

    header.areaCount = kAreaCount;
    header.areaEntrySize = sizeof(ArenaArea);
    for (uint32_t i = 0; i < kAreaCount; ++i) {
        const auto kind = header.areas[i].kind = static_cast<AreaKind>(i + 1);
        // Only the first five kinds have a bound on each side. `streams` (i = 1) runs from 216208
        // to 53621488, so its size is 53405280.
        if (kind < AreaKind::assetsLane)
            header.areas[i] = {kind, AreaPlacement::inArena, kAreaBounds[i], kAreaBounds[i + 1] - kAreaBounds[i]};
    }

    header.regionCount = kRegions.size();
    header.regionEntrySize = sizeof(ArenaRegion);
    std::ranges::copy(kRegions, header.regions);

    // The release store keeps the writes above it ahead of the 1, for a reader that loads it with
    // acquire. A field set after it could be missed.
    header.published.store(1, std::memory_order_release);
}

} // namespace zelkor
