// SOS and FOS: a second- and a first-order section whose coefficients are their inputs.
#include "units/filters_delays/filters/second_order.h"

namespace zelkor::units {
namespace {

/// Coefficients a0, a1, b1.
struct FirstOrder {
    struct State {
        State guarded() const { return {guardState(y1)}; }

        double y1;
    };

    // The state holds the input plus its own fed-back past, not the output, and `std::exchange`
    // hands back the old value for `a1`. With coefficients 1, 0.5, 0.5, a state of 4 and an input
    // of 1, the state becomes 3 and the output is 3 + 0.5 * 4 = 5.
    static double tick(const Coefficients<3>& c, State& state, double x) {
        const auto [a0, a1, b1] = c;
        const double y1 = std::exchange(state.y1, x + b1 * state.y1);
        return a0 * state.y1 + a1 * y1;
    }
};

template <class Shape, size_t kCount>
struct DirectSection : Unit {
    Coefficients<kCount> inputsAt(int i) const {
        Coefficients<kCount> c;
        for (uint32_t k = 0; k < kCount; ++k)
            c[k] = signal(kSignal + 1 + k)[i];
        return c;
    }

    // Where the next control-rate block starts its ramp; the audio-rate calculation leaves it
    // alone.
    Coefficients<kCount> mCoefficients;
    typename Shape::State mState;
};

using SOS = DirectSection<Biquad, 5>;
using FOS = DirectSection<FirstOrder, 3>;

template <class Shape, size_t kCount>
void DirectSection_next_a(DirectSection<Shape, kCount>& unit, int n) {
    auto state = unit.mState;
    filterBlock(unit, n, [&, i = 0](double x) mutable { return Shape::tick(unit.inputsAt(i++), state, x); });
    unit.mState = state.guarded();
}

void SOS_next_k(SOS& unit, int n) {
    const Coefficients<5> target = unit.inputsAt(0);
    if (target == unit.mCoefficients)
        return runSteady<Biquad>(unit, n, target, unit.mState);
    const Coefficients<5> reached = runRamped<Biquad>(unit, n, unit.mCoefficients, target, unit.mState);
    // A coefficient that is infinite or not a number would spoil every later ramp that started
    // from it, so the target takes its place.
    for (size_t k = 0; k < target.size(); ++k)
        unit.mCoefficients[k] = std::isfinite(reached[k]) ? reached[k] : target[k];
}

void FOS_next_k(FOS& unit, int n) {
    const Coefficients<3> target = unit.inputsAt(0);
    // The target is stored at once, so rounding in the ramps does not build up from block to
    // block.
    const Coefficients<3> from = std::exchange(unit.mCoefficients, target);
    const auto ramp = [&](size_t k) {
        return Ramp<double>(from[k], (target[k] - from[k]) * static_cast<float>(unit.mRate->slopeFactor));
    };
    auto a0 = ramp(0), a1 = ramp(1), b1 = ramp(2);
    auto state = unit.mState;
    filterBlock(unit, n, [&](double x) {
        return FirstOrder::tick({a0.useThenStep(), a1.useThenStep(), b1.useThenStep()}, state, x);
    });
    unit.mState = state.guarded();
}

template <auto RampedCalc, class Shape, size_t kCount>
void DirectSection_Ctor(DirectSection<Shape, kCount>& unit) {
    unit.mCoefficients = unit.inputsAt(0);
    start<DirectSection_next_a<Shape, kCount>>(unit);
    // One coefficient below audio rate is enough to ramp them all, and an audio-rate one is then
    // read only at the first sample of each block. Blocks of one sample leave nothing to ramp.
    for (uint32_t input = 1; input <= kCount; ++input)
        if (!unit.isAudioIn(input) && unit.mBlockLength > 1)
            setCalc<RampedCalc>(unit);
}

} // namespace

void defineDirectSections(UnitInterfaceTable& table) {
    defineUnit<SOS, DirectSection_Ctor<SOS_next_k, Biquad, 5>>(table, "SOS", kOwnReach);
    defineUnit<FOS, DirectSection_Ctor<FOS_next_k, FirstOrder, 3>>(table, "FOS", kOwnReach);
}

} // namespace zelkor::units
