// Small arithmetic that many units share. Definitions rely on how these round and on what they do with NaN, so the
// grouping and the sense of each comparison are deliberate.
#pragma once

#include "zuzarader/base/saturate.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace zelkor::units {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kTwoPi = 2 * std::numbers::pi;
inline constexpr double kLog001 = -6.907755278982137; ///< ln 0.001, which is -60 dB.

/// Equal to nothing, so a stored parameter that starts as NaN is sure to be computed in the first call.
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

/// Any NaN as the one NaN `kNaN`. Where two NaNs meet in an operation the result is one of them, and which is the
/// compiler's choice of operand order, which the plain and the wide kernels need not share. A kernel in which NaNs of
/// different signs or payloads may meet passes its outputs through this, so that both kernels give the same bits.
inline float oneNaN(float x) { return std::isnan(x) ? kNaN : x; }

/// Truncates; NaN gives 0 and a value out of range the nearest limit.
template <std::floating_point Real>
constexpr int32_t toInt(Real value) {
    return saturate<int32_t>(value);
}

/// What a recursive state is stored as at the end of a call: 0 when it has died away, blown up or become NaN.
template <std::floating_point Real>
Real guardState(Real state) {
    const Real size = std::abs(state);
    return size > Real(1e-15) && size < Real(1e15) ? state : 0;
}

/// The pole that decays by a factor of exp(`logLevel`) in `seconds`; 0 for a time of 0.
inline double decayCoefficient(double seconds, double sampleRate, double logLevel = kLog001) {
    return seconds == 0 ? 0 : std::exp(logLevel / (seconds * sampleRate));
}

/// The gain for each trip round a delay that falls by 60 dB in `decay` seconds. It has the sign of `decay`.
inline float feedbackCoefficient(float delay, float decay) {
    if (delay == 0 || decay == 0)
        return 0;
    return std::copysign(static_cast<float>(std::exp(kLog001 * delay / std::abs(decay))), decay);
}

/// A power that has the sign of its base.
inline float signedPower(float base, float exponent) {
    return base >= 0 ? std::pow(base, exponent) : -std::pow(-base, exponent);
}

/// Clamps between two bounds in either order.
inline float clampBetween(float x, float a, float b) {
    const float low = a > b ? b : a;
    const float high = a > b ? a : b;
    const float capped = x > high ? high : x;
    return low > capped ? low : capped;
}

// These also take vectors of floats. Whatever takes or returns one must be `always_inline`: a plain function and a
// wide one would pass it in different places. That is what this warning is about.
#pragma GCC diagnostic ignored "-Wpsabi"

template <class Real>
[[gnu::always_inline]] inline Real linearInterp(Real x, Real y0, Real y1) {
    return y0 + x * (y1 - y0);
}

/// The four-point cubic from `y1` (x = 0) to `y2` (x = 1). `Value` is float, or a vector of floats.
template <class Value>
[[gnu::always_inline]] inline Value cubicInterp(Value x, Value y0, Value y1, Value y2, Value y3) {
    const Value c1 = (y2 - y0) * 0.5f;
    const Value c2 = ((y0 - y1 * 2.5f) + (y2 + y2)) - y3 * 0.5f;
    const Value c3 = (y3 - y0) * 0.5f + (y1 - y2) * 1.5f;
    return ((c3 * x + c2) * x + c1) * x + y1;
}

/// Into [0, count), for a positive count.
inline int64_t wrapIndex(int64_t index, int64_t count) {
    if (index >= 0 && index < count) [[likely]]
        return index;
    const int64_t remainder = index % count;
    return remainder < 0 ? remainder + count : remainder;
}

inline float cubicInterpWrapped(const float* table, uint32_t count, int64_t index, float x) {
    const auto at = [=](int64_t offset) { return table[wrapIndex(index + offset, count)]; };
    return cubicInterp(x, at(-1), at(0), at(1), at(2));
}

/// Into [0, length). NaN stays NaN, and an infinity becomes 0.
inline double wrapToLength(double x, double length) {
    if (!(x >= length || x < 0)) [[likely]]
        return x;
    double wrapped = x < 0 ? x + length : x - length;
    if (wrapped < 0 || wrapped >= length) {
        wrapped = std::fmod(wrapped, length);
        if (wrapped < 0)
            wrapped += length;
    }
    return wrapped < length ? wrapped : 0;
}

/// Into [low, high). NaN stays NaN.
inline float wrapToRange(float x, float low, float high) {
    const float range = high - low;
    if (x >= high) {
        x -= range;
        if (x < high)
            return x;
    } else if (x < low) {
        x += range;
        if (x >= low)
            return x;
    } else {
        return x;
    }
    return high == low ? low : x - std::floor((x - low) / range) * range;
}

/// Into [low, high] by reflection at the bounds. NaN stays NaN.
inline float foldToRange(float x, float low, float high) {
    if (x >= high) {
        if (const float reflected = (high + high) - x; reflected >= low)
            return reflected;
    } else if (x < low) {
        if (const float reflected = (low + low) - x; reflected < high)
            return reflected;
    } else {
        return x;
    }
    if (high == low)
        return low;
    const float range = high - low;
    const float period = range + range;
    const float place = (x - low) - std::floor((x - low) / period) * period;
    return (place >= range ? period - place : place) + low;
}

/// The remainder that has the sign of `b`; 0 when `b` is 0.
template <std::floating_point Real>
Real flooredModulo(Real a, Real b) {
    if (a >= b) {
        a -= b;
        if (a < b)
            return a;
    } else if (a < 0) {
        a += b;
        if (a >= 0)
            return a;
    } else {
        return a;
    }
    return b == 0 ? 0 : a - std::floor(a / b) * b;
}

} // namespace zelkor::units
