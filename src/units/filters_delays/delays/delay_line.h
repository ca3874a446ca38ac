// A ring of samples that is written once for each sample and read some way behind.
#pragma once

#include "units/kit/frames.h"
#include "units/kit/pool_array.h"

#include <bit>
#include <optional>

namespace zelkor::units {

/// The samples from which a value between two of them is made.
template <Interpolation kInterpolation>
struct Taps {
    static constexpr bool kCubic = kInterpolation == Interpolation::cubic;
    static constexpr int kFirst = kCubic ? -1 : 0;
    static constexpr int kLast = kCubic ? 2 : kInterpolation == Interpolation::linear ? 1 : 0;

    /// The value `fraction` of the way from `tap(0)` to `tap(1)`. `Value` is float, or a vector of floats.
    template <class Value, class Tap>
    [[gnu::always_inline]] static Value interpolate(Value fraction, Tap tap) {
        if constexpr (kCubic)
            return cubicInterp(fraction, tap(-1), tap(0), tap(1), tap(2));
        else if constexpr (kInterpolation == Interpolation::linear)
            return linearInterp(fraction, tap(0), tap(1));
        else
            return tap(0);
    }
};

/// A delay in samples.
struct SplitDelay {
    explicit SplitDelay(float samples) : whole(toInt(samples)), fraction(samples - static_cast<float>(whole)) {}

    int32_t whole;
    float fraction;
};

/// Clearing a long line could cost more than a block may, so it starts with whatever its memory held. Until it has been
/// filled, what has not been written reads as 0.
struct DelayLine {
    /// A delay time in samples, within what the line allows. NaN stays NaN.
    float samplesFor(float seconds) const { return clampBetween(sampleRate * seconds, shortest, longest); }

    float& head() const { return data[position & mask]; }

    /// Nothing while all the taps lie before the first sample. `headIsWritten` is for a unit that writes, then reads.
    template <Interpolation kInterpolation>
    std::optional<float> read(SplitDelay delay, bool headIsWritten = false) const {
        using Taps = Taps<kInterpolation>;
        const uint32_t from = position - delay.whole;
        if (!filling) [[likely]]
            return Taps::interpolate(delay.fraction, [&](int older) { return data[(from - older) & mask]; });
        if (position < int64_t{delay.whole} + Taps::kFirst)
            return std::nullopt;
        return Taps::interpolate(delay.fraction, [&](int older) {
            return from - older < position + headIsWritten ? data[(from - older) & mask] : 0.0f;
        });
    }

    /// Ends a call that has brought the head to `newPosition`.
    void advanceTo(uint32_t newPosition) {
        position = newPosition;
        filling = filling && position < fillLength;
    }

    float* data = nullptr;
    uint32_t mask = 0;     ///< The length, a power of two, minus 1.
    uint32_t position = 0; ///< Counts the samples written, and wraps.
    uint32_t fillLength = 0;
    float sampleRate = 0;
    float shortest = 0; ///< The bounds of the delay, in samples.
    float longest = 0;
    bool filling = true;
};

/// Gives a line `memory` from the real-time pool, enough for a delay of `maxSeconds`. False when the pool refuses.
[[nodiscard]] inline bool DelayLine_Allocate(DelayLine& line, PoolArray<float>& memory, const Unit& unit,
                                             float maxSeconds) {
    const int32_t needed = std::clamp(toInt(std::ceil(maxSeconds * unit.mRate->sampleRate + 1)), 1, 1 << 28);
    const uint32_t length = std::bit_ceil(static_cast<uint32_t>(needed + unit.mBlockLength));
    if (!memory.allocateUncleared(*unit.mWorld, length))
        return false;
    line.data = memory.data();
    line.mask = length - 1;
    line.fillLength = length;
    line.longest = static_cast<float>(length);
    return true;
}

} // namespace zelkor::units
