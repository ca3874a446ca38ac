// Filters with one pole or one zero. A changed coefficient is ramped over the block, a step after each sample.
#include "units/filters_delays/filters/family.h"
#include "units/filters_delays/filters/one_pole_lanes.h"

namespace zelkor::units {
namespace {

// The state that several filters here share: `mCoefficient` is the coefficient last stored from
// the input, `mX1` the last input and `mY1` the last output. A filter keeps up only what its
// formula reads.
struct FirstOrder : Unit {
    enum Input { kCoefficient = kSignal + 1 };

    /// Stores the coefficient that is asked for now, and returns the way to it.
    Ramp<double> rampToInput() {
        // The new value is stored before the ramp is played, so `mCoefficient` already holds the
        // ramp's end while the block runs.
        const double from = std::exchange(mCoefficient, in0(kCoefficient));
        return from == mCoefficient ? Ramp<double>(from, 0) : Ramp(*this, from, mCoefficient);
    }

    double mCoefficient;
    double mX1, mY1;
};

/// y = x + b y1. Without feedback not even an infinity is remembered.
double accumulate(double& y, double x, double b) { return y = b == 0 ? x : x + b * y; }

// Works on a local copy of the state and writes it back through `guardState` once at the end. The
// leak is used before it steps: from 0.5 to 0.9 over 4 samples it takes 0.5, 0.6, 0.7 and 0.8.
void integrate(const Unit& unit, int n, Ramp<double> leak, double& stored) {
    double y = stored;
    filterBlock(unit, n, [&](double x) { return accumulate(y, x, leak.useThenStep()); });
    stored = guardState(y);
}

void Integrator_next(FirstOrder& unit, int n) { integrate(unit, n, unit.rampToInput(), unit.mY1); }

/// The leaky integral in lanes, for `Integrator` and `Decay`.
struct IntegralTick : AlwaysTogether {
    static constexpr int kStates = 1, kRamps = 1;
    [[gnu::always_inline]] static DoubleHalf tick(DoubleHalf x, RampHalf (&ramps)[1], DoubleHalf (&y)[1]) {
        const DoubleHalf b = ramps[0].useThenStep();
        // The choice is made lane by lane. A lane whose b is 0 takes x, so 0 times an infinite
        // past output, which is NaN, does not reach it.
        return y[0] = b == 0 ? x : x + b * y[0];
    }
};

struct IntegratorLanes : IntegralTick {
    using Record = FirstOrder;
    using Plan = Ramp<double>;
    // `rampToInput` moves the stored coefficient on, so it must run once in a call; a second run
    // would find no change and lose the ramp.
    static Plan plan(FirstOrder& unit) { return unit.rampToInput(); }
    static void load(const FirstOrder& unit, const Plan& plan, double (&state)[1], Ramp<double> (&ramps)[1]) {
        state[0] = unit.mY1;
        ramps[0] = plan;
    }
    static void keep(FirstOrder& unit, const double (&state)[1]) { unit.mY1 = guardState(state[0]); }
};

void Integrator_Ctor(FirstOrder& unit) {
    unit.mCoefficient = unit.in0(FirstOrder::kCoefficient);
    unit.out0() = unit.in0(kSignal);
    setCalc<Integrator_next>(unit);
}

struct DecayStage {
    Ramp<double> rampTo(const Unit& unit, uint32_t timeInput) {
        // The old coefficient has to be read first, because `update` overwrites it. A time of 0 at
        // the start equals the initial `seconds`, so the coefficient stays 0 and the stage passes
        // its input through.
        const double from = time.coefficient;
        return {unit, from, time.update(unit, timeInput)};
    }

    TimeConstant<double> time;
    double y;
};

struct Decay : Unit {
    enum Input { kDecayTime = kSignal + 1 };

