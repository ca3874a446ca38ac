// VOsc and VOsc3: a position in a row of wavetable buffers fades between two neighbours.
#include "units/core/osc/family.h"
#include "units/kit/buffers.h"

#include <optional>

namespace zelkor::units {
namespace {

constexpr uint32_t kPosition = 0;

struct Morphing : Unit {
    int32_t points() const { return mTableSize / 2; }
    Phase stepAt(uint32_t input) const { return toPhase(in0(input) * hzFactor(points(), mRate->sampleDur)); }

    int32_t mTableSize; ///< In samples, for good: tables of any other size are silent.
    float mPosition;
    WarningLimit mTableWarnings;
};

/// Buffer `number` and the next. Buffers 0 and 1 stand in when there are no such neighbours; null without those too.
const SndBuf* findPair(const Unit& unit, float number) {
    const World& world = *unit.mWorld;
    const float first = static_cast<float>(toInt(number));
    const SndBuf* lower = Unit_LookupBuffer(unit, first);
    if (lower && Unit_LookupBuffer(unit, first + 1) == lower + 1)
        return lower;
    return world.mNumBuffers >= 2 ? world.mBuffers : nullptr;
}

struct TablePair {
    Wavetable lower, upper;
};

std::optional<TablePair> openPair(Morphing& unit, float number) {
    const auto fits = [&](const SndBuf& buffer) { return buffer.data && buffer.samples == unit.mTableSize; };
    const SndBuf* pair = findPair(unit, number);
    if (!pair || !acceptTableSize(unit, unit.mTableSize, unit.mTableWarnings) || unit.points() == 0 || !fits(pair[0]) ||
        !fits(pair[1]))
        return {};
    return TablePair{{pair[0].data, unit.points()}, {pair[1].data, unit.points()}};
}

/// Follows the position over one call, cut at each whole number so that every stretch fades within one pair.
/// `stretch(pair, fade, from, to)` computes the samples from `from` up to `to`, taking each one's fade in turn with
/// `fade.useThenStep()`, and moves the phases on.
template <class Record, class Stretch>
void morph(Record& unit, int n, Stretch stretch) {
    const float target = unit.in0(kPosition);
    const float last = std::exchange(unit.mPosition, target);
    float position = last;
    for (int i = 0; i < n;) {
        const std::optional<TablePair> pair = openPair(unit, Record::whole(position));
        if (!pair)
            return services(unit).clearUnitOutputs(unit, n);
        const float cut =
            target > last ? std::min(target, Record::whole(position + 1)) : std::max(target, std::ceil(position - 1));
        int length = n - i;
        if (cut != target) {
            const float share = std::floor(static_cast<float>(n) / (target - last) * (cut - position) + 0.5f);
            length = static_cast<int>(std::clamp<int64_t>(int64_t{toInt(share)} - i, 1, length));
        }
        Ramp<> fade(position - Record::whole(position), (cut - position) / static_cast<float>(length));
        stretch(*pair, fade, i, i + length);
        i += length;
        position = cut;
    }
}

/// Eight fades in a row, each taken in turn.
[[gnu::always_inline]] inline FloatLanes fadeLanes(Ramp<>& fade) {
    // A step of zero, of either sign, leaves the value as it is, which is never -0: a position less its whole part.
    if (fade.slope == 0)
        return FloatLanes{} + fade.value;
    FloatLanes fades{};
#pragma GCC unroll 8
    for (int k = 0; k < kLaneCount; ++k)
        fades[k] = fade.useThenStep();
    return fades;
}

/// A stretch for `morph` that computes eight samples at a time with `lanes(pair, fades, i)` where `kWide` tells, and
/// the rest, and all of them otherwise, one at a time with `sample(pair, fade, i)`. Both move the phases on.
template <bool kWide, class Lanes, class Sample>
auto inStretches(float* out, Lanes lanes, Sample sample) {
    return [=](const TablePair& pair, Ramp<>& fade, int from, int to) mutable {
        int i = from;
        if constexpr (kWide)
            for (; i + kLaneCount <= to; i += kLaneCount)
                storeLanes(out + i, lanes(pair, fadeLanes(fade), i));
        for (; i < to; ++i)
            out[i] = sample(pair, fade.useThenStep(), i);
    };
}

template <class Record>
void fixTableSize(Record& unit) {
    unit.mPosition = unit.in0(kPosition);
    const SndBuf* pair = findPair(unit, Record::whole(unit.mPosition));
    unit.mTableSize = pair ? pair->samples : 0;
}

struct VOsc : Morphing {
    enum Input { kFrequency = kPosition + 1, kPhase };

    static float whole(float position) { return std::floor(position); }

