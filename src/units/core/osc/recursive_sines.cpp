// Sines without a table, from the recurrence y0 = b1 y1 - y2.
#include "units/core/osc/family.h"

namespace zelkor::units {
namespace {

float radiansPerSample(const Unit& unit, float hertz) {
    return static_cast<float>(hertz * unit.mRate->radiansPerSample);
}

struct FSinOsc : Unit {
    enum Input { kFrequency, kInitialPhase };

    RecursiveSine<double> mSine;
    float mFrequency;
};

void FSinOsc_next(FSinOsc& unit, int n) {
    const float frequency = unit.in0(FSinOsc::kFrequency);
    RecursiveSine<double> sine = unit.mSine;
    if (std::exchange(unit.mFrequency, frequency) != frequency)
        sine.b1 = 2 * std::cos(frequency * unit.mRate->radiansPerSample);
    std::generate_n(unit.out(), n, [&] { return static_cast<float>(sine.next()); });
    unit.mSine = sine;
}

void FSinOsc_Ctor(FSinOsc& unit) {
    unit.mFrequency = unit.in0(FSinOsc::kFrequency);
    const float w = radiansPerSample(unit, unit.mFrequency);
    const float phase = unit.in0(FSinOsc::kInitialPhase);
    unit.mSine = {.b1 = 2 * std::cos(w), .y1 = std::sin(phase - w), .y2 = std::sin(phase - 2 * w)};
    startAndRewind<FSinOsc_next>(unit);
}

struct PSinGrain : Unit {
    enum Input { kFrequency, kDuration, kAmplitude };

    RecursiveSine<float> mSine;
    float mLevel; ///< The envelope: a parabola, drawn from its two differences.
    float mSlope;
    float mCurve;
    int32_t mSamplesLeft;
};

void PSinGrain_next(PSinGrain& unit, int n) {
    const int sounding = std::min(n, unit.mSamplesLeft);
    const float curve = unit.mCurve;
    float* out = unit.out();
    RecursiveSine<float> sine = unit.mSine;
    float level = unit.mLevel;
    float slope = unit.mSlope;
    for (int i = 0; i < sounding; ++i, level += slope, slope += curve)
        out[i] = sine.next() * level;
    std::fill(out + sounding, out + n, 0.0f);
    unit.mSine = sine;
    unit.mLevel = level;
    unit.mSlope = slope;
    unit.mSamplesLeft -= sounding;
    if (unit.mSamplesLeft == 0)
        services(unit).nodeEnd(*unit.mParent);
}

void PSinGrain_Ctor(PSinGrain& unit) {
    const float w = radiansPerSample(unit, unit.in0(PSinGrain::kFrequency));
    const float amplitude = unit.in0(PSinGrain::kAmplitude);
    const auto length = static_cast<float>(unit.in0(PSinGrain::kDuration) * unit.mRate->sampleRate);
    const float r = 1 / length;
    unit.mCurve = -8 * (r * r);
    unit.mSlope = 4 * (r - r * r);
    unit.mSamplesLeft = std::max(toInt(length + 0.5), 0);
    unit.mSine = {.b1 = 2 * std::cos(w), .y1 = -std::sin(w) * amplitude, .y2 = -std::sin(2 * w) * amplitude};
    unit.out0() = static_cast<float>(RecursiveSine<double>{unit.mSine.b1, unit.mSine.y1, unit.mSine.y2}.next());
    setCalc<PSinGrain_next>(unit);
}

} // namespace

void defineRecursiveSines(UnitInterfaceTable& table) {
    defineUnit<FSinOsc, FSinOsc_Ctor>(table, "FSinOsc");
    defineUnit<PSinGrain, PSinGrain_Ctor>(table, "PSinGrain");
}

} // namespace zelkor::units
