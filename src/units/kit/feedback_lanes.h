// `feedbackCoefficient` for `kLaneCount` delay times at once, or two at a time for a plain kernel, with its bits.
//
// The coefficient is exp(x) in double precision, rounded to a float. Here x and exp(x) are worked out in a way of our
// own, within 2^-43 of the true exponential of the x that `feedbackCoefficient` takes, or 2^-40 with the shortest
// series below (the sums of the error bounds below), while the C library's exp is within a unit in the last place of
// a double, 2^-52. Both therefore lie within
// 2^-38 of what is found here. Where no halfway point between two floats lies that close, both round to the same float
// and the lane keeps it. A lane near a halfway point (about one in 8000), or whose x lies where the float would be
// infinite or would lose precision, or NaN, takes `feedbackCoefficient` itself.
#pragma once

#include "units/kit/lanes.h"
#include "units/kit/numeric.h"

#include <type_traits>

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
/// `Doubles` is a vector of doubles, or a double, and `Words` its like of 64-bit unsigned integers.
template <class Doubles = FourDoubles, class Words = FourWords>
[[gnu::always_inline]] inline Doubles expWithin(Doubles x) {
    constexpr double kRounder = 0x1.8p52; // adding it leaves the integer nearest to a smaller number in the low bits
    constexpr double kInverseLn2 = 1.4426950408889634;
    constexpr double kLn2High = 0x1.62e42feep-1; // 32 bits, so that k times it is exact
    constexpr double kLn2Low = 0x1.a39ef35793c76p-33;
    const Doubles shifted = x * kInverseLn2 + kRounder;
    const Doubles k = shifted - kRounder;
    const Doubles r = (x - k * kLn2High) - k * kLn2Low;
    // 1 / n!, for n from 0 to 11.
    constexpr double c[] = {1.0,       1.0,        1.0 / 2,     1.0 / 6,      1.0 / 24,      1.0 / 120,
                            1.0 / 720, 1.0 / 5040, 1.0 / 40320, 1.0 / 362880, 1.0 / 3628800, 1.0 / 39916800};
    const Doubles r2 = r * r;
    const Doubles r4 = r2 * r2;
    const Doubles r8 = r4 * r4;
    const Doubles upTo3 = (c[0] + c[1] * r) + (c[2] + c[3] * r) * r2;
    const Doubles upTo7 = (c[4] + c[5] * r) + (c[6] + c[7] * r) * r2;
    const Doubles upTo11 = (c[8] + c[9] * r) + (c[10] + c[11] * r) * r2;
    const Doubles sum = (upTo3 + upTo7 * r4) + upTo11 * r8;
    const Words scale = (__builtin_bit_cast(Words, shifted) - __builtin_bit_cast(uint64_t, kRounder) + 1023) << 52;
    return sum * __builtin_bit_cast(Doubles, scale);
}

using EightDoubles [[gnu::vector_size(64)]] = double;

/// The lanes as doubles, in two halves. Widened as one vector of eight, which takes two instructions with wide
/// vectors, where each half widened alone takes the compiler six.
[[gnu::always_inline]] inline std::pair<FourDoubles, FourDoubles> widen(FloatLanes lanes) {
    const EightDoubles all = __builtin_convertvector(lanes, EightDoubles);
    return {__builtin_shufflevector(all, all, 0, 1, 2, 3), __builtin_shufflevector(all, all, 4, 5, 6, 7)};
}

struct FourExponentials {
    FourDoubles values;
    FourLongs within; ///< Where `values` holds them.
};

/// exp(`toExponent` × each delay), and where that is within the bounds. The product is within 2^-51 of the quotient
/// that `feedbackCoefficient` takes (two roundings against two), which at |x| ≤ 88 moves e^x by less than 2^-44.5.
/// `ToExponent` is a double, or one for each lane.
template <class ToExponent>
[[gnu::always_inline]] inline FourExponentials exponentials(FourDoubles delays, ToExponent toExponent) {
    const FourDoubles x = delays * toExponent;
    return {expWithin(x), (x >= kLowestExponent) & (x <= kHighestExponent)}; // NaN is within neither
}

/// The low 32 bits of each of eight 64-bit lanes.
template <class Four>
[[gnu::always_inline]] inline IntLanes lowWords(Four low, Four high) {
    return __builtin_shufflevector(__builtin_bit_cast(IntLanes, low), __builtin_bit_cast(IntLanes, high), 0, 2, 4, 6, 8,
                                   10, 12, 14);
}

