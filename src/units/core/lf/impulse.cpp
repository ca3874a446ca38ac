// Impulse: a single sample of 1 each time its phase passes a whole number, in either direction.
#include "units/core/lf/family.h"

namespace zelkor::units {
namespace {

struct Impulse : Unit {
    enum Input { kFrequency, kPhaseOffset };

    double mPhase;
    double mStep;
    float mOffset; ///< The last value of the phase input.
    float mHzFactor;
};

/// Brings back a phase that has left the cycle in the direction of `step`, and tells whether it had. A phase that a
/// moving input keeps bringing to the cycle's end leaves it at no sample that a branch could foresee: with `kChoose`
/// the step back by one cycle is chosen rather than branched to. Only a phase that had left can still be outside after
/// it, and rarely is.
template <bool kChoose>
[[gnu::always_inline]] inline bool wrap(double& phase, double step) {
    if (step < 0) {
        const bool left = phase <= 0;
        if constexpr (kChoose)
            phase = left ? phase + 1 : phase;
        else if (!left)
            return false;
        else
            phase += 1;
        if (phase <= 0) [[unlikely]]
            phase -= std::ceil(phase);
        return left;
    }
    const bool left = phase >= 1;
    if constexpr (kChoose)
        phase = left ? phase - 1 : phase;
    else if (!left)
        return false;
    else
        phase -= 1;
    if (phase >= 1) [[unlikely]]
        phase -= std::floor(phase);
    return left;
}

/// An input that is held is ramped over the block from its last value.
template <class Frequency, class Offset>
void Impulse_next(Impulse& unit, int n) {
    const Frequency frequency(unit, Impulse::kFrequency);
    const Offset offset(unit, Impulse::kPhaseOffset);
    const float hzFactor = unit.mHzFactor;
    const double lastStep = hzFactor * frequency[n - 1];
    const float lastOffset = offset[n - 1];
    const double stepSlope = lastStep == unit.mStep ? 0 : Ramp<double>(unit, unit.mStep, lastStep).slope;
    const double offsetSlope = Ramp<double>(unit, unit.mOffset, lastOffset).slope;
    float* out = unit.out();
    double phase = unit.mPhase;
    double step = unit.mStep;
    float previousOffset = unit.mOffset;
    for (int i = 0; i < n; ++i) {
        const bool fired = wrap<Offset::kVaries>(phase, step);
        if (Offset::kVaries || offsetSlope != 0) {
            phase += Offset::kVaries ? offset[i] - std::exchange(previousOffset, offset[i]) : offsetSlope;
            wrap<Offset::kVaries>(phase, step);
        }
        step = Frequency::kVaries ? hzFactor * frequency[i] : step + stepSlope;
        phase += step;
        out[i] = fired;
    }
    unit.mPhase = phase;
    unit.mStep = lastStep;
    unit.mOffset = lastOffset;
}

void Impulse_Ctor(Impulse& unit) {
    unit.mHzFactor = static_cast<float>(unit.mRate->sampleDur);
    unit.mStep = unit.mHzFactor * unit.in0(Impulse::kFrequency);
    unit.mOffset = unit.in0(Impulse::kPhaseOffset);
    unit.mPhase = flooredModulo<double>(unit.mOffset, 1);
    if (unit.mPhase == 0 && !(unit.mStep < 0))
        unit.mPhase = 1;
    if (!unit.isAudioIn(Impulse::kFrequency))
        return startAndRewind<Impulse_next<Held, Held>>(unit);
    byRates<Impulse::kPhaseOffset>(unit, [&]<class Offset> { startAndRewind<Impulse_next<PerSample, Offset>>(unit); });
}

} // namespace

void defineImpulse(UnitInterfaceTable& table) { defineUnit<Impulse, Impulse_Ctor>(table, "Impulse", kOwnReach); }

} // namespace zelkor::units
