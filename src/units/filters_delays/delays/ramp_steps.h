// The steps of a ramp, a running sum of floats, taken side by side where that gives the same bits as one after another.
#pragma once

#include "units/kit/inputs.h"
#include "units/kit/lanes.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace zelkor::units {

/// Whether `count` steps of `ramp` each add the same amount, `step`, exactly. A sum rounds to the spacing of the floats
/// where it lies, which is the same all through one binade. Where every value the ramp takes lies inside the binade of
/// its first, more than a step and a spacing away from both its ends, and the slope is not half-way between two
/// multiples of the spacing, each sum rounds the slope to the same multiple, and the k-th value is the first plus k
/// times that, with no rounding at all.
inline bool stepsEvenly(const Ramp<>& ramp, int count, float& step) {
    // Zero, subnormals, infinities and NaN have no binade of their own; a huge or NaN slope leaves at once anyway.
    const auto biased = static_cast<int>(std::bit_cast<uint32_t>(ramp.value) >> 23 & 0xff);
    if (biased == 0 || biased == 0xff || !(std::abs(ramp.slope) < 0x1p100f))
        return false;
    const double bottom = std::bit_cast<double>(static_cast<uint64_t>(biased - 127 + 1023) << 52);
    const double spacing = bottom * 0x1p-23;
    const double multiple = ramp.slope / spacing;
    if (!(std::abs(multiple) < 0x1p40))
        return false;
    // To the nearest whole number, half-way to the even one, in the current rounding as sums are.
    constexpr double kRounder = 0x1.8p52;
    const double rounded = (multiple + kRounder) - kRounder;
    if (std::abs(multiple - rounded) == 0.5)
        return false;
    const double first = ramp.value;
    const double last = first + count * (rounded * spacing);
    const double margin = std::abs(static_cast<double>(ramp.slope)) + spacing;
    const auto inside = [&](double value) {
        return std::abs(value) >= bottom + margin && std::abs(value) <= 2 * bottom - margin;
    };
    if (!inside(first) || !inside(last) || (first > 0) != (last > 0))
        return false;
    step = static_cast<float>(rounded * spacing);
    return true;
}

/// `stepsEvenly` of a ramp in each lane, from `values` by `slopes`, with the operations of one at a time: all ones in
/// each lane whose ramp steps evenly, whose step `steps` then holds. Each half of the lanes goes in a vector of four
/// doubles, whose comparisons the compiler keeps in vectors.
[[gnu::always_inline]] inline IntLanes stepsEvenlyLanes(FloatLanes values, FloatLanes slopes, int count,
                                                        FloatLanes& steps) {
    using FourInts [[gnu::vector_size(16)]] = int32_t;
    const auto size = [](DoubleHalf x) __attribute__((always_inline)) {
        return __builtin_bit_cast(DoubleHalf, __builtin_bit_cast(HalfMask, x) & INT64_MAX);
    };
    const IntLanes biased = __builtin_bit_cast(IntLanes, values) >> 23 & 0xff;
    const FloatLanes slopeSizes = __builtin_bit_cast(FloatLanes, __builtin_bit_cast(IntLanes, slopes) & INT32_MAX);
    const IntLanes normal = (biased != 0) & (biased != 0xff) & (slopeSizes < 0x1p100f);
    // The tests of `stepsEvenly` after its first, and the step, for four lanes from `lane`.
    const auto half = [&](int lane, FloatHalf& step) __attribute__((always_inline)) {
        const FourInts exponents = {biased[lane], biased[lane + 1], biased[lane + 2], biased[lane + 3]};
        const DoubleHalf bottom =
            __builtin_bit_cast(DoubleHalf, __builtin_convertvector(exponents - 127 + 1023, HalfMask) << 52);
        const DoubleHalf spacing = bottom * 0x1p-23;
        const DoubleHalf slope = {slopes[lane], slopes[lane + 1], slopes[lane + 2], slopes[lane + 3]};
        const DoubleHalf multiple = slope / spacing;
        constexpr double kRounder = 0x1.8p52;
        const DoubleHalf rounded = (multiple + kRounder) - kRounder;
        const DoubleHalf first = {values[lane], values[lane + 1], values[lane + 2], values[lane + 3]};
        const DoubleHalf last = first + count * (rounded * spacing);
        const DoubleHalf margin = size(slope) + spacing;
        const auto inside = [&](DoubleHalf value) __attribute__((always_inline)) {
            return (size(value) >= bottom + margin) & (size(value) <= 2 * bottom - margin);
        };
        step = __builtin_convertvector(rounded * spacing, FloatHalf);
        return (size(multiple) < 0x1p40) & (size(multiple - rounded) != 0.5) & inside(first) & inside(last) &
               ~((first > 0) ^ (last > 0));
    };
    FloatHalf lowSteps{}, highSteps{};
    const HalfMask low = half(0, lowSteps);
    const HalfMask high = half(kHalfLaneCount, highSteps);
    steps = __builtin_shufflevector(lowSteps, highSteps, 0, 1, 2, 3, 4, 5, 6, 7);
    return normal & __builtin_shufflevector(__builtin_bit_cast(IntLanes, low), __builtin_bit_cast(IntLanes, high), 0, 2,
                                            4, 6, 8, 10, 12, 14);
}

/// `values[k]` is `ramp` after k + 1 steps, and `ramp` is left after `count`, where `stepsEvenly` has given `step`.
[[gnu::always_inline]] inline void takeEvenSteps(Ramp<>& ramp, int count, float step, float* values) {
    const float first = ramp.value;
    for (int k = 0; k < count; ++k)
        values[k] = first + static_cast<float>(k + 1) * step;
    ramp.value = first + static_cast<float>(count) * step;
}

/// The same, as `stepThenUse` gives them, however the ramp steps.
[[gnu::always_inline]] inline void takeSteps(Ramp<>& ramp, int count, float* values) {
    float step = 0;
    if (stepsEvenly(ramp, count, step))
        return takeEvenSteps(ramp, count, step, values);
    for (int k = 0; k < count; ++k)
        values[k] = ramp.stepThenUse();
}

/// `takeSteps` of two ramps. Where neither steps evenly, their sums go one after another, each waiting only on its own.
[[gnu::always_inline]] inline void takeSteps(Ramp<>& a, float* aValues, Ramp<>& b, float* bValues, int count) {
    float aStep = 0, bStep = 0;
    const bool aEven = stepsEvenly(a, count, aStep);
    const bool bEven = stepsEvenly(b, count, bStep);
    if (!aEven && !bEven) {
        for (int k = 0; k < count; ++k) {
            aValues[k] = a.stepThenUse();
            bValues[k] = b.stepThenUse();
        }
        return;
    }
    const auto take = [count](Ramp<>& ramp, bool even, float step, float* values) {
        if (even)
            return takeEvenSteps(ramp, count, step, values);
        for (int k = 0; k < count; ++k)
            values[k] = ramp.stepThenUse();
    };
    take(a, aEven, aStep, aValues);
    take(b, bEven, bStep, bValues);
}

} // namespace zelkor::units