/// The coefficient from `size`, exp(x) as `expWithin` gives it, as a lane of `feedbackCoefficientLanes` takes it.
[[gnu::always_inline]] inline float coefficientFrom(double size, double x, float delay, float decay) {
    // As for the lanes below.
    const int32_t fromHalfway = static_cast<int32_t>(__builtin_bit_cast(uint64_t, size) & 0x1fffffff) - 0x10000000;
    const bool settled =
        x >= kLowestExponent && x <= kHighestExponent && (fromHalfway > 0x8000 || fromHalfway < -0x8000);
    if (delay == 0) [[unlikely]]
        return 0;
    if (!settled) [[unlikely]]
        return feedbackCoefficient(delay, decay);
    return std::signbit(decay) ? -static_cast<float>(size) : static_cast<float>(size);
}

} // namespace detail

/// `feedbackCoefficient(delays[k], decay)` for each of `n` delays, with the bits of `feedbackCoefficientLanes`, two at
/// a time in vectors of 16 bytes, which every x86-64 has registers for: the way of a plain kernel.
[[gnu::always_inline]] inline void feedbackCoefficientsInPairs(const float* delays, int n, float decay, float* out) {
    using namespace detail;
    using TwoDoubles [[gnu::vector_size(16)]] = double;
    using TwoWords [[gnu::vector_size(16)]] = uint64_t;
    if (decay == 0) {
        for (int k = 0; k < n; ++k)
            out[k] = 0;
        return;
    }
    const double toExponent = kLog001 / std::abs(decay);
    int k = 0;
    for (; k + 2 <= n; k += 2) {
        const TwoDoubles x = TwoDoubles{delays[k], delays[k + 1]} * toExponent;
        const TwoDoubles sizes = expWithin<TwoDoubles, TwoWords>(x);
        out[k] = coefficientFrom(sizes[0], x[0], delays[k], decay);
        out[k + 1] = coefficientFrom(sizes[1], x[1], delays[k + 1], decay);
    }
    if (k < n) {
        const double x = static_cast<double>(delays[k]) * toExponent;
        out[k] = coefficientFrom(expWithin<double, uint64_t>(x), x, delays[k], decay);
    }
}

namespace detail {

/// The coefficients of `feedbackCoefficientLanes` from the exponentials of both halves of the lanes. `Decay` is a
/// float, or one for each lane.
template <class Decay>
[[gnu::always_inline]] inline FloatLanes coefficientLanesFrom(const FourExponentials& low, const FourExponentials& high,
                                                              FloatLanes delay, Decay decay) {
    const FloatLanes sizes =
        __builtin_shufflevector(__builtin_convertvector(low.values, FourFloats),
                                __builtin_convertvector(high.values, FourFloats), 0, 1, 2, 3, 4, 5, 6, 7);
    // A normal double becomes a float by rounding away its low 29 bits. 2^-38 of the double is at most 2^15 of its
    // units in the last place, so the float is certain unless those bits lie that close to halfway, 2^28.
    const IntLanes fromHalfway = (lowWords(low.values, high.values) & 0x1fffffff) - 0x10000000;
    const IntLanes settled = lowWords(low.within, high.within) & ((fromHalfway > 0x8000) | (fromHalfway < -0x8000));
    const IntLanes zero = delay == 0;
    FloatLanes coefficient;
    if constexpr (std::is_same_v<Decay, float>) {
        coefficient = zero ? 0.0f : std::signbit(decay) ? -sizes : sizes;
    } else {
        // Each lane's sign is its decay's: a negation is the sign bit turned.
        const WordLanes signs = __builtin_bit_cast(WordLanes, decay) & 0x80000000;
        coefficient = zero ? 0.0f : __builtin_bit_cast(FloatLanes, __builtin_bit_cast(WordLanes, sizes) ^ signs);
    }
    if (anyLane(~(settled | zero))) [[unlikely]] {
        for (int lane = 0; lane < kLaneCount; ++lane) {
            if (settled[lane] | zero[lane])
                continue;
            if constexpr (std::is_same_v<Decay, float>)
                coefficient[lane] = feedbackCoefficient(delay[lane], decay);
            else
                coefficient[lane] = feedbackCoefficient(delay[lane], decay[lane]);
        }
    }
    return coefficient;
}

/// e^d within 2^-49 of it for |d| up to `kNear`: its Taylor series to the fifth power, whose remainder is below
/// 2^-49.3 of it there.
inline constexpr double kNear = 0.01;
template <class Doubles>
[[gnu::always_inline]] inline Doubles expNear(Doubles d) {
    const Doubles d2 = d * d;
    return ((1.0 + d) + (1.0 / 2 + d * (1.0 / 6)) * d2) + (1.0 / 24 + d * (1.0 / 120)) * (d2 * d2);
}

/// e^d within 2^-40 of it for |d| up to `kNear`: the series to the fourth power, whose remainder is below 2^-40.1 of it
/// there. With e^x0 within 2^-46.5 and the C library within 2^-52, two results that differ by less than 2^-39.9 of
/// them stay well inside the 2^-38 within which the float of a lane is taken as certain.
template <class Doubles>
[[gnu::always_inline]] inline Doubles expNearer(Doubles d) {
    return (1.0 + d) + (d * d) * (1.0 / 2 + d * (1.0 / 6 + d * (1.0 / 24)));
}

} // namespace detail

