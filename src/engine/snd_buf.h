// A buffer slot as units see it, and the counters by which a change of its frames can be told.
#pragma once

#include <cstdint>

namespace zelkor::engine {

/// How the spectral units have left the bins of a buffer.
enum class Coord : int32_t { none = 0, complex = 1, polar = 2 };

/// One buffer slot. Commands change it between blocks, so a unit may keep the slot's address but not its `data`.
struct SndBuf {
    double sampleRate = 0;
    double sampleDur = 0;
    float* data = nullptr; ///< Interleaved frames; null while the slot is empty.
    int32_t channels = 0;
    int32_t samples = 0; ///< `frames` x `channels`.
    int32_t frames = 0;
    int32_t mask = 0;  ///< The largest power of two not above `samples`, minus 1.
    int32_t mask1 = 0; ///< `mask` - 1.
    Coord coord = Coord::none;
};

struct SndBufUpdates {
    uint32_t reads = 0;
    uint32_t writes = 0;
};

} // namespace zelkor::engine
