// The only way from a float to an integer, and from an integer to a narrower one. A plain cast is undefined for NaN
// and for floats out of range, and wraps an integer out of range; any number here may come from a client.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <utility>

namespace zelkor {

/// Truncates toward zero. NaN gives 0, and a value out of range the nearest limit.
template <std::integral Integer, std::floating_point Real>
constexpr Integer saturate(Real value) {
    using Limits = std::numeric_limits<Integer>;
    constexpr Real lowest = static_cast<Real>(Limits::min());
    constexpr Real beyond = static_cast<Real>(Limits::max() / 2 + 1) * 2;
    if (value > lowest && value < beyond) [[likely]]
        return static_cast<Integer>(value);
    return value >= beyond ? Limits::max() : value <= lowest ? Limits::min() : 0;
}

/// The nearest value that `Integer` holds.
template <std::integral Integer, std::integral From>
constexpr Integer saturate(From value) {
    using Limits = std::numeric_limits<Integer>;
    return std::cmp_less(value, Limits::min())      ? Limits::min()
           : std::cmp_greater(value, Limits::max()) ? Limits::max()
                                                    : static_cast<Integer>(value);
}

constexpr int32_t float_to_int_saturated(float value) { return saturate<int32_t>(value); }
constexpr int32_t double_to_int_saturated(double value) { return saturate<int32_t>(value); }

} // namespace zelkor
