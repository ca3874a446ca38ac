// For the many units that turn their first input into their first output, sample by sample.
#pragma once

#include "units/kit/kit.h"

namespace zelkor::units {

inline constexpr uint32_t kSignal = 0;

/// `out[i] = step(in[i])`, in order.
template <class Step>
[[gnu::always_inline]] inline void filterBlock(const Unit& unit, int n, Step step) {
    const float* in = unit.in(kSignal);
    float* out = unit.out();
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<float>(step(in[i]));
}

/// For a state that may be as small or as large as it likes, but in which one NaN would stay for ever.
template <std::floating_point Real>
Real finiteOrZero(Real state) {
    return std::isfinite(state) ? state : 0;
}

} // namespace zelkor::units
