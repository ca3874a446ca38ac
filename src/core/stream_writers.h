// Writes audio into the arena's scope and tap rings, for the thread that holds the core's lock. Readers are never
// waited for.
#pragma once

#include "core/shared_memory/arena.h"

namespace zelkor {

// The two resets leave alone what has never been written, so that those pages are never made.

/// The slot takes the first `channels` lanes, as far as it is wide; with 0 it is not valid.
void resetScope(ScopeSlot& slot, uint32_t channels, uint32_t sampleRate);
void resetTapStreams(TapStreams& taps);

void feedScope(ScopeSlot& slot, std::span<float* const> lanes, uint32_t frames);

/// One channel goes to both sides of a stereo slot. The ring follows `clockPosition`, the frames played so far, across
/// blocks in which nothing was written.
void feedTap(zuzarader::TapStreamSlot& slot, std::span<const float* const> channels, uint32_t frames,
             uint64_t clockPosition);

} // namespace zelkor
