// Oscillators that run a phase round one table: the built-in sine, or a buffer.
#include "units/core/osc/family.h"
#include "units/kit/buffers.h"

#include <optional>

namespace zelkor::units {
namespace {

/// A table of bare samples, read without interpolation.
class PlainTable {
public:
    PlainTable(const float* samples, int32_t points) : mSamples(samples), mPoints(points) {}

    int32_t points() const { return mPoints; }
    float operator()(Phase phase) const { return mSamples[phase >> 16 & (mPoints - 1)]; }

    Phase fill(float* out, int n, Phase phase, Phase step) const { return fillSteadily(*this, out, n, phase, step); }

    /// `kLaneCount` samples in a row, for `fillSteadily`. Each point comes from the phase and the step, one at a time,
    /// with no store to wait for.
    [[gnu::always_inline]] FloatLanes lanes(Phase phase, Phase step, PhaseLanes) const {
        const auto mask = static_cast<Phase>(mPoints - 1);
        FloatLanes values;
#pragma GCC unroll 8
        for (int lane = 0; lane < kLaneCount; ++lane)
            values[lane] = mSamples[(phase + static_cast<Phase>(lane) * step) >> 16 & mask];
        return values;
    }

    [[gnu::always_inline]] PhaseLanes pointsOf(PhaseLanes phases) const {
        return phases >> 16 & static_cast<Phase>(mPoints - 1);
    }

    /// `kLaneCount` samples at the points that `points` holds, their phases' `pointsOf`.
    [[gnu::always_inline]] FloatLanes atPoints(const Phase* points, PhaseLanes) const {
        FloatLanes values;
#pragma GCC unroll 8
        for (int lane = 0; lane < kLaneCount; ++lane)
            values[lane] = mSamples[points[lane]];
        return values;
    }

private:
    const float* mSamples;
    int32_t mPoints;
};

// A source gives an oscillator its table for one call, or nothing when the call is to be silent. `kPhaseFactors`: the
// kind takes factors on its phase input (see `Folding`).
struct BuiltInSine {
    enum Input { kFrequency, kPhase };
    static constexpr bool kPhaseFactors = true;

    static int32_t points(const Unit&) { return kSineSize; }
    static std::optional<Wavetable> table(const Unit& unit) { return builtInSineWavetable(unit); }
};

template <class Table, int32_t kSamplesPerPoint>
struct BufferSource {
    enum Input { kBuffer, kFrequency, kPhase };
    static constexpr bool kPhaseFactors = false;

    const SndBuf& buffer(const Unit& unit) { return ref.get(unit, unit.in0(kBuffer)); }
    int32_t points(const Unit& unit) { return buffer(unit).samples / kSamplesPerPoint; }
    std::optional<Table> table(const Unit& unit) {
        const SndBuf& found = buffer(unit);
        if (!found.data || !acceptTableSize(unit, found.samples, warnings) || found.samples < kSamplesPerPoint)
            return {};
        return Table(found.data, found.samples / kSamplesPerPoint);
    }

    ReadBuffer ref;
    WarningLimit warnings;
};

using WavetableBuffer = BufferSource<Wavetable, 2>;
using PlainBuffer = BufferSource<PlainTable, 1>;

template <class Source>
struct Osc : Unit {
    Phase mPhase;
    float mPhaseInput; ///< As it was in the last call.
    // The step of a held frequency, kept for the frequency and table size it was worked out for. Reused, it lets a
    // call start on its table before the frequency has arrived, while the processor checks that it has not changed.
    float mHeldFrequency;
    int32_t mHeldPoints;
    Phase mHeldStep;
    [[no_unique_address]] Source mSource;
};

/// `radians(i)` is the phase input.
template <class Frequency, class Source, class Radians>
void modulate(Osc<Source>& unit, int n, auto table, Radians radians) {
    // A frequency for each sample is scaled in single precision, a held one in double.
    using Real = std::conditional_t<Frequency::kVaries, float, double>;
    const auto perHertz = static_cast<Real>(hzFactor(table.points(), unit.mRate->sampleDur));
    const auto perRadian = static_cast<float>(radFactor(table.points()));
    const Frequency frequency(unit, Source::kFrequency);
    float* out = unit.out();
    Phase phase = unit.mPhase;
    for (int i = 0; i < n; ++i) {
        const Phase step = toPhase(frequency[i] * perHertz);
        out[i] = table(phase + toPhase(radians(i) * perRadian));
        phase += step;
    }
    unit.mPhase = phase;
}

// What moves a phase, or what is added to it, at each sample: a number of phase units for the whole call, or an input
// scaled in single precision.
// `lanes<true>` may take it that `inRange` has held for the block.
struct SteadyPhase {
    static constexpr bool kVaries = false;