/// `feedbackCoefficient(delay[k], decay)` for each lane k.
[[gnu::always_inline]] inline FloatLanes feedbackCoefficientLanes(FloatLanes delay, float decay) {
    using namespace detail;
    if (decay == 0)
        return FloatLanes{};
    const double toExponent = kLog001 / std::abs(decay);
    const auto [lowDelays, highDelays] = widen(delay);
    const FourExponentials low = exponentials(lowDelays, toExponent);
    const FourExponentials high = exponentials(highDelays, toExponent);
    return coefficientLanesFrom(low, high, delay, decay);
}

/// `feedbackCoefficient(delay[k], decay[k])` for each lane k, each with a decay time of its own.
[[gnu::always_inline]] inline FloatLanes feedbackCoefficientLanes(FloatLanes delay, FloatLanes decay) {
    using namespace detail;
    const auto sizes = __builtin_bit_cast(FloatLanes, __builtin_bit_cast(WordLanes, decay) & 0x7fffffff);
    const auto half = [](FourDoubles delays, FourDoubles decays) __attribute__((always_inline)) {
        return exponentials(delays, kLog001 / decays);
    };
    const auto [lowDelays, highDelays] = widen(delay);
    const auto [lowDecays, highDecays] = widen(sizes);
    const FourExponentials low = half(lowDelays, lowDecays);
    const FourExponentials high = half(highDelays, highDecays);
    return coefficientLanesFrom(low, high, delay, decay);
}

/// The exponent of the first of delays that move little, and its exponential, for `feedbackCoefficientLanesNear`.
struct NearExponent {
    NearExponent(float delay, float decay)
        : delay(delay),
          toExponent(kLog001 / std::abs(decay)),
          x(static_cast<double>(delay) * toExponent),
          value(detail::expWithin<double, uint64_t>(x)),
          // Every lane within `kNear` of such an x (give or take the rounding of the difference) lies within the
          // bounds, and with `bare` is not 0, so that only its distance and its float's certainty are left to test.
          clear(x >= detail::kLowestExponent + 2 * detail::kNear && x <= detail::kHighestExponent - 2 * detail::kNear),
          bare(clear && std::abs(x) >= 2 * detail::kNear),
          sign(std::signbit(decay) ? 0x80000000 : 0) {}

    float delay;
    double toExponent;
    double x;
    double value; ///< Within 2^-46.5 of e^x where x lies within the bounds.
    bool clear;
    bool bare;
    uint32_t sign; ///< The coefficients' sign bit, the decay's.
};

namespace detail {

/// What `bareLanes` found in doubt: the lanes whose float is not certain, in the sign bits of `words`, and with a test
/// of distance those whose x lies beyond `kNear` of x0 or is NaN, in the sign bits of `far`.
struct Doubts {
    bool any() const { return anyLane((words & 0x80000000) | __builtin_bit_cast(IntLanes, far & (int64_t{1} << 63))); }

    IntLanes words{};
    FourLongs far{};
};

/// The coefficients of the lanes as e^x0 times the series to the fourth power, with the decay's sign, and what of them
/// is in doubt, added to `doubts`; `kDistance` tests the distance too.
template <bool kDistance>
[[gnu::always_inline]] inline FloatLanes bareLanes(FloatLanes delay, const NearExponent& near, Doubts& doubts) {
    const auto half = [&](FourDoubles delays) __attribute__((always_inline)) {
        const FourDoubles d = delays * near.toExponent - near.x;
        if constexpr (kDistance) {
            // The size of d beyond `kNear`, compared as the integers that the bits of positive doubles order as; a
            // NaN's lie beyond every number's. The difference is negative where the lane is in doubt.
            const FourLongs distance = __builtin_bit_cast(FourLongs, d) & 0x7fffffffffffffff;
            doubts.far |= __builtin_bit_cast(int64_t, kNear) - distance;
        }
        return near.value * expNearer(d);
    };
    const auto [lowDelays, highDelays] = widen(delay);
    const FourDoubles low = half(lowDelays), high = half(highDelays);
    // The low 29 bits of each lane within 2^15 of halfway, 2^28, as `coefficientLanesFrom` tests them: they lie in the
    // lane's low word, and a word's low 29 bits less a number's are those of the lane's. Taken in whatever order one
    // shuffle gives, since any lane in doubt is enough.
    const WordLanes words = __builtin_shufflevector(__builtin_bit_cast(WordLanes, low),
                                                    __builtin_bit_cast(WordLanes, high), 0, 2, 8, 10, 4, 6, 12, 14);
    doubts.words |= __builtin_bit_cast(IntLanes, (words - (0x10000000 - 0x8000)) & 0x1fffffff) - 0x10001;
    // Narrowed as one vector of eight, which leaves the compiler no halves to move about.
    const FloatLanes sizes =
        __builtin_convertvector(__builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7), FloatLanes);
    return __builtin_bit_cast(FloatLanes, __builtin_bit_cast(WordLanes, sizes) | near.sign);
}

} // namespace detail

