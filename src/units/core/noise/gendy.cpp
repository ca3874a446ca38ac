// Dynamic stochastic synthesis: a waveform through a ring of breakpoints, whose amplitudes and durations take a step of
// a random walk each time they come round.
#include "units/core/noise/family.h"

namespace zelkor::units {
namespace {

constexpr int32_t kMostBreakpoints = 1 << 20;

/// Shapes a uniform `z` from [0, 1) into a step of about -1 to 1.
float Gendy_Distribution(int32_t type, float parameter, float z) {
    enum Type { kCauchy = 1, kLogistic, kHyperbolicSecant, kArcSine, kExponential, kParameter };
    constexpr float kHalfPi = 0x1.921fb4p0f; // rounded down
    const float a = clampBetween(parameter, 0.0001f, 1);
    const auto logOdds = [](float p) { return std::log((1 - p) / p); };

    switch (type) {
    case kCauchy: return std::tan(std::atan(10 * a) * (2 * z - 1)) * (1 / a) * 0.1f;
    case kLogistic: return logOdds((z - 0.5f) * 0.998f * a + 0.5f) / logOdds(0.499f * a + 0.5f);
    case kHyperbolicSecant: {
        const float k = a * 1.5692255f;
        return (std::log(std::tan(k * z) / std::tan(k) * 0.999f + 0.001f) * -0.1447648f) * 2 - 1;
    }
    case kArcSine: return std::sin((z - 0.5f) * std::numbers::pi_v<float> * a) / std::sin(a * kHalfPi);
    case kExponential: return std::log(1 - z * 0.999f * a) / std::log(1 - 0.999f * a) * 2 - 1;
    case kParameter: return 2 * a - 1;
    default: return 2 * z - 1;
    }
}

/// Turns a walk back at its bounds. A step of more than the whole range may still land outside, for one round.
float Gendy_Mirror(float value, float low, float high) {
    if (!(value < low || value > high))
        return value;
    if (value < low)
        value = (2 * high - low) - value;
    const float range = high - low;
    const float excess = std::fmod(value - high, 2 * range);
    return excess < range ? high - excess : excess - range;
}

struct Walk {
    float step(float z) const { return Gendy_Distribution(distribution, parameter, z); }

    int32_t distribution;
    float parameter;
    float scale;
};

/// The inputs, read before anything is written.
struct Settings {
    enum Input { kAmplitudeDistribution, kDurationDistribution, kAmplitudeParameter, kDurationParameter };

    /// The two scales, the number of breakpoints to allocate and the number in use follow one another.
    Settings(const Unit& unit, uint32_t firstScale, size_t allocated)
        : amplitude{toInt(unit.in0(kAmplitudeDistribution)), unit.in0(kAmplitudeParameter), unit.in0(firstScale)},
          duration{toInt(unit.in0(kDurationDistribution)), unit.in0(kDurationParameter), unit.in0(firstScale + 1)},
          inUse(toInt(unit.in0(firstScale + 3))),
          sampleDur(static_cast<float>(unit.mRate->sampleDur)) {
        if (inUse < 1 || inUse > allocated)
            inUse = allocated;
    }

    Walk amplitude, duration;
    size_t inUse;
    float sampleDur;
};

template <class Point>
struct Gendy : Unit {
    /// False, with the unit silenced, without memory.
    bool scatterRing(uint32_t countInput, const char* constructorName) {
        if (!mRing.allocate(*mWorld, std::clamp(toInt(in0(countInput)), 1, kMostBreakpoints))) {
            failAllocation(*this, constructorName);
            return false;
        }
        for (Point& point : mRing)
            point.scatter(randomOf(*this));
        out0() = 0;
        return true;
    }

    PoolArray<Point> mRing;
    double mPhase = 1; ///< So that the first sample begins a segment.
    float mSpeed;
    float mAmplitude, mNextAmplitude;
    size_t mIndex;
};

struct Breakpoint {
    void scatter(RGen& generator) {
        amplitude = RGen_NextSignedFloat(generator);
        duration = RGen_NextFloat(generator);
    }

