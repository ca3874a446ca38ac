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
//
// A shape whose `tick` is a template over the type of its numbers, and whose state is `Poles` or a template over it
// that it names `StateOf` (its `State` being `StateOf<double>`, whose `words()` ties each of its numbers), also ticks
// in lanes: the same filter of up to `kMaxLanes` synths run side by side, each lane of a vector of doubles doing what
// one synth's call does, so that every lane has the bits of its synth.
#pragma once

#include "units/filters_delays/filters/family.h"
#include "units/kit/lanes.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zelkor::units {

template <size_t kCount, class Real = double>
using Coefficients = std::array<Real, kCount>;

/// Three successive values of a recursion, the newest first.
template <class Real>
struct TapsOf {
    Real y0, y1, y2;
};

template <class Real>
struct PolesOf {
    /// The newest term is added last: the next sample waits for nothing else.
    TapsOf<Real> feed(Real x, Real b1, Real b2) { return push((x + b2 * y2) + b1 * y1); }

    TapsOf<Real> push(Real y0) {
        const TapsOf<Real> taps{y0, y1, y2};
        y2 = std::exchange(y1, y0);
        return taps;
    }

    PolesOf guarded() const { return {guardState(y1), guardState(y2)}; }

    /// Each of its numbers.
    auto words() { return std::tie(y1, y2); }

    Real y1, y2;
};

using Taps = TapsOf<double>;
using Poles = PolesOf<double>;

/// The sample a shape's `tick` is given, which does not decide the type of its numbers.
template <class Real>
using Sample = std::type_identity_t<Real>;

/// The general section, with coefficients a0, a1, a2, b1, b2. The feedback is added.
struct Biquad {
    using State = Poles;