/// The lowest and the highest of delays taken a vector at a time; a NaN is passed over.
struct DelayRange {
    [[gnu::always_inline]] void take(FloatLanes delays) {
        lowest = delays < lowest ? delays : lowest;
        highest = delays > highest ? delays : highest;
    }

    FloatLanes lowest = FloatLanes{} + std::numeric_limits<float>::infinity();
    FloatLanes highest = FloatLanes{} - std::numeric_limits<float>::infinity();
};

/// The coefficients of many vectors of delays that move slowly, checked together: where `near` is `clear`, each
/// vector takes only the series and the test of its float's certainty (`take`), and `allCertain` tells at the end
/// whether every exponent lay within `kNear` of x0, no delay was 0 and every float was certain. Then each lane has the
/// bits of `feedbackCoefficient`; otherwise the caller works them out with `feedbackCoefficientLanesNear`. A NaN delay,
/// which the range passes over, gives NaN either way.
class NearStretch {
public:
    explicit NearStretch(const NearExponent& near) : mNear(near) {}

    [[gnu::always_inline]] FloatLanes take(FloatLanes delays) {
        mRange.take(delays);
        return detail::bareLanes<false>(delays, mNear, mDoubts);
    }

    [[gnu::always_inline]] bool allCertain() const {
        if (mDoubts.any())
            return false;
        const float low = lowestLane(mRange.lowest), high = highestLane(mRange.highest); // neither holds a NaN
        // Each lane's x differs from x0 by its delay's distance times the factor, give or take a few units in the
        // last place of numbers below 88: the margin covers them. An empty range gives -infinity.
        const double delay = mNear.delay;
        const double farthest = std::max(static_cast<double>(high) - delay, delay - static_cast<double>(low));
        // A delay of 0, whose coefficient is 0, lies between delays of either sign or at an end of the range.
        return farthest * std::abs(mNear.toExponent) <= kMargin * detail::kNear && (low > 0 || high < 0);
    }

private:
    static constexpr double kMargin = 0.99;

    const NearExponent& mNear;
    DelayRange mRange;
    detail::Doubts mDoubts;
};

/// `feedbackCoefficientLanes` for delays whose exponents lie near `near`'s, as a delay that moves slowly makes them:
/// each e^x is e^x0 e^(x - x0), with e^x0 worked out once for many lanes and e^(x - x0) from a short series. Where
/// `near` is `bare`, the series goes to the fourth power and only the distance and the float's certainty are tested in
/// the lanes; a vector that fails either goes the way of the other stretches: the series to the fifth power, within
/// 2^-46 of e^x, with every test of `feedbackCoefficientLanes`. Lanes further away take that; `decay` is the one of
/// `near`, and not 0.
[[gnu::always_inline]] inline FloatLanes feedbackCoefficientLanesNear(FloatLanes delay, float decay,
                                                                      const NearExponent& near) {
    using namespace detail;
    if (near.bare) [[likely]] {
        // What is left, in whole vectors of doubles; any lane that is not near, or whose float is not certain, sends
        // all of them the long way.
        Doubts doubts;
        const FloatLanes sizes = bareLanes<true>(delay, near, doubts);
        if (!doubts.any()) [[likely]]
            return sizes;
    }
    const auto half = [&](FourDoubles delays) __attribute__((always_inline)) {
        const FourDoubles x = delays * near.toExponent;
        const FourDoubles d = x - near.x;
        return std::pair{FourExponentials{near.value * expNear(d), (x >= kLowestExponent) & (x <= kHighestExponent)},
                         (d <= kNear) & (d >= -kNear)}; // NaN is within neither
    };
    const auto [lowDelays, highDelays] = widen(delay);
    const auto [low, lowIsNear] = half(lowDelays);
    const auto [high, highIsNear] = half(highDelays);
    if (anyLane(~(lowIsNear & highIsNear)) || !(near.x >= kLowestExponent && near.x <= kHighestExponent))
        return feedbackCoefficientLanes(delay, decay);
    return coefficientLanesFrom(low, high, delay, decay);
}

} // namespace zelkor::units