    float amplitude, duration;
};

// Gendy1 and Gendy2 redraw one breakpoint at a time, and its duration picks a frequency for its segment.

enum SteppingInput { kLowFrequency = 4, kHighFrequency, kFirstScale, kAllocate = 8, kMultiplier = 10, kAddend };

struct FirstOrderBreakpoint : Breakpoint {
    static constexpr const char* kConstructorName = "Gendy1_Ctor";

    void walk(const Settings& settings, RGen& generator, float /*congruence*/) {
        amplitude += settings.amplitude.step(RGen_NextFloat(generator)) * settings.amplitude.scale;
        if (amplitude > 1 || amplitude < -1) {
            amplitude = std::fmod(amplitude < 0 ? amplitude + 4 : amplitude, 4.0f);
            if (amplitude > 1)
                amplitude = amplitude < 3 ? 2 - amplitude : amplitude - 4;
        }
        duration += settings.duration.step(RGen_NextFloat(generator)) * settings.duration.scale;
        if (duration > 1 || duration < 0)
            duration = 2 - std::fmod(duration < 0 ? duration + 2 : duration, 2.0f);
    }
};

/// The steps walk too, and the amplitude's is driven by the waveform itself.
struct SecondOrderBreakpoint : Breakpoint {
    static constexpr const char* kConstructorName = "Gendy2_Ctor";

    void scatter(RGen& generator) {
        Breakpoint::scatter(generator);
        amplitudeStep = RGen_NextSignedFloat(generator);
        durationStep = RGen_NextSignedFloat(generator);
    }

    void walk(const Settings& settings, RGen& generator, float congruence) {
        amplitudeStep =
            Gendy_Mirror(settings.amplitude.step(std::abs(std::fmod(congruence, 1.0f))) + amplitudeStep, -1, 1);
        amplitude = Gendy_Mirror(amplitudeStep * settings.amplitude.scale + amplitude, -1, 1);
        durationStep = Gendy_Mirror(settings.duration.step(RGen_NextFloat(generator)) + durationStep, -1, 1);
        duration = Gendy_Mirror(durationStep * settings.duration.scale + duration, 0, 1);
    }

    float amplitudeStep, durationStep;
};

template <class Point>
void SteppingGendy_next(Gendy<Point>& unit, int n) {
    const Settings settings(unit, kFirstScale, unit.mRing.size());
    const float low = unit.in0(kLowFrequency), high = unit.in0(kHighFrequency);
    const float multiplier = unit.in0(kMultiplier), addend = unit.in0(kAddend);
    float* out = unit.out();
    double phase = unit.mPhase;
    for (int i = 0; i < n; ++i) {
        if (phase >= 1) {
            --phase;
            unit.mIndex = (unit.mIndex + 1) % settings.inUse;
            Point& point = unit.mRing[unit.mIndex];
            point.walk(settings, randomOf(unit), multiplier * unit.mAmplitude + addend);
            unit.mSpeed =
                linearInterp(point.duration, low, high) * settings.sampleDur * static_cast<float>(settings.inUse);
            unit.mAmplitude = std::exchange(unit.mNextAmplitude, point.amplitude);
        }
        out[i] = static_cast<float>((1 - phase) * unit.mAmplitude + unit.mNextAmplitude * phase);
        phase += unit.mSpeed;
    }
    unit.mPhase = phase;
}

template <class Point>
void SteppingGendy_Ctor(Gendy<Point>& unit) {
    if (unit.scatterRing(kAllocate, Point::kConstructorName))
        setCalc<SteppingGendy_next<Point>>(unit);
}

// Gendy3 redraws the whole ring for each period of a given frequency, and the durations are shares of that period.

struct SharingBreakpoint : Breakpoint {
    void scatter(RGen& generator) {
        Breakpoint::scatter(generator);
        RGen_NextBits(generator); // seeded pieces count on a third draw
    }

