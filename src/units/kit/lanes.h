// Vectors of samples side by side, for kernels that compute several samples at once with the bits of one at a time.
#pragma once

#include <cstdint>
#include <cstring>

namespace zelkor::units {

// Whatever takes or returns one of these vectors must be `always_inline`: a plain function and a wide one would pass
// it in different places. That is what this warning is about.
#pragma GCC diagnostic ignored "-Wpsabi"
inline constexpr int kLaneCount = 8;
using FloatLanes [[gnu::vector_size(4 * kLaneCount)]] = float;
using IntLanes [[gnu::vector_size(4 * kLaneCount)]] = int32_t;
using WordLanes [[gnu::vector_size(4 * kLaneCount)]] = uint32_t;

/// `kLaneCount` floats from `samples`, wherever they lie.
[[gnu::always_inline]] inline FloatLanes loadLanes(const float* samples) {
    FloatLanes lanes;
    std::memcpy(&lanes, samples, sizeof lanes);
    return lanes;
}

[[gnu::always_inline]] inline void storeLanes(float* samples, FloatLanes lanes) {
    std::memcpy(samples, &lanes, sizeof lanes);
}

/// 0 in place of each NaN or infinity.
[[gnu::always_inline]] inline FloatLanes finiteOrZero(FloatLanes lanes) {
    IntLanes bits;
    std::memcpy(&bits, &lanes, sizeof bits);
    return (bits & 0x7fffffff) < 0x7f800000 ? lanes : 0.0f;
}

/// Whether any lane of a comparison's result is true.
template <class Lanes>
[[gnu::always_inline]] inline bool anyLane(Lanes mask) {
    uint64_t words[sizeof mask / 8];
    std::memcpy(words, &mask, sizeof mask);
    uint64_t any = 0;
    for (const uint64_t word : words)
        any |= word;
    return any != 0;
}

} // namespace zelkor::units
