// The one kernel of the second-order filters. A filter is a shape:
//
//     struct Shape {
//         using State = Poles;                                  // what it remembers
//         static constexpr Response kResponse = ...;
//         static Coefficients<3> design(const Rate&, float frequency, ...);    // one argument for each parameter input
//         static double tick(const Coefficients<3>&, State&, double x);
//     };
//
// When a parameter changes, the coefficients move to their new values over the block, a step for every three samples.
#pragma once

#include "units/filters_delays/filters/family.h"

#include <array>
#include <tuple>

namespace zelkor::units {

template <size_t kCount>
using Coefficients = std::array<double, kCount>;

/// Three successive values of a recursion, the newest first.
struct Taps {
    double y0, y1, y2;
};

struct Poles {
    /// The newest term is added last: the next sample waits for nothing else.
    Taps feed(double x, double b1, double b2) { return push((x + b2 * y2) + b1 * y1); }

    Taps push(double y0) {
        const Taps taps{y0, y1, y2};
        y2 = std::exchange(y1, y0);
        return taps;
    }

    Poles guarded() const { return {guardState(y1), guardState(y2)}; }

    double y1, y2;
};

/// The general section, with coefficients a0, a1, a2, b1, b2. The feedback is added.
struct Biquad {
    using State = Poles;

    static double tick(const Coefficients<5>& c, Poles& poles, double x) {
        const auto [a0, a1, a2, b1, b2] = c;
        const auto [y0, y1, y2] = poles.feed(x, b1, b2);
        return a0 * y0 + a1 * y1 + a2 * y2;
    }
};

/// What a call of one sample, which has no room for a ramp, does with new parameters.
enum class Response {
    atOnce,         ///< It uses them.
    lateAfterFirst, ///< The constructor's call uses them; any other leaves them for the next call.
    late,           ///< It leaves them for the next call.
};

template <class Shape, size_t kCount>
void runSteady(const Unit& unit, int n, const Coefficients<kCount> c, typename Shape::State& stored) {
    auto state = stored;
    filterBlock(unit, n, [&](double x) { return Shape::tick(c, state, x); });
    stored = state.guarded();
}

/// Runs in passes of three samples, calling `beforePass(c, i)` and `afterPass(c)`. Returns the last coefficients.
template <class Shape, size_t kCount, class BeforePass, class AfterPass>
Coefficients<kCount> runInPasses(const Unit& unit, int n, Coefficients<kCount> c, typename Shape::State& stored,
                                 BeforePass beforePass, AfterPass afterPass) {
    const float* in = unit.in(kSignal);
    float* out = unit.out();
    auto state = stored;
    const auto tick = [&](int i) { out[i] = static_cast<float>(Shape::tick(c, state, in[i])); };
    int i = 0;
    for (; i + 3 <= n; i += 3) {
        beforePass(c, i);
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k)
            tick(i + k);
        afterPass(c);
    }
    for (; i < n; ++i)
        tick(i);
    stored = state.guarded();
    return c;
}

/// Returns the coefficients that the steps have reached.
template <class Shape, size_t kCount>
Coefficients<kCount> runRamped(const Unit& unit, int n, const Coefficients<kCount>& from,
                               const Coefficients<kCount>& to, typename Shape::State& state) {
    Coefficients<kCount> slopes;
    for (size_t k = 0; k < kCount; ++k)
        slopes[k] = (to[k] - from[k]) * unit.mRate->filterSlope;
    const auto step = [&](Coefficients<kCount>& c) {
#pragma GCC unroll 5
        for (size_t k = 0; k < kCount; ++k)
            c[k] += slopes[k];
    };
    return runInPasses<Shape>(
        unit, n, from, state, [](auto&, int) {}, step);
}

/// The types that follow from a shape's `design`.
template <class Design>
struct DesignTypes;

template <class Result, class... Floats>
struct DesignTypes<Result (*)(const Rate&, Floats...)> {
    using Designed = Result;
    using Parameters = std::array<float, sizeof...(Floats)>;
};

template <class Shape>
struct SecondOrderFilter : Unit {
    using Parameters = typename DesignTypes<decltype(&Shape::design)>::Parameters;
    using Designed = typename DesignTypes<decltype(&Shape::design)>::Designed;

    /// Takes sample `i` of each parameter input. True when that changes one.
    bool readParameters(int i = 0) {
        bool changed = false;
        for (uint32_t input = kSignal + 1; float& parameter : mParameters) {
            const float now = i == 0 ? in0(input) : signal(input)[i];
            changed |= std::exchange(parameter, now) != now;
            ++input;
        }
        return changed;
    }

    template <auto Design = Shape::design>
    Designed design() const {
        return std::apply([this](auto... parameters) { return Design(*mRate, parameters...); }, mParameters);
    }

    Parameters mParameters = {kNaN};
    Designed mCoefficients;
    typename Shape::State mState;
};

template <class Shape>
void SecondOrder_next(SecondOrderFilter<Shape>& unit, int n) {
    if (!unit.readParameters())
        return runSteady<Shape>(unit, n, unit.mCoefficients, unit.mState);
    const auto target = unit.design();
    runRamped<Shape>(unit, n, unit.mCoefficients, target, unit.mState);
    unit.mCoefficients = target;
}

template <class Shape, auto Design = Shape::design>
void SecondOrder_next_1(SecondOrderFilter<Shape>& unit) {
    if (unit.readParameters())
        unit.mCoefficients = unit.template design<Design>();
    runSteady<Shape>(unit, 1, unit.mCoefficients, unit.mState);
}

/// `DesignAtOnce` serves in place of the shape's `design` in calls that do not ramp.
template <class Shape, auto DesignAtOnce = Shape::design>
void SecondOrder_Ctor(SecondOrderFilter<Shape>& unit) {
    if constexpr (Shape::kResponse == Response::late) {
        start<SecondOrder_next<Shape>>(unit);
    } else {
        start<SecondOrder_next_1<Shape, DesignAtOnce>>(unit);
        if (unit.mBlockLength > 1 || Shape::kResponse == Response::lateAfterFirst)
            setCalc<SecondOrder_next<Shape>>(unit);
    }
}

template <class Shape, auto DesignAtOnce = Shape::design>
void defineSecondOrder(UnitInterfaceTable& table, std::string_view name) {
    defineUnit<SecondOrderFilter<Shape>, SecondOrder_Ctor<Shape, DesignAtOnce>>(table, name);
}

} // namespace zelkor::units
