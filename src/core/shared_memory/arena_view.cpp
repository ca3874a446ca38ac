/*
 * Decides whether a block of shared memory holds an arena this build can read, and copies the
 * regions it finds into a view. The header is checked first, then the table of areas, then the
 * table of regions, because each stage uses counts and bounds that the one before has established.
 * The regions are then looked up by kind, a few of their parameters are compared with what this
 * reader expects, and their sizes are measured against this build's records. A refusal is a
 * constant text that names a broken rule, and null means that all of them hold.
 */
#include "core/shared_memory/arena_view.h"

#include "core/shared_memory/arena.h"
#include "zuzarader/base/saturate.h"

namespace zelkor {
namespace {

struct Rule {
    bool holds;
    const char* otherwise;
};

// The list is complete before the search begins, so every condition in it is evaluated even when
// an earlier one is false. A rule can therefore not guard the evaluation of a later one. Order
// only decides which text is returned, so a rule that makes another meaningful has to stand above
// it.
const char* firstBroken(std::initializer_list<Rule> rules) {
    const auto broken = std::ranges::find(rules, false, &Rule::holds);
    return broken == rules.end() ? nullptr : broken->otherwise;
}

// The cast lets enums and plain integers share one test. A negative value becomes a very large one
// and fails the upper bound.
template <class Value>
bool isWithin(Value value, uint32_t lowest, uint32_t highest) {
    return static_cast<uint32_t>(value) >= lowest && static_cast<uint32_t>(value) <= highest;
}

bool isInArena(const ArenaArea& area) { return area.placement == AreaPlacement::inArena; }

const char* checkHeader(const ArenaHeader& header, size_t memorySize) {
    // The conditions are evaluated from top to bottom, so the sizes and counts are read after the
    // acquire load of `published` and see what was stored before a releasing store of it. The
    // subtraction in the last rule can wrap when the guest's offset is too large, but the two
    // rules above it have then already failed and supply the text.
    return firstBroken({
        {header.magic == ArenaHeader::kMagic, "not a zuzarader arena"},
        {header.version == ArenaHeader::kVersion, "arena version this reader does not know"},
        {header.published.load(std::memory_order_acquire) == 1, "arena not yet published"},
        {header.reservation >= sizeof header, "header reservation smaller than the header"},
        {header.areaEntrySize == sizeof(ArenaArea), "area shape this reader does not know"},
        {header.regionEntrySize == sizeof(ArenaRegion), "entry shape this reader does not know"},
        {header.areaCount <= ArenaHeader::kMaxAreas, "more areas than the table holds"},
        {header.regionCount <= ArenaHeader::kMaxRegions, "more entries than the table holds"},
        {header.arenaSize <= memorySize, "arena larger than the memory it is in"},
        {header.coreHalfSize <= header.arenaSize, "zuzarader's half larger than the arena"},
        {header.guestHalfOffset == header.coreHalfSize, "the guest's half does not start where zuzarader's ends"},
        {header.guestHalfSize == header.arenaSize - header.guestHalfOffset, "the two halves do not cover the arena"},
    });
}

// `earlier` holds the areas that have already passed, so each pair is compared once and the ends
// of the earlier ones are known not to wrap.
const char* checkArea(const ArenaHeader& header, const ArenaArea& area, std::span<const ArenaArea> earlier) {
    if (area.kind == AreaKind::none)
        return "an empty area inside the count";
    if (std::ranges::count(earlier, area.kind, &ArenaArea::kind) != 0)
        return "an area listed twice";
    // Kinds from `assetsLane` on may lie outside the arena. Their base and size are not offsets
    // into it, so none of the bounds below apply to them.
    if (!isInArena(area))
        return area.kind >= AreaKind::assetsLane ? nullptr : "an area of the arena placed outside it";

    // This sum can wrap for huge values, but the first rule below limits both terms to 32 bits and
    // fails before any rule that uses `end`.
    const uint64_t end = area.base + area.size;
    // The halves meet at one offset, as the header check requires, so an area across the border
    // fails whichever kind it has. With the border at 1000, an area from 900 to 1100 starts too
    // early for the guest and ends too late for the other half.
    const bool isGuests = area.kind == AreaKind::guestWindow || area.kind == AreaKind::guestPrivate;
    // Ranges are half open, so neighbours may touch: an area that starts at 128 does not overlap
    // one that ends at 128.
    const auto overlaps = [&](const ArenaArea& other) {
        return isInArena(other) && area.base < other.base + other.size && other.base < end;
    };
    return firstBroken({
        {area.base <= UINT32_MAX && area.size <= UINT32_MAX, "an area in the arena with a 64-bit base"},
        {area.base >= header.reservation && end <= header.arenaSize, "an area outside the arena"},
        {isGuests ? area.base >= header.guestHalfOffset : end <= header.coreHalfSize, "an area in the wrong half"},
        {std::ranges::none_of(earlier, overlaps), "two areas overlap"},
    });
}

const char* checkRegion(const ArenaHeader& header, const ArenaRegion& region, std::span<const ArenaArea> areas) {
    // Widened before the addition: offset 0xFFFFFFF0 with size 0x20 ends at 0x100000010 and is
    // refused, where a 32-bit sum would give 0x10.
    const uint64_t end = uint64_t{region.offset} + region.size;
    // The whole region has to lie in a single area. One that starts in an area and ends in the
    // next finds no home and is refused below.
    const auto home = std::ranges::find_if(areas, [&](const ArenaArea& area) {
        return isInArena(area) && region.offset >= area.base && end <= area.base + area.size;
    });
    // `none` can stand for "not found" because `checkArea` refuses a listed area of that kind.
    const AreaKind area = home == areas.end() ? AreaKind::none : home->kind;
    const bool inPublicArea =
        area == AreaKind::publicRegions || area == AreaKind::streams || area == AreaKind::guestWindow;
    // The public rule works in both directions: a region is public exactly when its area is. The
    // transport rule works in one: its area takes only transport regions, but such regions may
    // also lie elsewhere.
    const bool isPublic = (region.audience & kAudiencePublic) != 0;
    const bool isTransport = (region.audience & kAudienceTransport) != 0;
    return firstBroken({
        {region.kind != RegionKind::none, "an empty entry inside the count"},
        {region.offset >= header.reservation, "a region overlaps the header"},
        {end <= header.arenaSize, "a region runs past the arena"},
        {isWithin(region.owner, 1, 4), "a region with no owner"},
        {isWithin(region.audience, 1, 15), "a region with no audience"},
        {isWithin(region.cadence, 1, 3), "a region with no cadence"},
        {isWithin(region.tier, 1, 2), "a region with no tier"},
        {isWithin(region.lifetime, 1, 3), "a region with no lifetime"},
        {area != AreaKind::none, "a region in no area"},
        {isPublic || !inPublicArea, "a non-public region in a public area"},
        {!isPublic || inPublicArea, "a public region outside the public areas"},
        {isTransport || area != AreaKind::transport, "a region in the transport area that is not transport"},
    });
}

struct Lookup {
    RegionKind kind;
    ArenaRegion ArenaView::*member;
    const char* ifMissing; ///< Null for an optional region.
};

// Ties each kind to the field of the view that receives it. A new region needs a line here, or its
// field stays zero.
constexpr Lookup kLookups[] = {
    {RegionKind::inRing, &ArenaView::inRing, "arena has no ingress ring"},
    {RegionKind::outRing, &ArenaView::outRing, "arena has no egress ring"},
    {RegionKind::nrtRing, &ArenaView::nrtRing, "arena has no NRT egress ring"},
    {RegionKind::controlBlock, &ArenaView::controlBlock, "arena has no control block"},
    {RegionKind::metrics, &ArenaView::metrics, "arena has no metrics"},
    {RegionKind::guestWindow, &ArenaView::guestWindow, "arena has no guest window"},
    {RegionKind::clockState, &ArenaView::clockState, "arena has no clock state"},
    {RegionKind::scope, &ArenaView::scope, "arena has no scope"},
    {RegionKind::tapStreams, &ArenaView::taps, "arena has no tap streams"},
    {RegionKind::nativeStats, &ArenaView::nativeStats, "arena has no native stats"},
    {RegionKind::sampleClock, &ArenaView::sampleClock, "arena has no sample clock"},
    {RegionKind::channelMap, &ArenaView::channelMap, "arena has no channel map"},
    {RegionKind::controlRing, &ArenaView::controlRing, nullptr},
    {RegionKind::metricsHistory, &ArenaView::history, nullptr},
    {RegionKind::paramTable, &ArenaView::paramTable, nullptr},
};

constexpr size_t kRingTagBytes = 6; ///< The index of that parameter.

// Reads the header in place, without a copy. The memory must be aligned for it and at least as
// long, so `validateArena` compares the size before its first call.
const ArenaHeader& headerOf(Bytes memory) { return *reinterpret_cast<const ArenaHeader*>(memory.data()); }

} // namespace

const char* validateArena(Bytes memory) {
    if (memory.size() < sizeof(ArenaHeader))
        return "no room for an arena header";
    const ArenaHeader& header = headerOf(memory);
    if (const char* broken = checkHeader(header, memory.size()))
        return broken;

    // The header check has limited both counts to the length of their tables, so these spans stay
    // inside the header.
    const std::span areas(header.areas, header.areaCount);
    for (size_t i = 0; i < areas.size(); ++i) {
        if (const char* broken = checkArea(header, areas[i], areas.first(i)))
            return broken;
    }
    for (const ArenaRegion& region : std::span(header.regions, header.regionCount)) {
        if (const char* broken = checkRegion(header, region, areas))
            return broken;
    }
    return nullptr;
}

const char* checkArenaView(const ArenaView& view) {
    // Comparing the offset first keeps the subtraction from wrapping. In an arena of 1000 bytes, a
    // region at 900 has 100 left, so a size of 200 is refused.
    const auto fits = [&](const ArenaRegion& region, uint64_t size) {
        return region.offset <= view.arenaSize && size <= view.arenaSize - region.offset;
    };
    // The region must offer at least `least` bytes and also fit with its full size. A `least` of 1
    // demands that it is not empty; 0 allows that.
    const auto holds = [&](const ArenaRegion& region, size_t least) {
        return region.size >= least && fits(region, region.size);
    };
    // Parameters are widened so that the product of two of them cannot wrap in the rules below.
    const auto scope = [&](ScopeParameter index) { return uint64_t{view.scope.parameters[index]}; };
    const auto taps = [&](TapParameter index) { return uint64_t{view.taps.parameters[index]}; };
    constexpr size_t kSlotHeader = offsetof(ScopeSlot, samples);
    // Capped at 32 bits, so that slot bytes times slots, plus the header bytes, still fits in 64.
    const uint64_t tapSlots = saturate<uint32_t>(taps(kTapGuestSlots) + taps(kTapTrackSlots));

    // The channel rules stand above the slot sizes that multiply by channels. A slot of 2 channels
    // and 128 frames needs 2 * 128 * 4 = 1024 bytes besides its header.
    return firstBroken({
        {view.arenaSize != 0, "empty blob"},
        {holds(view.inRing, 1), "ingress ring outside the blob"},
        {holds(view.outRing, 1), "egress ring outside the blob"},
        {holds(view.nrtRing, 1), "NRT egress ring outside the blob"},
        {view.controlRing.size == 0 || holds(view.controlRing, offsetof(ControlRingRegion, data) + 1),
         "control ring too small or outside the blob"},
        {holds(view.controlBlock, sizeof(ControlBlock)), "control block too small or outside the blob"},
        {holds(view.metrics, sizeof(PerformanceMetrics)),
         "metrics smaller than this reader's PerformanceMetrics, or outside the blob"},
        {holds(view.guestWindow, 0), "window outside the blob"},
        {holds(view.clockState, sizeof(zuzarader::TimelineRecord)), "clock state too small or outside the blob"},
        {scope(kScopeSlotHeaderBytes) == kSlotHeader, "scope slot shape differs from this reader's"},
        {scope(kScopeChannels) <= kMaxChannels, "scope wider than this reader can interleave"},
        {scope(kScopeSlots) >= 2, "arena has fewer scope slots than out and in"},
        {scope(kScopeSlotBytes) >= scope(kScopeChannels) * scope(kScopeFrames) * sizeof(float) + kSlotHeader,
         "scope slot smaller than its declared ring"},
        {fits(view.scope, scope(kScopeSlots) * scope(kScopeSlotBytes)), "scope outside the blob"},
        {taps(kTapSlotHeaderBytes) == sizeof(zuzarader::TapStreamSlot) && taps(kTapChannels) == TapStreams::kChannels,
         "tap slot shape differs from this reader's"},
        {taps(kTapSlotBytes) >= taps(kTapFrames) * taps(kTapChannels) * sizeof(float) + taps(kTapSlotHeaderBytes),
         "tap slot smaller than its declared ring"},
        {fits(view.taps, taps(kTapHeaderBytes) + taps(kTapSlotBytes) * tapSlots), "tap streams outside the blob"},
        {holds(view.nativeStats, sizeof(NativeStats)), "native stats too small or outside the blob"},
        {holds(view.sampleClock, sizeof(SampleClock)), "sample clock too small or outside the blob"},
        {holds(view.channelMap, sizeof(ChannelMap)), "channel map too small or outside the blob"},
    });
}

const char* buildArenaView(Bytes memory, ArenaView& view) {
    if (const char* broken = validateArena(memory))
        return broken;

    const ArenaHeader& header = headerOf(memory);
    // Clears what an earlier call left, so that a missing optional region has size 0, which
    // `checkArenaView` takes as absent. When validation fails the view is untouched; after a later
    // failure it may be partly filled and must not be used.
    view = {};
    view.arenaSize = header.arenaSize;
    const char* missing = nullptr;
    // The loop does not stop at a gap, so with several required regions missing the last in table
    // order is named.
    for (const Lookup& lookup : kLookups) {
        if (const ArenaRegion* region = header.find(lookup.kind))
            view.*lookup.member = *region;
        else if (lookup.ifMissing)
            missing = lookup.ifMissing;
    }
    if (missing)
        return missing;

    if (view.outRing.parameters[kRingTagBytes] != kEgressTagBytes ||
        view.nrtRing.parameters[kRingTagBytes] != kEgressTagBytes)
        return "the egress rings' frames are not ones this reader reads";
    // Guest and track taps form one run of slots: with 4 guest slots, the first track tap is
    // number 4.
    if (view.taps.parameters[kTapFirstTrackSlot] != view.taps.parameters[kTapGuestSlots])
        return "track taps are not numbered after the guest's tap slots";

    // The metrics' size is their count of words.
    view.metrics.size = saturate<uint32_t>(4 * uint64_t{view.metrics.parameters[0]});
    // Comes after the metrics' size is set, since it is compared there with this build's record:
    // 112 words give the 448 bytes needed, 100 words give 400 and are refused.
    return checkArenaView(view);
}

} // namespace zelkor
