// Low-frequency noise on a running phase, so that a change of frequency acts at once. The phase falls from 1 to 0
// between two values; at a negative frequency it rises, and a new value is drawn each time it passes 1.
#include "units/core/noise/family.h"
#include "units/kit/lanes.h"

namespace zelkor::units {
namespace {

// A curve is read `at` a phase, or at eight phases at once with the same operations.

/// `value` in a float, or in every lane of a vector, bit for bit.
template <class Value>
[[gnu::always_inline]] inline Value splat(float value) {
    if constexpr (std::is_same_v<Value, float>)
        return value;
    else
        return value - Value{};
}

template <auto Draw>
struct Hold {
    static constexpr int kFirstDraws = 0;

    void draw(RGen& generator) { level = Draw(generator); }
    template <class Value>
    [[gnu::always_inline]] Value at(Value) const {
        return splat<Value>(level);
    }

    float level;
};

struct Linear {
    static constexpr int kFirstDraws = 1;

    void draw(RGen& generator) { previous = std::exchange(next, RGen_NextSignedFloat(generator)); }
    template <class Value>
    [[gnu::always_inline]] Value at(Value phase) const {
        return linearInterp(phase, splat<Value>(next), splat<Value>(previous));
    }

    float previous, next;
};

struct Cubic {
    static constexpr int kFirstDraws = 4;

    /// Scaled down, since the curve overshoots.
    void draw(RGen& generator) { *this = {y1, y2, y3, RGen_NextSignedFloat(generator) * 0.8f}; }
    template <class Value>
    [[gnu::always_inline]] Value at(Value phase) const {
        return cubicInterp(1 - phase, splat<Value>(y0), splat<Value>(y1), splat<Value>(y2), splat<Value>(y3));
    }

    float y0, y1, y2, y3;
};

template <class Curve>
struct LFDNoise : Unit {
    enum Input { kFrequency };

    Curve mCurve;
    float mPhase;
};

/// `curve` read at `phases[from]` up to `phases[to]`, into the same places of `out`, eight at a time.
template <class Curve>
[[gnu::always_inline]] inline void readCurve(const Curve& curve, const float* phases, int from, int to, float* out) {
    int i = from;
    for (; i + kLaneCount <= to; i += kLaneCount)
        storeLanes(out + i, curve.at(loadLanes(phases + i)));
    for (; i < to; ++i)
        out[i] = curve.at(phases[i]);
}

/// The phases of a stretch go one after another, each waiting for the one before; the curve is read at them
/// afterwards, eight at a time, up to each draw and from it, so that those reads wait for nothing.
template <class Curve, class Frequency>
void LFDNoise_next(LFDNoise<Curve>& unit, int n) {
    using Precision = std::conditional_t<std::is_same_v<Curve, Cubic> && !Frequency::kVaries, double, float>;
    const auto sampleDur = static_cast<Precision>(unit.mRate->sampleDur);
    const Frequency frequency(unit, unit.kFrequency);
    float* out = unit.out();
    Curve curve = unit.mCurve;
    float phase = unit.mPhase;
    constexpr int kStretch = 64;
    float phases[kStretch];
    for (int start = 0; start < n; start += kStretch) {
        const int length = std::min(n - start, kStretch);
        int from = 0;
        for (int i = 0; i < length; ++i) {
            phase -= static_cast<float>(sampleDur * frequency[start + i]);
            if (phase < 0) {
                if (++phase < 0)
                    phase -= std::floor(phase);
                readCurve(curve, phases, from, i, out + start);
                from = i;
                curve.draw(randomOf(unit));
            } else if (phase > 1) [[unlikely]] {
                // A negative frequency runs the phase the other way; it wraps, so the curve never leaves its values.
                phase -= std::floor(phase);
                readCurve(curve, phases, from, i, out + start);
                from = i;
                curve.draw(randomOf(unit));
            }
            phases[i] = phase;
        }
        readCurve(curve, phases, from, length, out + start);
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
