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

/// Whether a call of `n` samples from `sine` may run in lanes, where `retuned` tells that b1 is to be worked out again
/// from `frequency`. A finite frequency gives |b1| at most 2, and then each sample is at most three times the largest
/// of the two before it, so from a state this small no sample of a call overflows and none is NaN, whose payload alone
/// could tell the order of a product's operands. Any other plays alone.
bool fitsInLanes(const RecursiveSine<double>& sine, bool retuned, float frequency, int n) {
    constexpr double kLargest = 1e150; // 3^256 times it is still far below the largest double
    return (retuned ? std::isfinite(frequency) : std::abs(sine.b1) <= 2) && std::abs(sine.y1) <= kLargest &&
           std::abs(sine.y2) <= kLargest && n <= 256;
}

/// `FSinOsc_next` of `count` synths at once: the recurrence of eight synths in two vectors of four doubles, each lane
/// with its synth's operations. Lanes beyond the synths that play together repeat the last of them.
ZELKOR_WIDE_VECTORS void FSinOsc_lanes(Unit* const* units, int count, int n) {
    FSinOsc* records[kLaneCount];
    RecursiveSine<double> sines[kLaneCount];
    float frequencies[kLaneCount];
    int together = 0;
    for (int lane = 0; lane < count; ++lane) {
        FSinOsc& record = static_cast<FSinOsc&>(*units[lane]);
        const float frequency = record.in0(FSinOsc::kFrequency);
        RecursiveSine<double> sine = record.mSine;
        const bool retuned = record.mFrequency != frequency;
        if (!fitsInLanes(sine, retuned, frequency, n)) {
            record.mCalcFunc(record, n); // through the pointer: the kind's own kernel
            continue;
        }
        if (retuned)
            sine.b1 = 2 * std::cos(frequency * record.mRate->radiansPerSample);
        records[together] = &record;
        frequencies[together] = frequency;
        sines[together++] = sine;
    }
    if (together == 0)
        return;
    float* out[kLaneCount];
    DoubleHalf b1[2], y1[2], y2[2];
    for (int lane = 0; lane < kLaneCount; ++lane) {
        const int from = std::min(lane, together - 1), half = lane / kHalfLaneCount, at = lane % kHalfLaneCount;
        out[lane] = records[from]->out();
        b1[half][at] = sines[from].b1;
        y1[half][at] = sines[from].y1;
        y2[half][at] = sines[from].y2;
    }
    generateAcross(out, together, n, [&] {
        FloatHalf values[2];
#pragma GCC unroll 2
        for (int half = 0; half < 2; ++half) {
            const DoubleHalf y0 = b1[half] * y1[half] - y2[half];
            y2[half] = y1[half];
            y1[half] = y0;
            values[half] = __builtin_convertvector(y0, FloatHalf);
        }
        return __builtin_shufflevector(values[0], values[1], 0, 1, 2, 3, 4, 5, 6, 7);
    });
    for (int lane = 0; lane < together; ++lane) {
        const int half = lane / kHalfLaneCount, at = lane % kHalfLaneCount;
        records[lane]->mFrequency = frequencies[lane];
        records[lane]->mSine = {.b1 = b1[half][at], .y1 = y1[half][at], .y2 = y2[half][at]};
    }
}

constexpr LaneKernel kFSinOscLanes[] = {{detail::wideCalc<FSinOsc_next>, FSinOsc_lanes}};

void FSinOsc_Ctor(FSinOsc& unit) {
    unit.mFrequency = unit.in0(FSinOsc::kFrequency);
    const float w = radiansPerSample(unit, unit.mFrequency);
    const float phase = unit.in0(FSinOsc::kInitialPhase);
    unit.mSine = {.b1 = 2 * std::cos(w), .y1 = std::sin(phase - w), .y2 = std::sin(phase - 2 * w)};
    startAndRewind<FSinOsc_next>(unit);
    // The lanes' kernel runs only with wide vectors, so the single kernel is compiled for them too, and the engine can
    // tell the two apart.
    setWideCalc<FSinOsc_next>(unit);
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
    SideBySide sineLanes = kOwnReach;
    sineLanes.kernels = kFSinOscLanes;
    defineUnit<FSinOsc, FSinOsc_Ctor>(table, "FSinOsc", sineLanes);
    defineUnit<PSinGrain, PSinGrain_Ctor>(table, "PSinGrain");
}

} // namespace zelkor::units
