// Where the arena's parts lie and how large they are, as thirty words. The arena's header tells readers the same.
#pragma once

#include "core/shared_memory/arena.h"

namespace zelkor {

// Offsets count from the start of the arena, and sizes are in bytes. The initialisers below follow
// the order of these fields, as C++ requires, so a field that moves here must move there too.
struct ArenaLayout {
    uint32_t inRingCapacity;
    uint32_t outRingCapacity;
    uint32_t nrtRingCapacity;
    uint32_t scopeFrames;
    uint32_t scopeChannels;
    uint32_t guestTapSlots;
    // Guest and track slots share one array, which so holds 32 + 16 = 48.
    uint32_t trackTaps;
    uint32_t tapFrames;
    uint32_t guestWindowSize;
    uint32_t guestNotifySize;
    uint32_t scopeSlotSize;
    // Two slots: outputs, then inputs.
    uint32_t scopeRegionSize;
    uint32_t tapStreamsOffset;
    // A head of 32 bytes and 131072 frames of two floats: 32 + 1048576 = 1048608.
    uint32_t tapSlotSize;
    // Another 32 bytes come before the slots: 32 + 48 * 1048608 = 50333216.
    uint32_t tapStreamsSize;
    // The same as `controlBlockOffset`, as the control block opens the transport area.
    uint32_t transportAreaOffset;
    uint32_t controlBlockOffset;
    uint32_t transportWordOffset;
    uint32_t inRingOffset;
    uint32_t outRingOffset;
    uint32_t nrtRingOffset;
    // The start of the region. The ring's cursors come first, and its bytes begin 64 further on.
    uint32_t controlRingOffset;
    uint32_t drainLogOffset;
    uint32_t zuzaraderHalfSize; ///< Also where the guest's half starts.
    uint32_t guestWindowOffset;
    // Equal to `guestConfigOffset`: the config is the first thing in the private area.
    uint32_t guestPrivateOffset;
    uint32_t guestConfigOffset;
    uint32_t guestNotifyOffset;
    uint32_t arenaSize;
    // The ring's 786432 bytes less one `RingFrame`.
    uint32_t largestMessage; ///< What the IN ring takes at most.
};
// Catches a field added, removed or widened, but not two that changed places.
static_assert(sizeof(ArenaLayout) == 30 * sizeof(uint32_t));

/// The layout of `ZuzaraderArena`, which is the only one this core lays out.
inline constexpr ArenaLayout kDefaultArenaLayout{
    .inRingCapacity = sizeof ZuzaraderArena::inData,
    .outRingCapacity = sizeof ZuzaraderArena::outData,
    .nrtRingCapacity = sizeof ZuzaraderArena::nrtData,
    .scopeFrames = ScopeSlot::kFrames,
    .scopeChannels = ScopeSlot::kMaxChannels,
    .guestTapSlots = TapStreams::kGuestSlots,
    .trackTaps = TapStreams::kTrackSlots,
    .tapFrames = TapStreams::kFrames,
    .guestWindowSize = sizeof ZuzaraderArena::guestWindow,
    .guestNotifySize = sizeof ZuzaraderArena::guestNotify,
    .scopeSlotSize = sizeof(ScopeSlot),
    .scopeRegionSize = sizeof ZuzaraderArena::scope,
    .tapStreamsOffset = offsetof(ZuzaraderArena, taps),
    .tapSlotSize = sizeof(TapStreams::Slot),
    .tapStreamsSize = sizeof(TapStreams),
    .transportAreaOffset = offsetof(ZuzaraderArena, control),
    .controlBlockOffset = offsetof(ZuzaraderArena, control),
    .transportWordOffset = offsetof(ZuzaraderArena, transportWord),
    .inRingOffset = offsetof(ZuzaraderArena, inData),
    .outRingOffset = offsetof(ZuzaraderArena, outData),
    .nrtRingOffset = offsetof(ZuzaraderArena, nrtData),
    .controlRingOffset = offsetof(ZuzaraderArena, controlRing),
    .drainLogOffset = offsetof(ZuzaraderArena, drainLog),
    .zuzaraderHalfSize = offsetof(ZuzaraderArena, guestWindow),
    .guestWindowOffset = offsetof(ZuzaraderArena, guestWindow),
    .guestPrivateOffset = offsetof(ZuzaraderArena, guestConfig),
    .guestConfigOffset = offsetof(ZuzaraderArena, guestConfig),
    .guestNotifyOffset = offsetof(ZuzaraderArena, guestNotify),
    .arenaSize = sizeof(ZuzaraderArena),
    .largestMessage = sizeof ZuzaraderArena::inData - sizeof(RingFrame),
};

} // namespace zelkor
