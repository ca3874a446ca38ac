// What the engine does for itself and for its units with a World: its pool, its log, its seeds, buffer memory and the
// spread space. Engine thread only. Unit code reaches these through the slots of "engine/unit_interface_table.h", and
// none by name.
#pragma once

#include "engine/world.h"

#include <cstddef>
#include <cstdint>

namespace zelkor::engine {

/// The most samples in one block of any synth: min(`mMaxWireBufs`, `kMaxUpsampling`) World blocks.
size_t World_LongestBlock(const World& world);

/// Makes the spread space hold `blocks` blocks of a synth's length, resampled or not. False, with the space as it was,
/// when the host has no memory for that. Not while a unit runs.
bool World_ReserveSpreading(World& world, size_t blocks, bool resampled);

/// The real-time pool. Null when it is exhausted; freeing null does nothing.
void* World_Alloc(World& world, size_t size);
void* World_Realloc(World& world, void* block, size_t size);
void World_Free(World& world, void* block);

/// One text of at most 1023 characters to the host's log.
[[gnu::format(printf, 2, 3)]] void World_Print(World& world, const char* format, ...);

uint32_t World_RandomSeed(World& world);

/// Gives `buffer` zeroed frames from the host's memory. False, with the buffer as it was, when that cannot be done.
bool World_BufAlloc(World& world, SndBuf& buffer, int32_t channels, int32_t frames, double sampleRate);

} // namespace zelkor::engine
