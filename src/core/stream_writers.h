// Writes audio into the arena's scope and tap rings, for the thread that holds the core's lock. Readers are never
// waited for.
#pragma once

#include "core/shared_memory/arena.h"

namespace zelkor {

// The two resets leave alone what has never been written, so that those pages are never made.

/// The slot takes the first `channels` lanes, as far as it is wide; with 0 it is not valid.
void resetScope(ScopeSlot& slot, uint32_t channels, uint32_t sampleRate);
void resetTapStreams(TapStreams& taps);

/// Feeds one scope slot block by block. While the lanes are silent and the whole ring already holds zeros, it moves
/// only the count of frames written: the ring reads as it would had the zeros been written again.
class ScopeFeed {
public:
    void operator()(ScopeSlot& slot, std::span<const float* const> lanes, uint32_t frames);

private:
    /// Where the count stood after this feed's last block; another count means someone else moved it.
    uint64_t mWrittenTo = 0;
    /// The count from which on the ring holds nothing but zeros: a ring after the last frame that was not.
    uint64_t mSilentFrom = ScopeSlot::kFrames;
};

/// One channel goes to both sides of a stereo slot. The ring follows `clockPosition`, the frames played so far, across
/// blocks in which nothing was written.
void feedTap(zuzarader::TapStreamSlot& slot, std::span<const float* const> channels, uint32_t frames,
             uint64_t clockPosition);

} // namespace zelkor