    Phase operator()(int) const { return value; }
    static bool inRange(int) { return true; }
    template <bool = false>
    [[gnu::always_inline]] PhaseLanes lanes(int) const {
        return PhaseLanes{} + value;
    }

    Phase value;
};

struct NoOffset {
    Phase operator()(int) const { return 0; }
    static bool inRange(int) { return true; }
    template <bool = false>
    [[gnu::always_inline]] PhaseLanes lanes(int) const {
        return PhaseLanes{};
    }
};

// What an input's samples are multiplied by as they are read, where a product folded into the unit left it that:
// nothing, a constant, or another signal's samples one by one. The product is taken in the order that the product's own
// kernel takes it, the input first.
struct NoFactor {
    [[gnu::always_inline]] float operator()(float x, int) const { return x; }
    [[gnu::always_inline]] FloatLanes lanes(FloatLanes x, int) const { return x; }
};

struct ConstantFactor {
    [[gnu::always_inline]] float operator()(float x, int) const { return x * by; }
    [[gnu::always_inline]] FloatLanes lanes(FloatLanes x, int) const { return x * by; }

    float by;
};

struct SignalFactor {
    [[gnu::always_inline]] float operator()(float x, int i) const { return x * by[i]; }
    [[gnu::always_inline]] FloatLanes lanes(FloatLanes x, int i) const {
        FloatLanes values;
        std::memcpy(&values, by + i, sizeof values);
        return x * values;
    }

    const float* by;
};

template <class Factor = NoFactor>
struct ScaledInput {
    static constexpr bool kVaries = true;

    Phase operator()(int i) const { return toPhase(of(i) * factor); }

    /// The input as read, before it is scaled.
    float of(int i) const { return by(in[i], i); }

    /// Whether every product that `lanes` makes in a block of `n` samples is a number smaller than 2^31, which its
    /// truncation alone turns into its phase step. The largest input tells: a product grows with its input's size.
    [[gnu::always_inline]] bool inRange(int n) const {
        // Sizes compare as their bits do, and a NaN's bits are larger than any number's.
        IntLanes largest{};
        for (int i = 0; i + kLaneCount <= n; i += kLaneCount) {
            const FloatLanes values = read(i);
            IntLanes bits;
            std::memcpy(&bits, &values, sizeof bits);
            bits &= INT32_MAX;
            largest = bits > largest ? bits : largest;
        }
        int32_t most = 0;
        for (int lane = 0; lane < kLaneCount; ++lane)
            most = std::max(most, largest[lane]);
        return std::abs(std::bit_cast<float>(most) * factor) < 0x1p31f;
    }

    template <bool kInRange = false>
    [[gnu::always_inline]] PhaseLanes lanes(int i) const {
        const FloatLanes values = read(i);
        if constexpr (kInRange)
            return PhaseLanes(__builtin_convertvector(values * factor, IntLanes));
        else
            return toPhaseLanes(values * factor);
    }

    [[gnu::always_inline]] FloatLanes read(int i) const {
        FloatLanes values;
        std::memcpy(&values, in + i, sizeof values);
        return by.lanes(values, i);
    }

