// The phase core of the table oscillators. A phase is a 32-bit register that wraps; one table point is 65536 units.
#pragma once

#include "engine/sine_tables.h"
#include "units/kit/numeric.h"

#include <bit>
#include <cstring>

namespace zelkor::units {

using Phase = uint32_t;

/// A number of phase units, which may be negative or far too large, as a step of the register.
template <std::floating_point Real>
Phase toPhase(Real units) {
    return static_cast<Phase>(toInt(units));
}

/// Phase units in one radian, for a table of `points`.
constexpr double radFactor(int32_t points) { return points * 10430.378350470453; }

/// Phase units that a frequency of 1 Hz advances in one sample.
constexpr double hzFactor(int32_t points, double sampleDur) { return points * sampleDur * 65536; }

using FourFloats [[gnu::vector_size(16)]] = float;
using FourPhases [[gnu::vector_size(16)]] = Phase;

/// The phases of four samples in a row.
inline FourPhases fourPhases(Phase first, Phase step) { return first + FourPhases{0, 1, 2, 3} * step; }

/// The bits of the float 1 + f, where f is how far a phase, or each of four, lies between two points.
template <class Phases>
Phases onePlusFraction(Phases phase) {
    return (phase & 0xffff) << 7 | 0x3f800000;
}

struct FourPairs {
    FourFloats first, second;
};

/// Loads the two neighbouring floats at `pairAt(phase)` for four samples in a row.
template <class PairAt>
[[gnu::always_inline]] inline FourPairs loadFourPairs(Phase phase, Phase step, PairAt pairAt) {
    using TwoPairs [[gnu::vector_size(16)]] = double;
    const auto load = [=](Phase at) {
        double pair;
        std::memcpy(&pair, pairAt(at), sizeof pair);
        return pair;
    };
    const auto low = FourFloats(TwoPairs{load(phase), load(phase + step)});
    const auto high = FourFloats(TwoPairs{load(phase + 2 * step), load(phase + 3 * step)});
    return {__builtin_shufflevector(low, high, 0, 2, 4, 6), __builtin_shufflevector(low, high, 1, 3, 5, 7)};
}

/// A view of a table in wavetable layout: for each step from a to b, the pair (2a - b, b - a).
class Wavetable {
public:
    /// `points` is a power of two.
    Wavetable(const float* pairs, int32_t points) : mPairs(pairs), mMask(static_cast<uint32_t>(points) - 1) {}

    static Wavetable sine() { return {engine::kSineTables.sineWavetable.data(), engine::kSineSize}; }

    int32_t points() const { return static_cast<int32_t>(mMask + 1); }

    /// The value at a phase, linearly interpolated.
    float operator()(Phase phase) const {
        const float* pair = pairAt(phase);
        return pair[0] + pair[1] * std::bit_cast<float>(onePlusFraction(phase));
    }

    /// Fills a block at a steady frequency, and returns the phase after it.
    Phase fill(float* out, int n, Phase phase, Phase step) const {
        FourPhases phases = fourPhases(phase, step);
        int i = 0;
        for (; i + 4 <= n; i += 4, phase += 4 * step, phases += 4 * step) {
            const auto [first, second] = loadFourPairs(phase, step, [*this](Phase at) { return pairAt(at); });
            const FourFloats values = first + second * FourFloats(onePlusFraction(phases));
            std::memcpy(out + i, &values, sizeof values);
        }
        for (; i < n; ++i, phase += step)
            out[i] = (*this)(phase);
        return phase;
    }

private:
    const float* pairAt(Phase phase) const { return mPairs + 2 * static_cast<size_t>(phase >> 16 & mMask); }

    const float* mPairs;
    uint32_t mMask;
};

} // namespace zelkor::units
