// What a reader checks before it trusts an arena, and the regions it finds there.
#pragma once

#include "core/shared_memory/arena_header.h"
#include "zuzarader/base/bytes.h"

namespace zelkor {

/// Copies of the header's entries. An optional region that is missing is all zero.
struct ArenaView {
    uint32_t arenaSize;
    ArenaRegion inRing, outRing, nrtRing, controlRing, controlBlock;
    ArenaRegion metrics, history, nativeStats, paramTable;
    ArenaRegion guestWindow, clockState, sampleClock, channelMap;
    ArenaRegion scope, taps;
};

/// The meaning of a scope region's parameters.
enum ScopeParameter { kScopeSlots, kScopeSlotBytes, kScopeSlotHeaderBytes, kScopeFrames, kScopeChannels };

/// The meaning of a tap-streams region's parameters.
enum TapParameter {
    kTapGuestSlots,
    kTapHeaderBytes,
    kTapSlotBytes,
    kTapSlotHeaderBytes,
    kTapFrames,
    kTapChannels,
    kTapTrackSlots,
    kTapFirstTrackSlot,
};

// Each of these returns the rule that is broken, or null.

/// Checks the header and its two tables.
const char* validateArena(Bytes memory);
/// Checks that each region is large enough for this build's records, and lies inside the arena.
const char* checkArenaView(const ArenaView& view);
/// Does both, and fills the view between them.
const char* buildArenaView(Bytes memory, ArenaView& view);

} // namespace zelkor
