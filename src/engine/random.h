// The random generator of the units: L'Ecuyer's combined Tausworthe generator, taus88. A seeded piece must sound the
// same for ever, so every bit of the steps and of the mappings is fixed.
#pragma once

#include "zuzarader/base/saturate.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace zelkor::engine {

/// The 32-bit integer hash behind seeds, node ids and names.
constexpr uint32_t mixBits(uint32_t x) {
    x += ~(x << 15);
    x ^= x >> 10;
    x += x << 3;
    x ^= x >> 6;
    x += ~(x << 11);
    return x ^ (x >> 16);
}

/// A kernel that draws for every sample works on a local copy and stores it back.
struct RGen {
    uint32_t s1, s2, s3;
};

inline void RGen_Init(RGen& generator, uint32_t seed) {
    // A component whose word is below its minimum would stay zero for ever.
    const auto word = [hash = mixBits(seed)](uint32_t key, uint32_t minimum) {
        return (hash ^ key) < minimum ? key : hash ^ key;
    };
    generator = {word(0x4a1fcf79, 2), word(0xb86271cc, 8), word(0x6c986d11, 16)};
}

inline uint32_t RGen_NextBits(RGen& generator) {
    auto& [s1, s2, s3] = generator;
    s1 = ((s1 & 0xfffffffe) << 12) ^ (((s1 << 13) ^ s1) >> 19);
    s2 = ((s2 & 0xfffffff8) << 4) ^ (((s2 << 2) ^ s2) >> 25);
    s3 = ((s3 & 0xfffffff0) << 17) ^ (((s3 << 3) ^ s3) >> 11);
    return s1 ^ s2 ^ s3;
}

/// In [0, 1), in steps of 2^-23.
inline float RGen_NextFloat(RGen& generator) {
    return std::bit_cast<float>(RGen_NextBits(generator) >> 9 | 0x3f800000) - 1.0f;
}

/// In [-1, 1).
inline float RGen_NextSignedFloat(RGen& generator) {
    return std::bit_cast<float>(RGen_NextBits(generator) >> 9 | 0x40000000) - 3.0f;
}

/// In [0, 1), falling linearly towards 1.
inline float RGen_NextMinOfTwo(RGen& generator) {
    const float first = RGen_NextFloat(generator);
    const float second = RGen_NextFloat(generator);
    return first < second ? first : second;
}

/// In (-1, 1), triangular.
inline float RGen_NextDifferenceOfTwo(RGen& generator) {
    const float first = RGen_NextFloat(generator);
    return first - RGen_NextFloat(generator);
}

/// In [-1, 1), roughly bell-shaped.
inline float RGen_NextSumOfThree(RGen& generator) {
    float sum = RGen_NextFloat(generator);
    sum += RGen_NextFloat(generator);
    sum += RGen_NextFloat(generator);
    return static_cast<float>((sum - 1.5) * 0.666666667);
}

/// In [0, 1), in steps of 2^-32.
inline double RGen_NextDouble(RGen& generator) { return RGen_NextBits(generator) * 0x1p-32; }

/// In [0, n) for a positive n.
inline int32_t RGen_NextInt(RGen& generator, int32_t n) {
    return double_to_int_saturated(std::floor(RGen_NextDouble(generator) * n));
}

} // namespace zelkor::engine
