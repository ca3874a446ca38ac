// Low-frequency noise on a running phase, so that a change of frequency acts at once. The phase falls from 1 to 0
// between two values; at a negative frequency it rises, and a new value is drawn each time it passes 1.
#include "units/core/noise/family.h"

namespace zelkor::units {
namespace {

template <auto Draw>
struct Hold {
    static constexpr int kFirstDraws = 0;

    void draw(RGen& generator) { level = Draw(generator); }
    float at(float) const { return level; }

    float level;
};

struct Linear {
    static constexpr int kFirstDraws = 1;

    void draw(RGen& generator) { previous = std::exchange(next, RGen_NextSignedFloat(generator)); }
    float at(float phase) const { return linearInterp(phase, next, previous); }

    float previous, next;
};

struct Cubic {
    static constexpr int kFirstDraws = 4;

    /// Scaled down, since the curve overshoots.
    void draw(RGen& generator) { *this = {y1, y2, y3, RGen_NextSignedFloat(generator) * 0.8f}; }
    float at(float phase) const { return cubicInterp(1 - phase, y0, y1, y2, y3); }

    float y0, y1, y2, y3;
};

template <class Curve>
struct LFDNoise : Unit {
    enum Input { kFrequency };

    Curve mCurve;
    float mPhase;
};

template <class Curve, class Frequency>
void LFDNoise_next(LFDNoise<Curve>& unit, int n) {
    using Precision = std::conditional_t<std::is_same_v<Curve, Cubic> && !Frequency::kVaries, double, float>;
    const auto sampleDur = static_cast<Precision>(unit.mRate->sampleDur);
    const Frequency frequency(unit, unit.kFrequency);
    float* out = unit.out();
    Curve curve = unit.mCurve;
    float phase = unit.mPhase;
    for (int i = 0; i < n; ++i) {
        phase -= static_cast<float>(sampleDur * frequency[i]);
        if (phase < 0) {
            if (++phase < 0)
                phase -= std::floor(phase);
            curve.draw(randomOf(unit));
        } else if (phase > 1) [[unlikely]] {
            // A negative frequency runs the phase the other way; it wraps, so the curve never leaves its values.
            phase -= std::floor(phase);
            curve.draw(randomOf(unit));
        }
        out[i] = curve.at(phase);
    }
    unit.mCurve = curve;
    unit.mPhase = std::isfinite(phase) ? phase : 0;
}

template <class Curve>
void LFDNoise_Ctor(LFDNoise<Curve>& unit) {
    for (int i = 0; i < Curve::kFirstDraws; ++i)
        unit.mCurve.draw(randomOf(unit));
    start<LFDNoise_next<Curve, PerSample>>(unit);
    if (!unit.isAudioIn(unit.kFrequency))
        setCalc<LFDNoise_next<Curve, Held>>(unit);
}

template <class Curve>
void defineLFDNoise(UnitInterfaceTable& table, std::string_view name, Folding folding = kNoFolding) {
    defineUnit<LFDNoise<Curve>, LFDNoise_Ctor<Curve>>(table, name, Writes{1}, folding, {.reach = Reach::draws});
}

} // namespace

void LFDNoiseUnits_Load(UnitInterfaceTable& table) {
    // A held level is 0 until the first draw and then the last draw, whatever the phase, which a NaN or an infinite
    // frequency makes NaN; a line or a curve is read at that phase.
    defineLFDNoise<Hold<RGen_NextSignedFloat>>(table, "LFDNoise0", Folding{.neverNaN = true});
    defineLFDNoise<Linear>(table, "LFDNoise1");
    defineLFDNoise<Cubic>(table, "LFDNoise3");
    defineLFDNoise<Hold<nextSign>>(table, "LFDClipNoise", Folding{.neverNaN = true});
}

} // namespace zelkor::units