    DecayStage mStage;
};

void Decay_next(Decay& unit, int n) { integrate(unit, n, unit.mStage.rampTo(unit, Decay::kDecayTime), unit.mStage.y); }

struct DecayLanes : IntegralTick {
    using Record = Decay;
    using Plan = Ramp<double>;
    static Plan plan(Decay& unit) { return unit.mStage.rampTo(unit, Decay::kDecayTime); }
    static void load(const Decay& unit, const Plan& plan, double (&state)[1], Ramp<double> (&ramps)[1]) {
        state[0] = unit.mStage.y;
        ramps[0] = plan;
    }
    static void keep(Decay& unit, const double (&state)[1]) { unit.mStage.y = guardState(state[0]); }
};

void Decay_Ctor(Decay& unit) {
    start<Decay_next>(unit);
    // Cleared after `start`, so that nothing it leaves in the integral reaches the first block;
    // the coefficient in `time` is kept.
    unit.mStage.y = 0;
}

/// A slow decay minus a fast one, which rounds off the attack.
struct Decay2 : Unit {
    enum Input { kAttackTime = kSignal + 1, kDecayTime };

    DecayStage mAttack, mDecay;
};

/// The ramps of the attack's and the decay's coefficients in a call.
struct Decay2Plan {
    Ramp<double> attack, decay;
};

Decay2Plan planDecay2(Decay2& unit) {
    const Ramp<double> attack = unit.mAttack.rampTo(unit, Decay2::kAttackTime);
    return {attack, unit.mDecay.rampTo(unit, Decay2::kDecayTime)};
}

// Both integrals take in the same sample, so an impulse cancels at first and then swells. From
// zero, with coefficients held at 0.5 and 0.9, a 1 followed by zeros gives 1 - 1 = 0, 0.9 - 0.5 =
// 0.4 and 0.81 - 0.25 = 0.56.
void playDecay2(Decay2& unit, int n, Decay2Plan plan) {
    auto& [attack, decay] = plan;
    double fast = unit.mAttack.y, slow = unit.mDecay.y;
    filterBlock(unit, n, [&](double x) {
        fast = x + attack.useThenStep() * fast;
        slow = x + decay.useThenStep() * slow;
        return slow - fast;
    });
    unit.mAttack.y = finiteOrZero(fast);
    unit.mDecay.y = finiteOrZero(slow);
}

void Decay2_next(Decay2& unit, int n) { playDecay2(unit, n, planDecay2(unit)); }

struct Decay2Lanes : AlwaysTogether {
    using Record = Decay2;
    using Plan = Decay2Plan;
    static constexpr int kStates = 2, kRamps = 2;
    static Plan plan(Decay2& unit) { return planDecay2(unit); }
    // Index 0 is the attack and index 1 the decay, for states and ramps alike; `tick` and `keep`
    // count on this order.
    static void load(const Decay2& unit, const Plan& plan, double (&state)[2], Ramp<double> (&ramps)[2]) {
        state[0] = unit.mAttack.y;
        state[1] = unit.mDecay.y;
        ramps[0] = plan.attack;
        ramps[1] = plan.decay;
    }
    [[gnu::always_inline]] static DoubleHalf tick(DoubleHalf x, RampHalf (&ramps)[2], DoubleHalf (&y)[2]) {
        y[0] = x + ramps[0].useThenStep() * y[0];
        y[1] = x + ramps[1].useThenStep() * y[1];
        return y[1] - y[0];
    }
    static void keep(Decay2& unit, const double (&state)[2]) {
        unit.mAttack.y = finiteOrZero(state[0]);
        unit.mDecay.y = finiteOrZero(state[1]);
    }
};

void Decay2_Ctor(Decay2& unit) {
    start<Decay2_next>(unit);
    unit.mAttack.y = unit.mDecay.y = 0;
}

Ramp<double> planLeakDC(FirstOrder& unit) {
    // In a block of one sample the ramp would use the old coefficient and step too late. Storing
    // the new one first makes `rampToInput` find no change and return it without a slope.
    if (unit.mBlockLength == 1)
        unit.mCoefficient = unit.in0(FirstOrder::kCoefficient);
    return unit.rampToInput();
}

void playLeakDC(FirstOrder& unit, int n, Ramp<double> leak) {
    double x1 = unit.mX1, y = unit.mY1;
    // A constant signal has no difference between neighbouring inputs, so only the decaying past
    // output remains. From rest, an input that steps to 1 with a leak of 0.9 gives 1, 0.9 and
    // 0.81.
    filterBlock(unit, n, [&](double x) { return y = x - std::exchange(x1, x) + leak.useThenStep() * y; });
    unit.mX1 = x1;
    unit.mY1 = guardState(y);
}

void LeakDC_next(FirstOrder& unit, int n) { playLeakDC(unit, n, planLeakDC(unit)); }

struct LeakDCLanes : AlwaysTogether {
    using Record = FirstOrder;
    using Plan = Ramp<double>;
    static constexpr int kStates = 2, kRamps = 1;
    static Plan plan(FirstOrder& unit) { return planLeakDC(unit); }
    static void load(const FirstOrder& unit, const Plan& plan, double (&state)[2], Ramp<double> (&ramps)[1]) {
        state[0] = unit.mY1;
        state[1] = unit.mX1;
        ramps[0] = plan;
    }
    /// y and x1.
    [[gnu::always_inline]] static DoubleHalf tick(DoubleHalf x, RampHalf (&ramps)[1], DoubleHalf (&state)[2]) {
        const DoubleHalf y = x - state[1] + ramps[0].useThenStep() * state[0];
        state[1] = x;
        return state[0] = y;
    }
    static void keep(FirstOrder& unit, const double (&state)[2]) {
        unit.mX1 = state[1];
        unit.mY1 = guardState(state[0]);
    }
};

// Equals (1 - b) x + b past with a single multiplication. For x = 1, past = 0 and b = 0.25 it
// gives 1 - 0.25 = 0.75.
double blendPositive(double x, double past, double b) { return x + b * (past - x); }

/// Whether the coefficient keeps to 0 and above through the call.
bool blendsPositive(const FirstOrder& unit, const Ramp<double>& ramp) {
    // Checks the two ends, which is enough for a straight ramp. It must come after `rampToInput`,
    // since the far end is read from `mCoefficient`.
    return ramp.value >= 0 && unit.mCoefficient >= 0;
}

/// (1 - |b|) x + b past, in the form that the coefficient's sign allows. `remember(x, y)` is the next past value.
template <class Remember>
double blendBlock(FirstOrder& unit, int n, double past, Ramp<double> ramp, Remember remember) {
    // The blend is a parameter so that the sign is examined once for the block and each form gets
    // a loop of its own.
    const auto run = [&](auto blend) {
        filterBlock(unit, n, [&](double x) {
            const double y = blend(x, past, ramp.useThenStep());
            past = remember(x, y);
            return y;
        });
    };
    // The last form serves a ramp that crosses 0, where |b| must be taken at each sample. With b =
    // -0.5 the second form is x - 0.5 (x1 + x) = 0.5 x - 0.5 x1, the same as the general one.
    if (blendsPositive(unit, ramp))
        run([](double x, double x1, double b) { return blendPositive(x, x1, b); });
    else if (ramp.value <= 0 && unit.mCoefficient <= 0)
        run([](double x, double x1, double b) { return x + b * (x1 + x); });
    else
        run([](double x, double x1, double b) { return (1 - std::abs(b)) * x + b * x1; });
    return past;
}

void playOnePole(FirstOrder& unit, int n, Ramp<double> ramp) {
    unit.mY1 = guardState(blendBlock(unit, n, unit.mY1, ramp, [](double, double y) { return y; }));
}

void OnePole_next_k(FirstOrder& unit, int n) { playOnePole(unit, n, unit.rampToInput()); }

/// `OnePole_next_k` in lanes, where its coefficient keeps to 0 and above.
struct OnePoleLanes {
    using Record = FirstOrder;
    struct Plan {
        Ramp<double> ramp;
        bool positive;
    };
    static constexpr int kStates = 1, kRamps = 1;
    static Plan plan(FirstOrder& unit) {
        const Ramp<double> ramp = unit.rampToInput();
        return {ramp, blendsPositive(unit, ramp)};
    }
    // `tick` has only the form for coefficients of 0 and above, so a ramp with an end below 0 must
    // not go through it.
    static bool playsTogether(const Plan& plan) { return plan.positive; }
    static void load(const FirstOrder& unit, const Plan& plan, double (&state)[1], Ramp<double> (&ramps)[1]) {
        state[0] = unit.mY1;
        ramps[0] = plan.ramp;
    }
    [[gnu::always_inline]] static DoubleHalf tick(DoubleHalf x, RampHalf (&ramps)[1], DoubleHalf (&y)[1]) {
        return y[0] = x + ramps[0].useThenStep() * (y[0] - x);
    }
    static void keep(FirstOrder& unit, const double (&state)[1]) { unit.mY1 = guardState(state[0]); }
};

/// It takes every coefficient for a positive one, so a negative one sounds louder than at control rate.
void OnePole_next_a(FirstOrder& unit, int n) {
    const float* coefficient = unit.in(FirstOrder::kCoefficient);
    double y = unit.mY1;
    // The pointer moves on with each sample, so there is no ramp and `mCoefficient` is left alone.
    // At b = -0.5 this gives 1.5 x - 0.5 past, where the control-rate form weighs x by 0.5.
    filterBlock(unit, n, [&](double x) { return y = blendPositive(x, y, *coefficient++); });
    unit.mY1 = guardState(y);
}

void OnePole_Ctor(FirstOrder& unit) {
    unit.mCoefficient = unit.in0(FirstOrder::kCoefficient);
    // `start` gets the audio-rate kernel whatever the coefficient's rate. The switch to the
    // ramping kernel has to follow it, or `start` would replace that choice.
    start<OnePole_next_a>(unit);
    if (!unit.isAudioIn(FirstOrder::kCoefficient))
        setCalc<OnePole_next_k>(unit);
}

// Remembers the input and not the output, so a value is gone after one more sample and is stored
// without a guard. A coefficient of 0.5 averages two neighbouring samples; -0.5 halves their
// difference.
void OneZero_next(FirstOrder& unit, int n) {
    unit.mX1 = blendBlock(unit, n, unit.mX1, unit.rampToInput(), [](double x, double) { return x; });
}

/// For a unit that starts as if its input had always stood at its first value.
template <auto Calc>
void startAtRest(FirstOrder& unit) {
    // Both fields are set before `start`, so that the kernel finds no change of coefficient and a
    // first difference of zero.
    unit.mCoefficient = unit.in0(FirstOrder::kCoefficient);
    unit.mX1 = unit.in0(kSignal);
    start<Calc>(unit);
}

// Multiplying the change per sample by the rate gives a slope per second: a rise of 0.001 per
// sample at 48000 Hz gives 48.
void Slope_next(FirstOrder& unit, int n) {
    double x1 = unit.mX1;
    filterBlock(unit, n,
                [&, sampleRate = unit.mRate->sampleRate](double x) { return (x - std::exchange(x1, x)) * sampleRate; });
    unit.mX1 = x1;
}

} // namespace

void defineFirstOrderFilters(UnitInterfaceTable& table) {
    const auto inLanes = [](std::span<const LaneKernel> kernels) {
        SideBySide sideBySide = kOwnReach;
        sideBySide.kernels = kernels;
        return sideBySide;
    };
    defineUnit<FirstOrder, Integrator_Ctor>(table, "Integrator",
                                            inLanes(kOnePoleLanes<Integrator_next, IntegratorLanes>));
    defineUnit<Decay, Decay_Ctor>(table, "Decay", inLanes(kOnePoleLanes<Decay_next, DecayLanes>));
    defineUnit<Decay2, Decay2_Ctor>(table, "Decay2", inLanes(kOnePoleLanes<Decay2_next, Decay2Lanes>));
    defineUnit<FirstOrder, startAtRest<LeakDC_next>>(table, "LeakDC", inLanes(kOnePoleLanes<LeakDC_next, LeakDCLanes>));
    // Only `OnePole_next_k` is paired with lanes, since `OnePoleLanes` ramps its coefficient over
    // the block and does not read one at audio rate.
    defineUnit<FirstOrder, OnePole_Ctor>(table, "OnePole", inLanes(kOnePoleLanes<OnePole_next_k, OnePoleLanes>));
    defineUnit<FirstOrder, startAtRest<OneZero_next>>(table, "OneZero", kOwnReach);
    defineUnit<FirstOrder, startAtRest<Slope_next>>(table, "Slope", kOwnReach);
}

} // namespace zelkor::units