    Phase mPhase;
    float mPhaseInput;
};

template <class Radians, bool kWide>
void VOsc_next(VOsc& unit, int n) {
    const Radians radians(unit, VOsc::kPhase);
    const double perRadian = radFactor(unit.points());
    Phase step = unit.stepAt(VOsc::kFrequency);
    if constexpr (!Radians::kVaries)
        step += glideStep(unit, unit.mPhaseInput, radians[0], unit.points());
    Phase phase = unit.mPhase;
    // The output may be where the phase input was: each sample's input is read before it is written.
    const auto sample = [&](const TablePair& pair, float fade, int i) {
        const Phase at = Radians::kVaries ? phase + toPhase(radians[i] * perRadian) : phase;
        phase += step;
        return linearInterp(fade, pair.lower(at), pair.upper(at));
    };
    float* out = unit.out();
    if constexpr (Radians::kVaries && kWide) {
        // A stretch's phases and their points are worked out and stored first, and both tables read after. Every
        // input of a stretch is read before its first sample is written.
        morph(unit, n, [&](const TablePair& pair, Ramp<>& fade, int from, int to) {
            const auto phasesAt = [&](int k) __attribute__((always_inline)) {
                const PhaseLanes at = phaseLanes(phase, step) + toPhaseLanes(loadLanes(radians.samples + k), perRadian);
                phase += kLaneCount * step;
                return at;
            };
            // Both tables have as many points, so they share them.
            const auto read = [&](int k, PhaseLanes at, const Phase* points) __attribute__((always_inline)) {
                const FloatLanes lower = pair.lower.atPoints(points, at);
                const FloatLanes upper = pair.upper.atPoints(points, at);
                storeLanes(out + k, linearInterp(fadeLanes(fade), lower, upper));
            };
            int i = readInStretches(pair.lower, from, to, phasesAt, read);
            for (; i < to; ++i)
                out[i] = sample(pair, fade.useThenStep(), i);
        });
    } else {
        // A held phase's points come from the phase and the step, one at a time, with no store to wait for.
        const auto lanes = [&](const TablePair& pair, FloatLanes fades, int) {
            const PhaseLanes at = phaseLanes(phase, step);
            const FloatLanes lower = pair.lower.lanes(phase, step, at), upper = pair.upper.lanes(phase, step, at);
            phase += kLaneCount * step;
            return linearInterp(fades, lower, upper);
        };
        morph(unit, n, inStretches<kWide>(out, lanes, sample));
    }
    unit.mPhase = phase;
}

template <class Radians>
void startVOsc(VOsc& unit) {
    startAndRewind<VOsc_next<Radians, false>>(unit, unit.mTableWarnings);
    setWideCalc<VOsc_next<Radians, false>, VOsc_next<Radians, true>>(unit);
}

void VOsc_Ctor(VOsc& unit) {
    fixTableSize(unit);
    if (unit.isAudioIn(VOsc::kPhase))
        return startVOsc<PerSample>(unit);
    unit.mPhaseInput = unit.in0(VOsc::kPhase);
    unit.mPhase = toPhase(unit.mPhaseInput * radFactor(unit.points()));
    startVOsc<Held>(unit);
}

struct VOsc3 : Morphing {
    enum Input { kFrequency1 = kPosition + 1, kFrequency2, kFrequency3 };
    using Phases = std::array<Phase, 3>;

    static float whole(float position) { return std::trunc(position); }

    Phases mPhases;
};

template <bool kWide>
void VOsc3_next(VOsc3& unit, int n) {
    const VOsc3::Phases steps = {unit.stepAt(VOsc3::kFrequency1), unit.stepAt(VOsc3::kFrequency2),
                                 unit.stepAt(VOsc3::kFrequency3)};
    VOsc3::Phases phases = unit.mPhases;
    // Each voice's points come from its phase and step, one at a time, with no store to wait for.
    const auto voiceLanes = [&](const Wavetable& table, int k) {
        return table.lanes(phases[k], steps[k], phaseLanes(phases[k], steps[k]));
    };
    const auto chordLanes = [&](const Wavetable& table) {
        return voiceLanes(table, 0) + voiceLanes(table, 1) + voiceLanes(table, 2);
    };
    const auto lanes = [&](const TablePair& pair, FloatLanes fades, int) {
        const FloatLanes samples = linearInterp(fades, chordLanes(pair.lower), chordLanes(pair.upper));
        for (int k = 0; k < 3; ++k)
            phases[k] += kLaneCount * steps[k];
        return samples;
    };
    const auto chord = [&](const Wavetable& table) { return table(phases[0]) + table(phases[1]) + table(phases[2]); };
    const auto sample = [&](const TablePair& pair, float fade, int) {
        const float sample = linearInterp(fade, chord(pair.lower), chord(pair.upper));
        phases = {phases[0] + steps[0], phases[1] + steps[1], phases[2] + steps[2]};
        return sample;
    };
    morph(unit, n, inStretches<kWide>(unit.out(), lanes, sample));
    unit.mPhases = phases;
}

void VOsc3_Ctor(VOsc3& unit) {
    fixTableSize(unit);
    startAndRewind<VOsc3_next<false>>(unit, unit.mTableWarnings);
    setWideCalc<VOsc3_next<false>, VOsc3_next<true>>(unit);
}

} // namespace

void defineMorphingOscillators(UnitInterfaceTable& table) {
    defineUnit<VOsc, VOsc_Ctor>(table, "VOsc", kEveryOutput);
    defineUnit<VOsc3, VOsc3_Ctor>(table, "VOsc3", kEveryOutput);
}

} // namespace zelkor::units
