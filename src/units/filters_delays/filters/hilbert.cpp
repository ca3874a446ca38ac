// Hilbert and FreqShift: two all-pass cascades whose outputs lie a quarter cycle apart across the audio band.
#include "units/filters_delays/filters/family.h"
#include "units/kit/wavetable.h"

#include <array>

namespace zelkor::units {
namespace {

// Six first-order all-pass sections in a row. They compute in double but keep coefficient and
// state as float, so the state is rounded at each sample.
class Cascade {
public:
    using Poles = std::array<float, 6>;

    // Maps a scaled pole p to (p - 1) / (p + 1), which stays between -1 and 1 for positive p: p =
    // 1 gives 0 and p = 3 gives 0.5.
    void tune(const Poles& poles, double scale) {
        for (size_t k = 0; k < poles.size(); ++k)
            mSections[k].coefficient = static_cast<float>((scale * poles[k] - 1) / (scale * poles[k] + 1));
    }

    double operator()(double x) {
#pragma GCC unroll 6
        for (auto& [coefficient, state] : mSections) {
            // The new state is worked out from the old one, which comes back as `past`; the next
            // line then uses the new state. With a coefficient of 0.5 from rest, inputs 1 and 0
            // give 0.5 and then 0.5 * -0.5 + 1 = 0.75.
            const double past = std::exchange(state, static_cast<float>(x - coefficient * state));
            x = coefficient * state + past;
        }
        return x;
    }

    Cascade& guard() {
        for (Section& section : mSections)
            section.state = guardState(section.state);
        return *this;
    }

private:
    struct Section {
        float coefficient, state;
    };

    std::array<Section, 6> mSections;
};

struct Hilbert : Unit {
    void tune(double fifteenPi) {
        mReal.tune({0.3609f, 2.7412f, 11.1573f, 44.7581f, 179.6242f, 798.4578f}, fifteenPi / mRate->sampleRate);
        mImaginary.tune({1.2524f, 5.5671f, 22.3423f, 89.6271f, 364.7914f, 2770.1113f}, fifteenPi / mRate->sampleRate);
    }

    /// Calls `use(i, real, imaginary)` for each sample.
    template <class Use>
    void split(int n, Use use) {
        const float* samples = in(kSignal);
        // Works on copies and stores them guarded after the loop. Both cascades read the sample
        // before `use` runs, so `use` may write output i over input i.
        Cascade real = mReal, imaginary = mImaginary;
        for (int i = 0; i < n; ++i)
            use(i, real(samples[i]), imaginary(samples[i]));
        mReal = real.guard();
        mImaginary = imaginary.guard();
    }

    Cascade mReal, mImaginary;
};

void Hilbert_next(Hilbert& unit, int n) {
    unit.split(n, [first = unit.out(0), second = unit.out(1)](int i, double real, double imaginary) {
        first[i] = static_cast<float>(real);
        second[i] = static_cast<float>(imaginary);
    });
}

void Hilbert_Ctor(Hilbert& unit) {
    // The constant is rounded to float here but not in `FreqShift_Ctor`, so the coefficients of
    // the two units can differ slightly.
    unit.tune(static_cast<float>(15 * kPi));
    start<Hilbert_next>(unit);
}

constexpr double kRadFactor = radFactor(kSineSize);

struct FreqShift : Hilbert {
    enum Input { kFrequency = kSignal + 1, kPhase };

    /// From the phase input of the last call to that of this one.
    Ramp<double> phaseRamp() {
        const double from = std::exchange(mPhaseInput, in0(kPhase));
        return {from, (mPhaseInput - from) * static_cast<float>(mRate->slopeFactor)};
    }

    Phase mPhase;
    double mPhaseInput;
};

/// Multiplies by a quadrature oscillator, which is `offset(i)` ahead and takes `extraStep` more with each sample.
template <class Frequency, class Offset>
void shift(FreqShift& unit, int n, Phase extraStep, Offset offset) {
    // A quarter of the table, shifted up by 16 bits to the scale of a phase; adding it turns the
    // sine into a cosine.
    constexpr Phase kQuarterCycle = kSineSize / 4 << 16;
    const double unitsPerHz = hzFactor(kSineSize, unit.mRate->sampleDur);
    const Frequency frequency(unit, FreqShift::kFrequency);
    const SineWavetable sine;
    float* out = unit.out();
    Phase phase = unit.mPhase;
    unit.split(n, [&](int i, double real, double imaginary) {
        // The offset counts for this sample only, while the frequency and `extraStep` accumulate
        // in `phase`. The phase is read before it steps, so a sample's frequency first shows in
        // the next one.
        const Phase now = phase + offset(i);
        phase += toPhase(frequency[i] * unitsPerHz) + extraStep;
        out[i] = static_cast<float>(imaginary * sine(now) + real * sine(now + kQuarterCycle));
    });
    unit.mPhase = phase;
}

template <class Frequency>
void FreqShift_next_audioPhase(FreqShift& unit, int n) {
    shift<Frequency>(unit, n, 0, [in = unit.in(FreqShift::kPhase)](int i) { return toPhase(in[i] * kRadFactor); });
}

// The ramp steps at each call of the lambda, so `shift` must ask for the offset exactly once per
// sample, in order.
void FreqShift_next_ak(FreqShift& unit, int n) {
    shift<PerSample>(unit, n, 0,
                     [ramp = unit.phaseRamp()](int) mutable { return toPhase(ramp.useThenStep() * kRadFactor); });
}

/// A change of the phase input is spread over the block as extra frequency.
void FreqShift_next_kk(FreqShift& unit, int n) {
    shift<Held>(unit, n, toPhase(unit.phaseRamp().slope * kRadFactor), [](int) { return Phase{0}; });
}

void FreqShift_Ctor(FreqShift& unit) {
    const bool audioPhase = unit.isAudioIn(FreqShift::kPhase), audioFrequency = unit.isAudioIn(FreqShift::kFrequency);
    unit.tune(15 * kPi);
    unit.mPhaseInput = unit.in0(FreqShift::kPhase);
    // Only `FreqShift_next_kk` carries the phase input inside `mPhase`, by accumulating its
    // changes, so only there must the first value be put in. The other kernels add the whole input
    // at each sample and would count it twice.
    if (!audioPhase && !audioFrequency)
        unit.mPhase = toPhase(unit.mPhaseInput * kRadFactor);
    start<FreqShift_next_kk>(unit);
    if (audioPhase)
        byRates<FreqShift::kFrequency>(unit,
                                       [&]<class Frequency> { setCalc<FreqShift_next_audioPhase<Frequency>>(unit); });
    else if (audioFrequency)
        setCalc<FreqShift_next_ak>(unit);
}

} // namespace

void defineHilbertUnits(UnitInterfaceTable& table) {
    defineUnit<Hilbert, Hilbert_Ctor>(table, "Hilbert", Writes{2}, kOwnReach);
    defineUnit<FreqShift, FreqShift_Ctor>(table, "FreqShift", kOwnReach);
}

} // namespace zelkor::units