    template <class Real>
    static Real tick(const Coefficients<5, Real>& c, PolesOf<Real>& poles, Sample<Real> x) {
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

static_assert(kLaneCount == kMaxLanes && kHalfLaneCount * 2 == kMaxLanes);

/// The state of a shape with numbers of type `Real`: its `StateOf`, or where it names none, `PolesOf`.
template <class Shape, class Real>
struct StateIn {
    using Type = PolesOf<Real>;
};

template <class Shape, class Real>
requires requires { typename Shape::template StateOf<Real>; }
struct StateIn<Shape, Real> {
    using Type = typename Shape::template StateOf<Real>;
};

template <class Shape, class Real>
using StateOf = typename StateIn<Shape, Real>::Type;

/// Whether a shape ticks in lanes; see the top of this file. Its state in lanes is its state with a vector in place of
/// each double.
template <class Shape>
concept TicksInLanes = std::is_same_v<typename Shape::State, StateOf<Shape, double>> &&
    requires(const Coefficients<std::tuple_size_v<typename SecondOrderFilter<Shape>::Designed>, DoubleHalf>& c,
             StateOf<Shape, DoubleHalf>& state, DoubleHalf x) {
    { Shape::tick(c, state, x) } -> std::same_as<DoubleHalf>;
};

/// What half of the lanes of `SecondOrder_wideLanes` work with, each lane standing for one synth's filter. A lane whose
/// coefficients hold has slopes of -0, which leave every value as it is, -0 and NaNs too.
template <class Shape, size_t kCount>
struct FilterHalf {
    /// Lane `at` of the state from one synth's state, and back.
    void put(int at, typename Shape::State one) {
        eachWord(one, [at](DoubleHalf& lanes, double word) { lanes[at] = word; });
    }
    typename Shape::State take(int at) {
        typename Shape::State one;
        eachWord(one, [at](DoubleHalf& lanes, double& word) { word = lanes[at]; });
        return one;
    }

    /// Calls `f(lanes, word)` with each number of `state` and the same number of `one`.
    template <class F>
    void eachWord(typename Shape::State& one, F f) {
        auto lanes = state.words();
        auto words = one.words();
        [&]<size_t... k>(std::index_sequence<k...>) { (f(std::get<k>(lanes), std::get<k>(words)), ...); }
        (std::make_index_sequence<std::tuple_size_v<decltype(words)>>{});
    }

    Coefficients<kCount, DoubleHalf> c, slopes;
    StateOf<Shape, DoubleHalf> state;
};

/// `SecondOrder_next` of the filters of `count` synths at once, in two halves of the lanes. A lane whose parameters
/// have not changed runs as `runSteady` does, one whose have as `runRamped`: its coefficients take a step after each
/// pass of three samples, and the others keep theirs. Lanes from `count` on repeat the last synth's filter.
///
/// Where two NaNs meet, which one comes out depends on the order of the operands, which the compiler may choose
/// differently here and in `SecondOrder_next`. Without NaNs the order changes no bit. So a lane's samples go straight
/// to its output only where that leaves its input whole; a lane in which a NaN came out is computed again, from where
/// it started, by `SecondOrder_next`.
///
/// With `kTakes`, the signals come from the block of lanes `taken` (see `UnitLanesHandFunc`) and not from the inputs,
/// so that every lane's samples go straight to its output; a lane computed again first has its input copied from the
/// block. With `kHands`, the samples go to the block of lanes `handed` and not to the outputs; a lane computed again
/// is copied there from its output.
template <class Shape, bool kTakes, bool kHands>
[[gnu::always_inline]] inline void SecondOrder_lanes(Unit* const* units, int count, int n, const float* taken,
                                                     float* handed) {
    using Filter = SecondOrderFilter<Shape>;
    using Designed = typename Filter::Designed;
    constexpr size_t kCount = std::tuple_size_v<Designed>;

    typename Filter::Parameters before[kMaxLanes];
    const float* in[kMaxLanes];
    bool changed[kMaxLanes];
    Designed targets[kMaxLanes];
    FilterHalf<Shape, kCount> low, high;
    bool anyChanged = false;
    for (int lane = 0; lane < kMaxLanes; ++lane) {
        const int source = std::min(lane, count - 1);
        auto& filter = static_cast<Filter&>(*units[source]);
        if (lane == source) {
            before[lane] = filter.mParameters;
            changed[lane] = filter.readParameters();
            if (changed[lane])
                targets[lane] = filter.design();
        } else {
            changed[lane] = changed[source];
            targets[lane] = targets[source];
        }
        anyChanged |= changed[lane];
        in[lane] = filter.in(kSignal);
        FilterHalf<Shape, kCount>& half = lane < kHalfLaneCount ? low : high;
        const int at = lane % kHalfLaneCount;
        for (size_t k = 0; k < kCount; ++k) {
            half.c[k][at] = filter.mCoefficients[k];
            half.slopes[k][at] =
                changed[lane] ? (targets[lane][k] - filter.mCoefficients[k]) * filter.mRate->filterSlope : -0.0;
        }
        half.put(at, filter.mState);
    }

    // Each lane's samples go to its output, or where that is its input, or for lanes from `count` on, to a lane of
    // `held`, and are copied once the lane is known to have met no NaN. Synths have wires of their own: no lane writes
    // another's input.
    float held[kMaxLanes][kLongestLaneBlock];
    float* to[kMaxLanes];
    for (int lane = 0; lane < kMaxLanes; ++lane) {
        float* const out = units[std::min(lane, count - 1)]->out();
        to[lane] = kHands   ? nullptr
                   : kTakes ? (lane < count ? out : held[lane])
                            : laneTarget(lane < count, out, in[lane], n, held[lane]);
    }

    using DoubleLanes [[gnu::vector_size(sizeof(double) * kLaneCount)]] = double;
    // Sample i of every lane in, and out in its place. A double is NaN exactly where it is as a float.
    IntLanes nan{};
    const auto tick = [&](FloatLanes & x) __attribute__((always_inline)) {
        const DoubleLanes wide = __builtin_convertvector(x, DoubleLanes);
        const DoubleHalf y0 = Shape::tick(low.c, low.state, __builtin_shufflevector(wide, wide, 0, 1, 2, 3));
        const DoubleHalf y1 = Shape::tick(high.c, high.state, __builtin_shufflevector(wide, wide, 4, 5, 6, 7));
        x = __builtin_convertvector(__builtin_shufflevector(y0, y1, 0, 1, 2, 3, 4, 5, 6, 7), FloatLanes);
        nan |= x != x;
    };
    const auto step = [&]() __attribute__((always_inline)) {
#pragma GCC unroll 5
        for (size_t k = 0; k < kCount; ++k) {
            low.c[k] += low.slopes[k];
            high.c[k] += high.slopes[k];
        }
    };
    // The coefficients step after every third sample, which in a period of 24 samples lie in known places.
    const auto tickAndStep = [&](FloatLanes & x, auto at) __attribute__((always_inline)) {
        tick(x);
        if ((at + 1) % 3 == 0)
            step();
    };
    if (anyChanged)
        tickLanes<kTakes, kHands, 3>(in, taken, kLanesInOrder, to, handed, kLanesInOrder, n, tickAndStep);
    else
        tickLanes<kTakes, kHands>(in, taken, kLanesInOrder, to, handed, kLanesInOrder, n, tick);

    // A lane that met a NaN is computed again from its input, which nothing has overwritten. So is one whose new
    // coefficients hold a NaN, which a call that leaves them for the next may not have met: the `design` compiled
    // here may have kept another of two NaNs than the plain kernel's.
    for (int lane = 0; lane < count; ++lane) {
        auto& filter = static_cast<Filter&>(*units[lane]);
        if (nan[lane] || (changed[lane] && std::ranges::any_of(targets[lane], [](double c) { return c != c; }))) {
            if constexpr (kTakes)
                copyFromLane(filter.mInput[kSignal]->mBuffer, taken, lane, n);
            filter.mParameters = before[lane];
            filter.mCalcFunc(filter, n); // through the pointer: the plain kernel, not one compiled here
            if constexpr (kHands)
                copyToLane(handed, lane, filter.out(), n);
            continue;
        }
        if (!kHands && to[lane] == held[lane])
            copyInLanes(filter.out(), held[lane], n);
        FilterHalf<Shape, kCount>& half = lane < kHalfLaneCount ? low : high;
        filter.mState = half.take(lane % kHalfLaneCount).guarded();
        if (changed[lane])
            filter.mCoefficients = targets[lane];
    }
}

template <class Shape>
ZELKOR_WIDE_VECTORS void SecondOrder_wideLanes(Unit* const* units, int count, int n) {
    SecondOrder_lanes<Shape, false, false>(units, count, n, nullptr, nullptr);
}

/// `SecondOrder_wideLanes`, taking its signals, handing its output or both.
template <class Shape>
ZELKOR_WIDE_VECTORS void SecondOrder_wideLanesVia(Unit* const* units, int count, int n, const float* taken,
                                                  float* handed) {
    if (taken && handed)
        return SecondOrder_lanes<Shape, true, true>(units, count, n, taken, handed);
    if (taken)
        return SecondOrder_lanes<Shape, true, false>(units, count, n, taken, nullptr);
    SecondOrder_lanes<Shape, false, true>(units, count, n, nullptr, handed);
}

/// What the filters of a shape that ticks in lanes run in lanes.
template <class Shape>
inline constexpr LaneKernel kSecondOrderLanes[] = {
    {detail::calc<SecondOrder_next<Shape>>, filterLanes<SecondOrder_wideLanes<Shape>>,
     filterLanesVia<SecondOrder_wideLanes<Shape>, SecondOrder_wideLanesVia<Shape>>, true, true}};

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
    SideBySide sideBySide = kOwnReach;
    if constexpr (TicksInLanes<Shape>)
        sideBySide.kernels = kSecondOrderLanes<Shape>;
    defineUnit<SecondOrderFilter<Shape>, SecondOrder_Ctor<Shape, DesignAtOnce>>(table, name, sideBySide);
}

} // namespace zelkor::units
