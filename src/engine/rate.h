// How often a unit computes, and the timing that follows from it.
#pragma once

#include <cstdint>
#include <numbers>

namespace zelkor::engine {

/// A definition may carry any other byte here; such a unit is built like a scalar one.
enum class CalcRate : int8_t {
    scalar = 0,  ///< Once, in the constructor.
    control = 1, ///< One value a block.
    audio = 2,   ///< One value a sample.
    demand = 3,  ///< One value whenever a consumer pulls.
};

struct Rate {
    Rate() = default;
    Rate(double rate, int32_t length)
        : sampleRate(rate),
          sampleDur(1 / rate),
          blockDuration(length / rate),
          blockRate(rate / length),
          slopeFactor(1.0 / length),
          radiansPerSample(2 * std::numbers::pi / rate),
          blockLength(length),
          filterLoops(length / 3),
          filterRemain(length % 3),
          filterSlope(filterLoops == 0 ? 0 : 1.0 / filterLoops) {}

    double sampleRate = 0;
    double sampleDur = 0;
    double blockDuration = 0;
    double blockRate = 0;
    double slopeFactor = 0; ///< Spreads a change over one block, a step for each sample.
    double radiansPerSample = 0;
    int32_t blockLength = 0;
    int32_t filterLoops = 0;  ///< Second-order filters step their coefficients once in three samples: so many times.
    int32_t filterRemain = 0; ///< The samples left over after those passes.
    double filterSlope = 0;   ///< Spreads a change over the passes.
};

} // namespace zelkor::engine
