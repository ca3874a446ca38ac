// Filters with one pole or one zero. A changed coefficient is ramped over the block, a step after each sample.
#include "units/filters_delays/filters/family.h"

namespace zelkor::units {
namespace {

struct FirstOrder : Unit {
    enum Input { kCoefficient = kSignal + 1 };

    /// Stores the coefficient that is asked for now, and returns the way to it.
    Ramp<double> rampToInput() {
        const double from = std::exchange(mCoefficient, in0(kCoefficient));
        return from == mCoefficient ? Ramp<double>(from, 0) : Ramp(*this, from, mCoefficient);
    }

    double mCoefficient;
    double mX1, mY1;
};

/// y = x + b y1. Without feedback not even an infinity is remembered.
double accumulate(double& y, double x, double b) { return y = b == 0 ? x : x + b * y; }

void integrate(const Unit& unit, int n, Ramp<double> leak, double& stored) {
    double y = stored;
    filterBlock(unit, n, [&](double x) { return accumulate(y, x, leak.useThenStep()); });
    stored = guardState(y);
}

void Integrator_next(FirstOrder& unit, int n) { integrate(unit, n, unit.rampToInput(), unit.mY1); }

void Integrator_Ctor(FirstOrder& unit) {
    unit.mCoefficient = unit.in0(FirstOrder::kCoefficient);
    unit.out0() = unit.in0(kSignal);
    setCalc<Integrator_next>(unit);
}

struct DecayStage {
    Ramp<double> rampTo(const Unit& unit, uint32_t timeInput) {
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

void Decay_Ctor(Decay& unit) {
    start<Decay_next>(unit);
    unit.mStage.y = 0;
}

/// A slow decay minus a fast one, which rounds off the attack.
struct Decay2 : Unit {
    enum Input { kAttackTime = kSignal + 1, kDecayTime };

    DecayStage mAttack, mDecay;
};

void Decay2_next(Decay2& unit, int n) {
    Ramp<double> attack = unit.mAttack.rampTo(unit, Decay2::kAttackTime);
    Ramp<double> decay = unit.mDecay.rampTo(unit, Decay2::kDecayTime);
    double fast = unit.mAttack.y, slow = unit.mDecay.y;
    filterBlock(unit, n, [&](double x) {
        fast = x + attack.useThenStep() * fast;
        slow = x + decay.useThenStep() * slow;
        return slow - fast;
    });
    unit.mAttack.y = finiteOrZero(fast);
    unit.mDecay.y = finiteOrZero(slow);
}

void Decay2_Ctor(Decay2& unit) {
    start<Decay2_next>(unit);
    unit.mAttack.y = unit.mDecay.y = 0;
}

void LeakDC_next(FirstOrder& unit, int n) {
    if (unit.mBlockLength == 1)
        unit.mCoefficient = unit.in0(FirstOrder::kCoefficient);
    Ramp<double> leak = unit.rampToInput();
    double x1 = unit.mX1, y = unit.mY1;
    filterBlock(unit, n, [&](double x) { return y = x - std::exchange(x1, x) + leak.useThenStep() * y; });
    unit.mX1 = x1;
    unit.mY1 = guardState(y);
}

double blendPositive(double x, double past, double b) { return x + b * (past - x); }

/// (1 - |b|) x + b past, in the form that the coefficient's sign allows. `remember(x, y)` is the next past value.
template <class Remember>
double blendBlock(FirstOrder& unit, int n, double past, Remember remember) {
    Ramp<double> ramp = unit.rampToInput();
    const auto run = [&](auto blend) {
        filterBlock(unit, n, [&](double x) {
            const double y = blend(x, past, ramp.useThenStep());
            past = remember(x, y);
            return y;
        });
    };
    if (ramp.value >= 0 && unit.mCoefficient >= 0)
        run([](double x, double x1, double b) { return blendPositive(x, x1, b); });
    else if (ramp.value <= 0 && unit.mCoefficient <= 0)
        run([](double x, double x1, double b) { return x + b * (x1 + x); });
    else
        run([](double x, double x1, double b) { return (1 - std::abs(b)) * x + b * x1; });
    return past;
}

void OnePole_next_k(FirstOrder& unit, int n) {
    unit.mY1 = guardState(blendBlock(unit, n, unit.mY1, [](double, double y) { return y; }));
}

/// It takes every coefficient for a positive one, so a negative one sounds louder than at control rate.
void OnePole_next_a(FirstOrder& unit, int n) {
    const float* coefficient = unit.in(FirstOrder::kCoefficient);
    double y = unit.mY1;
    filterBlock(unit, n, [&](double x) { return y = blendPositive(x, y, *coefficient++); });
    unit.mY1 = guardState(y);
}

void OnePole_Ctor(FirstOrder& unit) {
    unit.mCoefficient = unit.in0(FirstOrder::kCoefficient);
    start<OnePole_next_a>(unit);
    if (!unit.isAudioIn(FirstOrder::kCoefficient))
        setCalc<OnePole_next_k>(unit);
}

void OneZero_next(FirstOrder& unit, int n) {
    unit.mX1 = blendBlock(unit, n, unit.mX1, [](double x, double) { return x; });
}

/// For a unit that starts as if its input had always stood at its first value.
template <auto Calc>
void startAtRest(FirstOrder& unit) {
    unit.mCoefficient = unit.in0(FirstOrder::kCoefficient);
    unit.mX1 = unit.in0(kSignal);
    start<Calc>(unit);
}

void Slope_next(FirstOrder& unit, int n) {
    double x1 = unit.mX1;
    filterBlock(unit, n,
                [&, sampleRate = unit.mRate->sampleRate](double x) { return (x - std::exchange(x1, x)) * sampleRate; });
    unit.mX1 = x1;
}

} // namespace

void defineFirstOrderFilters(UnitInterfaceTable& table) {
    defineUnit<FirstOrder, Integrator_Ctor>(table, "Integrator", kOwnReach);
    defineUnit<Decay, Decay_Ctor>(table, "Decay", kOwnReach);
    defineUnit<Decay2, Decay2_Ctor>(table, "Decay2", kOwnReach);
    defineUnit<FirstOrder, startAtRest<LeakDC_next>>(table, "LeakDC", kOwnReach);
    defineUnit<FirstOrder, OnePole_Ctor>(table, "OnePole", kOwnReach);
    defineUnit<FirstOrder, startAtRest<OneZero_next>>(table, "OneZero", kOwnReach);
    defineUnit<FirstOrder, startAtRest<Slope_next>>(table, "Slope", kOwnReach);
}

} // namespace zelkor::units