    const float* in;
    float factor;
    [[no_unique_address]] Factor by{};
};

/// `modulate` a vector of samples at a time: the phase moves by `steps` and each sample reads it plus `offsets`.
template <bool kInRange = false, class Table, class Steps, class Offsets>
[[gnu::always_inline]] inline Phase modulateInLanes(const Table& table, float* out, int n, Phase phase, Steps steps,
                                                    Offsets offsets) {
    // A steady offset moves every phase alike, so it is added to the phase once and taken off it at the end.
    if constexpr (std::is_same_v<Offsets, SteadyPhase>)
        return modulateInLanes(table, out, n, phase + offsets.value, steps, NoOffset{}) - offsets.value;
    // A block whose inputs all convert plainly, as nearly all do, is converted without the checks of each vector.
    if constexpr (!kInRange)
        if (steps.inRange(n) && offsets.inRange(n))
            return modulateInLanes<true>(table, out, n, phase, steps, offsets);
    int i = 0;
    if (n >= kLaneCount) {
        // Every lane holds the phase of the next vector's first sample.
        PhaseLanes first = PhaseLanes{} + phase;
        // A stretch's phases and their points are worked out and stored first, and its samples read after.
        const auto phasesAt = [&](int k) __attribute__((always_inline)) {
            PhaseLanes at;
            if constexpr (Steps::kVaries) {
                const PhaseLanes each = steps.template lanes<kInRange>(k);
                const PhaseLanes sums = stepSums(each);
                at = first + (sums - each);
                first += __builtin_shufflevector(sums, sums, 7, 7, 7, 7, 7, 7, 7, 7);
            } else {
                at = first + PhaseLanes{0, 1, 2, 3, 4, 5, 6, 7} * steps.value;
                first += kLaneCount * steps.value;
            }
            return at + offsets.template lanes<kInRange>(k);
        };
        const auto read = [&](int k, PhaseLanes at, const Phase* points) __attribute__((always_inline)) {
            const FloatLanes values = table.atPoints(points, at);
            std::memcpy(out + k, &values, sizeof values);
        };
        i = readInStretches(table, i, n, phasesAt, read);
        phase = first[0];
    }
    // The output may be where an input was: each sample's inputs are read before it is written.
    for (; i < n; ++i) {
        const Phase step = steps(i);
        out[i] = table(phase + offsets(i));
        phase += step;
    }
    return phase;
}

/// The frequency input, as steps of the phase: a held one scaled in double precision, one for each sample in single.
template <class Frequency, class Source>
auto stepsOf(const Osc<Source>& unit, int32_t points) {
    const double perHertz = hzFactor(points, unit.mRate->sampleDur);
    if constexpr (Frequency::kVaries)
        return ScaledInput{unit.in(Source::kFrequency), static_cast<float>(perHertz)};
    else
        return SteadyPhase{toPhase(unit.in0(Source::kFrequency) * perHertz)};
}

/// The table that a kernel reads, where `kLanes` tells that it reads vectors of samples: for the built-in sine, its
/// first half cycle, which takes a quarter of the room of the stored wavetable and gives the same bits.
template <class Source, bool kLanes = true, class Table>
[[gnu::always_inline]] inline auto inLanes(const Table& table) {
    if constexpr (kLanes && std::is_same_v<Source, BuiltInSine>)
        return SineWavetable();
    else
        return table;
}

/// `kFactors`: the phase input may come with a factor, which a trace takes away for a block, so each call looks for it.
template <class Source, class Frequency, bool kWide, bool kFactors = false>
void Osc_next_audioPhase(Osc<Source>& unit, int n) {
    const auto table = unit.mSource.table(unit);
    if (!table)
        return services(unit).clearUnitOutputs(unit, n);
    const float* radians = unit.in(Source::kPhase);
    const auto play = [&](auto by) {
        if constexpr (kWide) { // a plain kernel would take each vector apart an element at a time
            const int32_t points = table->points();
            const ScaledInput offsets{radians, static_cast<float>(radFactor(points)), by};
            unit.mPhase = modulateInLanes(inLanes<Source>(*table), unit.out(), n, unit.mPhase,
                                          stepsOf<Frequency>(unit, points), offsets);
        } else {
            modulate<Frequency>(unit, n, *table, [=](int i) { return by(radians[i], i); });
        }
    };
    if constexpr (kFactors) {
        if (const float* signal = inputSignalFactor(unit, Source::kPhase))
            return play(SignalFactor{signal});
        if (const float* constant = inputFactor(unit, Source::kPhase))
            return play(ConstantFactor{*constant});
    }
    play(NoFactor{});
}

template <class Source, bool kWide>
void Osc_next_ak(Osc<Source>& unit, int n) {
    const auto table = unit.mSource.table(unit);
    if (!table)
        return services(unit).clearUnitOutputs(unit, n);
    const float target = unit.in0(Source::kPhase);
    const float previous = std::exchange(unit.mPhaseInput, target);
    if (target == previous) {
        if constexpr (kWide) {
            const int32_t points = table->points();
            const SteadyPhase offset{toPhase(target * static_cast<float>(radFactor(points)))};
            unit.mPhase = modulateInLanes(inLanes<Source>(*table), unit.out(), n, unit.mPhase,
                                          stepsOf<PerSample>(unit, points), offset);
            return;
        }
        return modulate<PerSample>(unit, n, *table, [=](int) { return target; });
    }
    Ramp<> ramp(unit, previous, target);
    modulate<PerSample>(unit, n, *table, [=](int) mutable { return ramp.useThenStep(); });
}

/// `table.fill` in a kernel that reads in lanes, and one sample at a time in any other.
template <bool kLanes, class Table>
Phase fillFrom(const Table& table, float* out, int n, Phase phase, Phase step) {
    if constexpr (kLanes)
        return table.fill(out, n, phase, step);
    for (int i = 0; i < n; ++i, phase += step)
        out[i] = table(phase);
    return phase;
}

template <class Source, bool kWide>
void Osc_next_kk(Osc<Source>& unit, int n) {
    const auto table = unit.mSource.table(unit);
    if (!table)
        return services(unit).clearUnitOutputs(unit, n);
    const float frequency = unit.in0(Source::kFrequency);
    const int32_t points = table->points();
    if (frequency != unit.mHeldFrequency || points != unit.mHeldPoints) [[unlikely]] {
        unit.mHeldFrequency = frequency;
        unit.mHeldPoints = points;
        unit.mHeldStep = toPhase(frequency * hzFactor(points, unit.mRate->sampleDur));
    }
    const Phase step = unit.mHeldStep + glideStep(unit, unit.mPhaseInput, unit.in0(Source::kPhase), points);
    unit.mPhase = fillFrom<kWide>(inLanes<Source, kWide>(*table), unit.out(), n, unit.mPhase, step);
}

/// A warning given for the first sample counts towards the limit. `FirstCalc` computes the first sample.
template <auto PlainCalc, auto WideCalc, class Source, auto FirstCalc = PlainCalc>
void startOsc(Osc<Source>& unit) {
    if constexpr (requires { unit.mSource.warnings; })
        startAndRewind<FirstCalc>(unit, unit.mSource.warnings);
    else
        startAndRewind<FirstCalc>(unit);
    setWideCalc<PlainCalc, WideCalc>(unit);
}

template <class Source>
void Osc_Ctor(Osc<Source>& unit) {
    unit.mPhaseInput = unit.in0(Source::kPhase);
    if (unit.isAudioIn(Source::kPhase)) {
        // A folded product has been constructed as it would be alone, and left its first sample where its reader reads
        // it: the first sample here takes no factor.
        constexpr bool kFactors = Source::kPhaseFactors;
        byRates<Source::kFrequency>(unit, [&]<class Frequency> {
            startOsc<Osc_next_audioPhase<Source, Frequency, false, kFactors>,
                     Osc_next_audioPhase<Source, Frequency, true, kFactors>, Source,
                     Osc_next_audioPhase<Source, Frequency, false>>(unit);
        });
    } else if (unit.isAudioIn(Source::kFrequency)) {
        startOsc<Osc_next_ak<Source, false>, Osc_next_ak<Source, true>>(unit);
    } else {
        unit.mHeldFrequency = std::numeric_limits<float>::quiet_NaN();
        const Phase first = unit.mPhase = toPhase(unit.mPhaseInput * radFactor(unit.mSource.points(unit)));
        setWideCalc<Osc_next_kk<Source, false>, Osc_next_kk<Source, true>>(unit);
        // A call at control rate reads one point, which the stored wavetable, that little else reads, often has to
        // fetch from far off; the built-in sine that the kernels for wide vectors read gives the same bits, and the
        // other units that read it keep it near.
        if constexpr (std::is_same_v<Source, BuiltInSine>)
            if (gUseWideVectors && unit.mBlockLength == 1)
                unit.mCalcFunc = detail::wideCalc<Osc_next_kk<Source, true>>;
        computeFirstSample(unit);
        unit.mPhase = first;
    }
}

struct COsc : Unit {
    enum Input { kBuffer, kFrequency, kBeats };