    float share; ///< Of the period.
};

struct Gendy3 : Gendy<SharingBreakpoint> {
    enum Input { kFrequency = 4, kFirstScale, kAllocate = 7 };

    void beginPeriod(const Settings& settings) {
        const std::span points(mRing.data(), mInUse = settings.inUse);
        RGen& generator = randomOf(*this);
        const auto walk = [&](const Walk& by, float& value, float low) {
            value = Gendy_Mirror(by.step(RGen_NextFloat(generator)) * by.scale + value, low, 1);
        };
        float sum = 0;
        for (SharingBreakpoint& point : points) {
            if (&point != points.data())
                walk(settings.amplitude, point.amplitude, -1);
            walk(settings.duration, point.duration, 0.01f);
            sum += point.duration;
        }
        for (SharingBreakpoint& point : points)
            point.share = (1 / sum) * point.duration;

        mSegmentEnd = 0;
        aimAt(0, settings);
    }

    void beginSegment(const Settings& settings) {
        // After the last breakpoint comes silence, for longer than any period.
        mSegmentStart = std::exchange(mSegmentEnd, mSegmentEnd + (mIndex < mInUse ? mRing[mIndex].share : 2));
        mSteepness = static_cast<float>(toInt(1 / (mSegmentEnd - mSegmentStart)));
        mAmplitude = mNextAmplitude;
        aimAt(mIndex + 1, settings);
    }

    /// Takes the first breakpoint from `index` on whose share is not too small as the end of the line.
    void aimAt(size_t index, const Settings& settings) {
        for (mIndex = index; mIndex < mInUse && !(mRing[mIndex].share >= settings.sampleDur);)
            ++mIndex;
        mNextAmplitude = mIndex < mInUse ? mRing[mIndex].amplitude : 0;
    }

    size_t mInUse;
    double mSegmentStart, mSegmentEnd;
    float mSteepness; ///< A whole number, so most segments end in a small jump. That is the unit's sound.
};

void Gendy3_next(Gendy3& unit, int n) {
    const Settings settings(unit, Gendy3::kFirstScale, unit.mRing.size());
    const float frequency = unit.in0(Gendy3::kFrequency);
    float* out = unit.out();
    double phase = unit.mPhase;
    for (int i = 0; i < n; ++i) {
        if (phase >= 1) {
            --phase;
            unit.mSpeed = settings.sampleDur * frequency;
            unit.beginPeriod(settings);
        }
        if (phase >= unit.mSegmentEnd)
            unit.beginSegment(settings);
        // Only one breakpoint is passed a sample, so at high frequencies the phase can be segments past the end of
        // this line; it stops there instead of leading far beyond the breakpoints.
        const float x = std::min(static_cast<float>((phase - unit.mSegmentStart) * unit.mSteepness), 1.0f);
        out[i] = (1 - x) * unit.mAmplitude + x * unit.mNextAmplitude;
        phase += unit.mSpeed;
    }
    unit.mPhase = phase;
}

void Gendy3_Ctor(Gendy3& unit) {
    if (!unit.scatterRing(Gendy3::kAllocate, "Gendy3_Ctor"))
        return;
    unit.mRing[0].amplitude = 0;
    setCalc<Gendy3_next>(unit);
}

} // namespace

void GendyUnits_Load(UnitInterfaceTable& table) {
    constexpr SideBySide kDraws{.reach = Reach::draws};
    defineUnit<Gendy<FirstOrderBreakpoint>, SteppingGendy_Ctor<FirstOrderBreakpoint>>(table, "Gendy1", kDraws);
    defineUnit<Gendy<SecondOrderBreakpoint>, SteppingGendy_Ctor<SecondOrderBreakpoint>>(table, "Gendy2", kDraws);
    defineUnit<Gendy3, Gendy3_Ctor>(table, "Gendy3", kDraws);
}

} // namespace zelkor::units
