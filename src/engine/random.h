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

/// One of the three Tausworthe components: the step of its word, for one word or for several side by side.
struct Taus88Component {
    template <class Word>
    constexpr void step(Word& s) const {
        s = ((s & mask) << maskedShift) ^ (((s << feedbackShift) ^ s) >> fallShift);
    }

    uint32_t mask;
    int maskedShift, feedbackShift, fallShift;
};

inline constexpr Taus88Component kTaus88[] = {
    {0xfffffffe, 12, 13, 19}, {0xfffffff8, 4, 2, 25}, {0xfffffff0, 17, 3, 11}};

inline uint32_t RGen_NextBits(RGen& generator) {
    auto& [s1, s2, s3] = generator;
    kTaus88[0].step(s1);
    kTaus88[1].step(s2);
    kTaus88[2].step(s3);
    return s1 ^ s2 ^ s3;
}

/// A draw's word as a float in [0, 1), in steps of 2^-23.
inline float unitFloatOf(uint32_t bits) { return std::bit_cast<float>(bits >> 9 | 0x3f800000) - 1.0f; }

/// A draw's word as a float in [-1, 1).
inline float signedFloatOf(uint32_t bits) { return std::bit_cast<float>(bits >> 9 | 0x40000000) - 3.0f; }

inline float RGen_NextFloat(RGen& generator) { return unitFloatOf(RGen_NextBits(generator)); }

inline float RGen_NextSignedFloat(RGen& generator) { return signedFloatOf(RGen_NextBits(generator)); }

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