    WavetableBuffer mSource;
    Phase mUpperPhase;
    Phase mLowerPhase;
};

template <bool kWide>
void COsc_next(COsc& unit, int n) {
    const auto table = unit.mSource.table(unit);
    if (!table)
        return services(unit).clearUnitOutputs(unit, n);
    const double perHertz = hzFactor(table->points(), unit.mRate->sampleDur);
    const Phase centre = toPhase(unit.in0(COsc::kFrequency) * perHertz);
    const Phase detuning = toPhase(unit.in0(COsc::kBeats) * 0.5f * perHertz);
    float* upper = unit.spareBlock();
    float* out = unit.out();
    unit.mUpperPhase = fillFrom<kWide>(*table, upper, n, unit.mUpperPhase, centre + detuning);
    unit.mLowerPhase = fillFrom<kWide>(*table, out, n, unit.mLowerPhase, centre - detuning);
    fillBlock(out, n, [=](int i) { return upper[i] + out[i]; });
}

void COsc_Ctor(COsc& unit) {
    startAndRewind<COsc_next<false>>(unit, unit.mSource.warnings);
    setWideCalc<COsc_next<false>, COsc_next<true>>(unit);
}

struct SinOscFB : Unit {
    enum Input { kFrequency, kFeedback };

    float feedbackInput() const { return static_cast<float>(in0(kFeedback) * radFactor(kSineSize)); }

