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
/// `sample(pair, fade, i)` computes sample i, and moves the phases on.
template <class Record, class Sample>
void morph(Record& unit, int n, Sample sample) {
    const float target = unit.in0(kPosition);
    const float last = std::exchange(unit.mPosition, target);
    float* out = unit.out();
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
        for (const int end = i + length; i < end; ++i)
            out[i] = sample(*pair, fade.useThenStep(), i);
        position = cut;
    }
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

template <class Radians>
void VOsc_next(VOsc& unit, int n) {
    const Radians radians(unit, VOsc::kPhase);
    const double perRadian = radFactor(unit.points());
    Phase step = unit.stepAt(VOsc::kFrequency);
    if constexpr (!Radians::kVaries)
        step += glideStep(unit, unit.mPhaseInput, radians[0], unit.points());
    Phase phase = unit.mPhase;
    morph(unit, n, [&](const TablePair& pair, float fade, int i) {
        const Phase at = Radians::kVaries ? phase + toPhase(radians[i] * perRadian) : phase;
        phase += step;
        return linearInterp(fade, pair.lower(at), pair.upper(at));
    });
    unit.mPhase = phase;
}

void VOsc_Ctor(VOsc& unit) {
    fixTableSize(unit);
    if (unit.isAudioIn(VOsc::kPhase))
        return startAndRewind<VOsc_next<PerSample>>(unit, unit.mTableWarnings);
    unit.mPhaseInput = unit.in0(VOsc::kPhase);
    unit.mPhase = toPhase(unit.mPhaseInput * radFactor(unit.points()));
    startAndRewind<VOsc_next<Held>>(unit, unit.mTableWarnings);
}

struct VOsc3 : Morphing {
    enum Input { kFrequency1 = kPosition + 1, kFrequency2, kFrequency3 };
    using Phases = std::array<Phase, 3>;

    static float whole(float position) { return std::trunc(position); }

    Phases mPhases;
};

void VOsc3_next(VOsc3& unit, int n) {
    const VOsc3::Phases steps = {unit.stepAt(VOsc3::kFrequency1), unit.stepAt(VOsc3::kFrequency2),
                                 unit.stepAt(VOsc3::kFrequency3)};
    VOsc3::Phases phases = unit.mPhases;
    const auto chord = [&](const Wavetable& table) { return table(phases[0]) + table(phases[1]) + table(phases[2]); };
    morph(unit, n, [&](const TablePair& pair, float fade, int) {
        const float sample = linearInterp(fade, chord(pair.lower), chord(pair.upper));
        phases = {phases[0] + steps[0], phases[1] + steps[1], phases[2] + steps[2]};
        return sample;
    });
    unit.mPhases = phases;
}

void VOsc3_Ctor(VOsc3& unit) {
    fixTableSize(unit);
    startAndRewind<VOsc3_next>(unit, unit.mTableWarnings);
}

} // namespace

void defineMorphingOscillators(UnitInterfaceTable& table) {
    defineUnit<VOsc, VOsc_Ctor>(table, "VOsc", kEveryOutput);
    defineUnit<VOsc3, VOsc3_Ctor>(table, "VOsc3", kEveryOutput);
}

} // namespace zelkor::units
