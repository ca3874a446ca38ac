// SinOsc: the built-in sine wavetable, with frequency and phase modulation.
#include "units/core/osc/family.h"
#include "units/kit/wavetable.h"

namespace zelkor::units {
namespace {

constexpr double kRadFactor = radFactor(kSineSize);

struct SinOsc : Unit {
    enum Input { kFrequency, kPhase };

    double mHzFactor;
    Phase mPhase;
    float mPhaseInput; ///< As it was in the last call.
};

Phase radiansToPhase(float radians) { return toPhase(radians * static_cast<float>(kRadFactor)); }

/// `offset(i)` is the phase input, in radians.
template <class Frequency, class Offset>
void modulate(SinOsc& unit, int n, Offset offset) {
    // A frequency for each sample is scaled in single precision, a held one in double.
    const auto hzFactor = static_cast<std::conditional_t<Frequency::kVaries, float, double>>(unit.mHzFactor);
    const Frequency frequency(unit, SinOsc::kFrequency);
    const Wavetable sine = Wavetable::sine();
    float* out = unit.out();
    Phase phase = unit.mPhase;
    for (int i = 0; i < n; ++i) {
        const Phase step = toPhase(frequency[i] * hzFactor);
        out[i] = sine(phase + radiansToPhase(offset(i)));
        phase += step;
    }
    unit.mPhase = phase;
}

template <class Frequency>
void SinOsc_next_audioPhase(SinOsc& unit, int n) {
    modulate<Frequency>(unit, n, [in = unit.in(SinOsc::kPhase)](int i) { return in[i]; });
}

void SinOsc_next_ak(SinOsc& unit, int n) {
    const float target = unit.in0(SinOsc::kPhase);
    const float previous = std::exchange(unit.mPhaseInput, target);
    if (target == previous)
        modulate<PerSample>(unit, n, [=](int) { return target; });
    else
        modulate<PerSample>(unit, n,
                            [ramp = Ramp<>(unit, previous, target)](int) mutable { return ramp.useThenStep(); });
}

/// A change of the phase input is spread over the block as extra frequency.
void SinOsc_next_kk(SinOsc& unit, int n) {
    const float target = unit.in0(SinOsc::kPhase);
    const float previous = std::exchange(unit.mPhaseInput, target);
    Phase step = toPhase(unit.in0(SinOsc::kFrequency) * unit.mHzFactor);
    if (target != previous)
        step += toPhase(Ramp<>(unit, previous, target).slope * kRadFactor);
    unit.mPhase = Wavetable::sine().fill(unit.out(), n, unit.mPhase, step);
}

void SinOsc_Ctor(SinOsc& unit) {
    unit.mHzFactor = hzFactor(kSineSize, unit.mRate->sampleDur);
    unit.mPhaseInput = unit.in0(SinOsc::kPhase);
    if (unit.isAudioIn(SinOsc::kPhase)) {
        byRates<SinOsc::kFrequency>(unit,
                                    [&]<class Frequency> { startAndRewind<SinOsc_next_audioPhase<Frequency>>(unit); });
    } else if (unit.isAudioIn(SinOsc::kFrequency)) {
        startAndRewind<SinOsc_next_ak>(unit);
    } else {
        unit.mPhase = toPhase(unit.mPhaseInput * kRadFactor);
        startAndRewind<SinOsc_next_kk>(unit);
    }
}

} // namespace

void defineSinOsc(UnitInterfaceTable& table) { defineUnit<SinOsc, SinOsc_Ctor>(table, "SinOsc"); }

} // namespace zelkor::units
