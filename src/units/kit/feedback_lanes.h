// `feedbackCoefficient` for `kLaneCount` delay times at once, with its bits.
//
// The coefficient is exp(x) in double precision, rounded to a float. Here x and exp(x) are worked out in a way of our
// own, within 2^-43 of the true exponential of the x that `feedbackCoefficient` takes (the sum of the error bounds
// below), while the C library's exp is within a unit in the last place of a double, 2^-52. Both therefore lie within
// 2^-38 of what is found here. Where no halfway point between two floats lies that close, both round to the same float
// and the lane keeps it. A lane near a halfway point (about one in 8000), or whose x lies where the float would be
// infinite or would lose precision, or NaN, takes `feedbackCoefficient` itself.
#pragma once

#include "units/kit/lanes.h"
#include "units/kit/numeric.h"

namespace zelkor::units {
namespace detail {

// Four doubles fill a register of the wide vectors. Nothing here calls a function that is not always inlined, not even
// `std::bit_cast`: a plain and a wide caller would look for a vector it returns in different places.
using FourDoubles [[gnu::vector_size(32)]] = double;
using FourLongs [[gnu::vector_size(32)]] = int64_t;
using FourWords [[gnu::vector_size(32)]] = uint64_t;
using FourFloats [[gnu::vector_size(16)]] = float;

/// exp(x) is a normal float, far from the largest, for x within these.
inline constexpr double kLowestExponent = -87;
inline constexpr double kHighestExponent = 88;

/// e^x within 2^-46.5 of it, for x within the two bounds above: 2^k e^r, with k the integer nearest to x / ln 2, and
/// e^r, for |r| up to ln 2 / 2, from its Taylor series to the 11th power (the remainder is below 2^-46.6 of it, the
/// rounding of the sum far below that). The series is summed in groups of terms, so that few steps wait for others.
[[gnu::always_inline]] inline FourDoubles expWithin(FourDoubles x) {
    constexpr double kRounder = 0x1.8p52; // adding it leaves the integer nearest to a smaller number in the low bits
    constexpr double kInverseLn2 = 1.4426950408889634;
    constexpr double kLn2High = 0x1.62e42feep-1; // 32 bits, so that k times it is exact
    constexpr double kLn2Low = 0x1.a39ef35793c76p-33;
    const FourDoubles shifted = x * kInverseLn2 + kRounder;
    const FourDoubles k = shifted - kRounder;
    const FourDoubles r = (x - k * kLn2High) - k * kLn2Low;
    // 1 / n!, for n from 0 to 11.
    constexpr double c[] = {1.0,       1.0,        1.0 / 2,     1.0 / 6,      1.0 / 24,      1.0 / 120,
                            1.0 / 720, 1.0 / 5040, 1.0 / 40320, 1.0 / 362880, 1.0 / 3628800, 1.0 / 39916800};
    const FourDoubles r2 = r * r;
    const FourDoubles r4 = r2 * r2;
    const FourDoubles r8 = r4 * r4;
    const FourDoubles upTo3 = (c[0] + c[1] * r) + (c[2] + c[3] * r) * r2;
    const FourDoubles upTo7 = (c[4] + c[5] * r) + (c[6] + c[7] * r) * r2;
    const FourDoubles upTo11 = (c[8] + c[9] * r) + (c[10] + c[11] * r) * r2;
    const FourDoubles sum = (upTo3 + upTo7 * r4) + upTo11 * r8;
    const FourWords scale = (__builtin_bit_cast(FourWords, shifted) - __builtin_bit_cast(uint64_t, kRounder) + 1023)
                            << 52;
    return sum * __builtin_bit_cast(FourDoubles, scale);
}

struct FourExponentials {
    FourDoubles values;
    FourLongs within; ///< Where `values` holds them.
};

/// exp(`toExponent` × each delay), and where that is within the bounds. The product is within 2^-51 of the quotient
/// that `feedbackCoefficient` takes (two roundings against two), which at |x| ≤ 88 moves e^x by less than 2^-44.5.
[[gnu::always_inline]] inline FourExponentials exponentials(FourFloats delays, double toExponent) {
    const FourDoubles x = __builtin_convertvector(delays, FourDoubles) * toExponent;
    return {expWithin(x), (x >= kLowestExponent) & (x <= kHighestExponent)}; // NaN is within neither
}

/// The low 32 bits of each of eight 64-bit lanes.
template <class Four>
[[gnu::always_inline]] inline IntLanes lowWords(Four low, Four high) {
    return __builtin_shufflevector(__builtin_bit_cast(IntLanes, low), __builtin_bit_cast(IntLanes, high), 0, 2, 4, 6, 8,
                                   10, 12, 14);
}

} // namespace detail

/// `feedbackCoefficient(delay[k], decay)` for each lane k.
[[gnu::always_inline]] inline FloatLanes feedbackCoefficientLanes(FloatLanes delay, float decay) {
    using namespace detail;
    if (decay == 0)
        return FloatLanes{};
    const double toExponent = kLog001 / std::abs(decay);
    const FourExponentials low = exponentials(__builtin_shufflevector(delay, delay, 0, 1, 2, 3), toExponent);
    const FourExponentials high = exponentials(__builtin_shufflevector(delay, delay, 4, 5, 6, 7), toExponent);
    const FloatLanes sizes =
        __builtin_shufflevector(__builtin_convertvector(low.values, FourFloats),
                                __builtin_convertvector(high.values, FourFloats), 0, 1, 2, 3, 4, 5, 6, 7);
    // A normal double becomes a float by rounding away its low 29 bits. 2^-38 of the double is at most 2^15 of its
    // units in the last place, so the float is certain unless those bits lie that close to halfway, 2^28.
    const IntLanes fromHalfway = (lowWords(low.values, high.values) & 0x1fffffff) - 0x10000000;
    const IntLanes settled = lowWords(low.within, high.within) & ((fromHalfway > 0x8000) | (fromHalfway < -0x8000));
    const IntLanes zero = delay == 0;
    FloatLanes coefficient = zero ? 0.0f : std::signbit(decay) ? -sizes : sizes;
    if (anyLane(~(settled | zero))) [[unlikely]] {
        for (int lane = 0; lane < kLaneCount; ++lane)
            if (!(settled[lane] | zero[lane]))
                coefficient[lane] = feedbackCoefficient(delay[lane], decay);
    }
    return coefficient;
}

} // namespace zelkor::units