    Phase mPhase;
    float mPrevious;
    float mFeedback; ///< In phase units.
};

void SinOscFB_next(SinOscFB& unit, int n) {
    const Phase step = toPhase(unit.in0(SinOscFB::kFrequency) * hzFactor(kSineSize, unit.mRate->sampleDur));
    const float target = unit.feedbackInput();
    const Wavetable sine = builtInSineWavetable(unit);
    float* out = unit.out();
    Ramp<> feedback(unit, unit.mFeedback, target);
    Phase phase = unit.mPhase;
    float previous = unit.mPrevious;
    for (int i = 0; i < n; ++i, phase += step)
        out[i] = previous = sine(phase + toPhase(feedback.useThenStep() * previous));
    unit.mPhase = phase;
    unit.mPrevious = previous;
    unit.mFeedback = feedback.reachedOr(target);
}

/// `SinOscFB_next` of `count` synths at once, one in each lane: each sample waits on the one before it, so eight synths
/// side by side wait once for all of them. Each lane does its synth's operations in their order, and a product that is
/// NaN, which alone could tell the order of its operands, only ever becomes a phase step of 0. Lanes beyond the synths
/// repeat the last of them.
ZELKOR_WIDE_VECTORS void SinOscFB_lanes(Unit* const* units, int count, int n) {
    SinOscFB* records[kLaneCount];
    float* out[kLaneCount];
    PhaseLanes phases, steps;
    FloatLanes previous, feedback, slopes, targets;
    for (int lane = 0; lane < kLaneCount; ++lane) {
        SinOscFB& record = static_cast<SinOscFB&>(*units[std::min(lane, count - 1)]);
        records[lane] = &record;
        out[lane] = record.out();
        steps[lane] = toPhase(record.in0(SinOscFB::kFrequency) * hzFactor(kSineSize, record.mRate->sampleDur));
        targets[lane] = record.feedbackInput();
        const Ramp<> ramp(record, record.mFeedback, targets[lane]);
        feedback[lane] = ramp.value;
        slopes[lane] = ramp.slope;
        phases[lane] = record.mPhase;
        previous[lane] = record.mPrevious;
    }
    const SineWavetable sine;
    generateAcross(out, count, n, [&] {
        const PhaseLanes offsets = toPhaseLanes(feedback * previous);
        feedback += slopes;
        previous = sine.at(phases + offsets);
        phases += steps;
        return previous;
    });
    for (int lane = 0; lane < count; ++lane) {
        SinOscFB& record = *records[lane];
        record.mPhase = phases[lane];
        record.mPrevious = previous[lane];
        record.mFeedback = std::isfinite(feedback[lane]) ? feedback[lane] : targets[lane]; // as `Ramp::reachedOr`
    }
}

constexpr LaneKernel kSinOscFBLanes[] = {{detail::wideCalc<SinOscFB_next>, SinOscFB_lanes}};

void SinOscFB_Ctor(SinOscFB& unit) {
    unit.mFeedback = unit.feedbackInput();
    startAndRewind<SinOscFB_next>(unit);
    // The lanes' kernel runs only with wide vectors, so the single kernel is compiled for them too, and the engine can
    // tell the two apart.
    setWideCalc<SinOscFB_next>(unit);
}

} // namespace

bool acceptTableSize(const Unit& unit, int32_t samples, WarningLimit& warnings) {
    constexpr int32_t kMaxSamples = 1 << 17;
    const bool tooBig = samples > kMaxSamples;
    if (!tooBig && std::has_single_bit(static_cast<uint32_t>(samples)))
        return true;
    if (!warnings.admit())
        return false;
    if (tooBig)
        services(unit).print(*unit.mWorld, "Warning: wave table too big (%s)\n", unit.mUnitDef->mName);
    else
        services(unit).print(*unit.mWorld, "Warning: size of wavetable not a power of two (%s)\n",
                             unit.mUnitDef->mName);
    return false;
}

void defineTableOscillators(UnitInterfaceTable& table) {
    // Every sample is a point of the built-in sine, or lies between two of them, whatever the inputs are.
    // A product read as the sine's phase, as in phase modulation by an envelope, is folded into the sine.
    defineUnit<Osc<BuiltInSine>, Osc_Ctor<BuiltInSine>>(
        table, "SinOsc", Writes{1}, Folding{.firstFactorInput = BuiltInSine::kPhase, .neverNaN = true}, kOwnReach);
    SideBySide feedbackLanes = kOwnReach;
    feedbackLanes.kernels = kSinOscFBLanes;
    defineUnit<SinOscFB, SinOscFB_Ctor>(table, "SinOscFB", feedbackLanes);
    defineUnit<Osc<WavetableBuffer>, Osc_Ctor<WavetableBuffer>>(table, "Osc");
    defineUnit<Osc<PlainBuffer>, Osc_Ctor<PlainBuffer>>(table, "OscN");
    defineUnit<COsc, COsc_Ctor>(table, "COsc");
}

} // namespace zelkor::units
