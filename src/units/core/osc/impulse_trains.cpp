// Blip, Saw and Pulse: a train of N equal harmonics, none above half the sample rate, and its leaky integrals.
//
// The sum of cos(2 k a) for k = 1 to N is (sin((2N + 1) a) / sin(a) - 1) / 2, which takes two table reads whatever N
// is. So the phase here is half that of the fundamental.
#include "units/core/osc/family.h"

#include <cstring>
#include <variant>

namespace zelkor::units {
namespace {

constexpr uint32_t kFrequency = 0;
constexpr int32_t kPeriod = kSineSize << 15;
constexpr float kLeak = 0.999f;

struct Harmonics {
    Harmonics() = default;
    explicit Harmonics(int32_t number) : count(number), scale(static_cast<float>(0.5 / number)) {}

    Phase multiplier() const { return 2 * count + 1; }

    int32_t count;
    float scale; ///< Brings the train's peaks to 1.
};

Phase stepAt(const Unit& unit, float frequency) {
    return toPhase(frequency * (hzFactor(kSineSize, unit.mRate->sampleDur) * 0.5));
}

/// How far the phase moves in a period, whichever way it runs: a step of a whole period stands still.
Phase reachOf(Phase step) {
    const Phase along = step % kPeriod;
    return std::min<Phase>(along, kPeriod - along);
}

/// Those below half the sample rate, whichever way the phase runs. Above it the phase aliases to a lower frequency, and
/// that decides.
int32_t harmonicsThatFit(const Unit& unit, float frequency) {
    const double nyquist = unit.mRate->sampleRate * 0.5;
    const double hertz = std::abs(static_cast<double>(frequency));
    if (!(hertz > nyquist))
        return std::clamp(toInt(nyquist / hertz), 1, 1 << 28);
    return std::clamp(toInt(static_cast<double>(kPeriod / 2) / reachOf(stepAt(unit, frequency))), 1, 1 << 28);
}

[[gnu::always_inline]] inline const float* entryAt(const SineTable& table, Phase phase) {
    return &table[(phase >> 16) % kSineSize];
}

/// Inlined everywhere, as the kernels for lanes put their lanes near a pole right with it one at a time.
[[gnu::always_inline]] inline float read(const SineTable& table, Phase phase) {
    const float* entry = entryAt(table, phase);
    return linearInterp(std::bit_cast<float>(onePlusFraction(phase)) - 1, entry[0], entry[1]);
}

/// The eight entries on each side of a zero, and the step that leads up to them.
constexpr Phase kPoleReach = 9 << 16;

/// Whether the cosecant table has a `kCosecantPole` on either side of the phase.
bool isNearPole(Phase phase) { return (phase + kPoleReach) % kPeriod < 2 * kPoleReach; }

/// How far the phase may move in a period for no more than one sample to come within 0.0005 of the sine's zero, where
/// the ratio of the sines is 0 / 0 and the impulse is taken to be at its top. A step of 15.3 Hz at 48 kHz.
constexpr Phase kWideTop = 85445;

/// The very top of an impulse. In a slower train several samples come that near, and the ratio is good for all but
/// the one right at the zero.
bool isPeak(Phase phase, Phase reach) {
    if (reach < kWideTop) [[unlikely]]
        return phase % kPeriod == 0;
    return isNearPole(phase) && std::abs(read(builtInSine(), phase)) < 0.0005f;
}

/// sin((2N + 1) a) / sin(a).
[[gnu::always_inline]] inline float sineRatio(Phase phase, Harmonics harmonics) {
    const float numerator = read(builtInSine(), phase * harmonics.multiplier());
    if (isNearPole(phase)) [[unlikely]]
        return numerator / read(builtInSine(), phase);
    return numerator * read(builtInCosecant(), phase);
}

[[gnu::always_inline]] inline float impulse(Phase phase, Harmonics harmonics, Phase reach) {
    return isPeak(phase, reach) ? 1 : (sineRatio(phase, harmonics) - 1) * harmonics.scale;
}

/// `phases` are the `phaseLanes` of `phase` and `step`.
[[gnu::always_inline]] inline FloatLanes readLanes(const SineTable& table, Phase phase, Phase step, PhaseLanes phases) {
    const auto [first, second] = loadPairs<1>(table.data(), kSineSize, phase, step);
    return first + (FloatLanes(onePlusFraction(phases)) - 1) * (second - first);
}

[[gnu::always_inline]] inline bool anyNearPole(PhaseLanes phases) {
    using Words [[gnu::vector_size(sizeof phases)]] = uint64_t;
    const auto near = Words((phases + kPoleReach) % kPeriod < 2 * kPoleReach);
    const Words folded = near | __builtin_shufflevector(near, near, 2, 3, 0, 1);
    return (folded[0] | folded[1]) != 0;
}

/// Writes `impulse` for `kLaneCount` samples in a row.
[[gnu::always_inline]] inline void writeImpulses(float* out, Phase phase, Phase step, Harmonics harmonics,
                                                 Phase reach) {
    const Phase multiplier = harmonics.multiplier();
    const PhaseLanes phases = phaseLanes(phase, step);
    const FloatLanes numerators = readLanes(builtInSine(), phase * multiplier, step * multiplier, phases * multiplier);
    const FloatLanes values = (numerators * readLanes(builtInCosecant(), phase, step, phases) - 1) * harmonics.scale;
    std::memcpy(out, &values, sizeof values);
    if (anyNearPole(phases)) [[unlikely]] {
        for (int lane = 0; lane < kLaneCount; ++lane, phase += step)
            if (isNearPole(phase))
                out[lane] = impulse(phase, harmonics, reach);
    }
}

/// What one call plays. A change in the number of harmonics is faded in over it.
struct Course {
    bool fades() const { return from.count != to.count; }
    float impulseAt(Phase phase, float fade) const {
        return linearInterp(fade, impulse(phase, from, reach), impulse(phase, to, reach));
    }
    /// An integrated train whose phase stands still would only pile up its value there, so it plays nothing.
    bool standsStill() const { return reach == 0; }

    Harmonics from, to;
    Phase step;
    /// How far the phase moves in a period, for `isPeak`. `Blip` takes every sample near the zero as the top.
    Phase reach = kPeriod;
    /// At a frequency that is not finite an integrated train has no wave to follow: it is silent, and lets go of what
    /// it held, so that it starts afresh.
    bool silent = false;
};

struct Train : Unit {
    Phase mPhase;
    float mFrequency; ///< That of the last call.
    /// The step at `mFrequency`. Kept, it lets a call at a held frequency start without working it out again.
    Phase mHeldStep;
    Harmonics mHarmonics;
};

void beginTrain(Train& unit, int32_t mostHarmonics = INT32_MAX) {
    unit.mFrequency = unit.in0(kFrequency);
    unit.mHeldStep = stepAt(unit, unit.mFrequency);
    unit.mHarmonics = Harmonics(std::clamp(mostHarmonics, 1, harmonicsThatFit(unit, unit.mFrequency)));
}

Course holdCourse(const Train& unit) { return {unit.mHarmonics, unit.mHarmonics, unit.mHeldStep}; }

/// `keepHigher`: a fall in frequency waits for the next call.
Course changeCourse(Train& unit, float frequency, int32_t harmonics, bool keepHigher) {
    const float last = std::exchange(unit.mFrequency, frequency);
    const Phase lastStep = std::exchange(unit.mHeldStep, stepAt(unit, frequency));
    const Harmonics from = std::exchange(unit.mHarmonics, Harmonics(harmonics));
    return {from, unit.mHarmonics, keepHigher && std::abs(last) > std::abs(frequency) ? lastStep : unit.mHeldStep};
}

/// With every harmonic that fits, and no more than one sample at the top of each impulse. Out of a frequency that is
/// not finite, which played nothing, the train starts at once with its new harmonics; and a train told to stand still
/// or to turn round does so at once, instead of going on for a call at its old frequency, which a phase that then turns
/// back would play again: the integrator would count an impulse that it passed twice.
Course fullCourse(Train& unit) {
    const float frequency = unit.in0(kFrequency);
    Course course = holdCourse(unit);
    if (frequency != unit.mFrequency) {
        const bool fromNothing = !std::isfinite(unit.mFrequency);
        const bool stopping = reachOf(stepAt(unit, frequency)) == 0;
        const bool turning = (frequency < 0) != (unit.mFrequency < 0);
        const int32_t fitting = harmonicsThatFit(unit, frequency);
        course = changeCourse(unit, frequency, fitting,
                              !fromNothing && !stopping && !turning && fitting != unit.mHarmonics.count);
        if (fromNothing || stopping)
            course.from = course.to;
    }
    course.reach = reachOf(course.step);
    course.silent = !std::isfinite(frequency);
    return course;
}

Ramp<> fadeIn(const Unit& unit) { return {unit, 0, 1}; }

/// Writes `filter(x)` for each sample x of the train. `kWide`: whether the train goes a vector of samples at a time,
/// which only the kernel for wide vectors does: the plain kernel would take each vector apart an element at a time.
template <bool kWide, class Filter>
void playTrain(Train& unit, int n, Course course, Filter filter) {
    float* out = unit.out();
    Phase phase = unit.mPhase;
    if (course.fades()) {
        Ramp<> fade = fadeIn(unit);
        int i = 0;
        if constexpr (kWide) {
            for (; i + kLaneCount <= n; i += kLaneCount, phase += kLaneCount * course.step) {
                float from[kLaneCount], to[kLaneCount];
                writeImpulses(from, phase, course.step, course.from, course.reach);
                writeImpulses(to, phase, course.step, course.to, course.reach);
                FloatLanes fades, left, reached;
                for (int lane = 0; lane < kLaneCount; ++lane)
                    fades[lane] = fade.useThenStep();
                std::memcpy(&left, from, sizeof left);
                std::memcpy(&reached, to, sizeof reached);
                const FloatLanes mixed = linearInterp(fades, left, reached);
#pragma GCC unroll 8
                for (int lane = 0; lane < kLaneCount; ++lane)
                    out[i + lane] = filter(mixed[lane]);
            }
        }
        for (; i < n; ++i, phase += course.step)
            out[i] = filter(course.impulseAt(phase, fade.useThenStep()));
    } else {
        int i = 0;
        if constexpr (kWide) {
            for (; i + kLaneCount <= n; i += kLaneCount, phase += kLaneCount * course.step) {
                float impulses[kLaneCount];
                writeImpulses(impulses, phase, course.step, course.to, course.reach);
#pragma GCC unroll 8
                for (int lane = 0; lane < kLaneCount; ++lane)
                    out[i + lane] = filter(impulses[lane]);
            }
        }
        for (; i < n; ++i, phase += course.step)
            out[i] = filter(impulse(phase, course.to, course.reach));
    }
    unit.mPhase = phase;
}

struct Blip : Train {
    enum Input { kHarmonics = kFrequency + 1 };

    int32_t mWanted; ///< The harmonics that the last call asked for.
};

Course limitedCourse(Blip& unit) {
    const float frequency = unit.in0(kFrequency);
    const int32_t wanted = toInt(unit.in0(Blip::kHarmonics));
    if (std::exchange(unit.mWanted, wanted) == wanted && frequency == unit.mFrequency)
        return holdCourse(unit);
    const int32_t fitting = harmonicsThatFit(unit, frequency);
    return changeCourse(unit, frequency, std::clamp(wanted, 1, fitting), fitting < wanted);
}

template <bool kWide>
void Blip_next(Blip& unit, int n) {
    playTrain<kWide>(unit, n, limitedCourse(unit), [](float x) { return x; });
}

void Blip_Ctor(Blip& unit) {
    unit.mWanted = toInt(unit.in0(Blip::kHarmonics));
    beginTrain(unit, unit.mWanted);
    startAndRewind<Blip_next<false>>(unit);
    setWideCalc<Blip_next<false>, Blip_next<true>>(unit);
}

struct Saw : Train {
    float mSum = -0.46f; ///< So that the wave starts out nearly centred.
};

/// What a call does once it has its course.
template <bool kWide>
void playSaw(Saw& unit, int n, const Course& course) {
    float sum = unit.mSum;
    if (course.silent)
        fillBlock(unit.out(), n, [&](int) { return sum = 0; });
    else if (course.standsStill())
        fillBlock(unit.out(), n, [&](int) { return sum *= kLeak; });
    else
        playTrain<kWide>(unit, n, course, [&](float x) { return sum = x + sum * kLeak; });
    unit.mSum = guardState(sum);
}

template <bool kWide>
void Saw_next(Saw& unit, int n) {
    playSaw<kWide>(unit, n, fullCourse(unit));
}

/// `read` in each lane, at the points and fractions that `row` holds, stored some time before: a point loaded right
/// after the store of its vector waits for the store, and the table's loads wait on it.
template <class Row>
[[gnu::always_inline]] inline FloatLanes readEachLane(const SineTable& table, const Row& row) {
    const auto [first, second] = loadPairsAtStored<1>(table.data(), row.points);
    return first + row.fractions * (second - first);
}

/// The points of the tables and the fractions between them for one sample of each lane, as `read` works them out.
struct ReadRow {
    alignas(sizeof(PhaseLanes)) Phase points[kLaneCount];
    FloatLanes fractions;
};

/// How far up a phase is moved in the words that `storeRow` takes, so that its point is at the top and wraps without
/// a mask: the same words as the phases so moved, step after step.
constexpr int kPointShift = 16 - std::countr_zero(static_cast<uint32_t>(kSineSize));

/// The reads at `raised`, phases moved up by `kPointShift`, into `row`.
[[gnu::always_inline]] inline void storeRow(ReadRow& row, PhaseLanes raised) {
    const PhaseLanes points = raised >> (32 - std::countr_zero(static_cast<uint32_t>(kSineSize)));
    std::memcpy(row.points, &points, sizeof points);
    row.fractions = fractionLanes<kPointShift>(raised);
}

/// The phases of one train of the synths that run side by side, one synth in each lane of a vector, and the phases of
/// its numerators, the multiples of them, kept as a sum of the multiples of the steps, which comes to the same words;
/// and with `kFading`, those of the harmonics that a fading lane leaves. The phases are those of the first of a
/// stretch of `kLaneCount` samples. Everything that the stretch's reads take from the phases, their points and
/// fractions, and which of its samples have a lane near a pole, is worked out at its start, so that each sample only
/// reads the tables.
template <bool kFading>
struct TrainLanes {
    [[gnu::always_inline]] void set(int lane, Phase phase, Phase step, const Course& course) {
        phases[lane] = phase;
        steps[lane] = step;
        multiples[lane] = phase * course.to.multiplier();
        multipleSteps[lane] = step * course.to.multiplier();
        if constexpr (kFading) {
            fromMultiples[lane] = phase * course.from.multiplier();
            fromMultipleSteps[lane] = step * course.from.multiplier();
        }
    }
    /// Stores the reads of the stretch's samples, and sets `nearRows`. The empty `asm` keeps the compiler from taking
    /// them out of the registers again.
    [[gnu::always_inline]] void pointAhead() {
        PhaseLanes at = phases << kPointShift, multiple = multiples << kPointShift;
        const PhaseLanes atSteps = steps << kPointShift, multipleStep = multipleSteps << kPointShift;
        [[maybe_unused]] PhaseLanes fromMultiple{}, fromMultipleStep{};
        if constexpr (kFading) {
            fromMultiple = fromMultiples << kPointShift;
            fromMultipleStep = fromMultipleSteps << kPointShift;
        }
        // Bit `kLaneCount - 1 - row` of each lane, where that sample's phase is not `isNearPole`: each row doubles
        // what the rows before gave, and adds 1 where the comparison gives -1. The phases moved up, a period is 2^31,
        // and every value compared is below it.
        constexpr Phase kReach = kPoleReach << kPointShift;
        static_assert(static_cast<uint64_t>(kPeriod) << kPointShift == uint64_t{1} << 31);
        IntLanes far{};
#pragma GCC unroll 8
        for (int row = 0; row < kLaneCount; ++row) {
            storeRow(cosecantRows[row], at);
            storeRow(multipleRows[row], multiple);
            if constexpr (kFading)
                storeRow(fromMultipleRows[row], fromMultiple);
            far = far + far - (IntLanes((at + kReach) & INT32_MAX) > static_cast<int32_t>(2 * kReach - 1));
            at += atSteps;
            multiple += multipleStep;
            if constexpr (kFading)
                fromMultiple += fromMultipleStep;
        }
        asm volatile("" : : "m"(cosecantRows), "m"(multipleRows));
        if constexpr (kFading)
            asm volatile("" : : "m"(fromMultipleRows));
        nearRows = ~foldLanes(
            far, [](IntLanes a, IntLanes b) __attribute__((always_inline)) { return a & b; });
    }
    /// Whether a lane is near a pole at the stretch's sample `row`.
    [[gnu::always_inline]] bool nearPoleAt(int row) const { return nearRows >> (kLaneCount - 1 - row) & 1; }
    /// The phase of `lane` at the stretch's sample `row`.
    [[gnu::always_inline]] Phase phaseAt(int lane, int row) const { return phases[lane] + row * steps[lane]; }
    [[gnu::always_inline]] FloatLanes cosecants(int row) const {
        return readEachLane(builtInCosecant(), cosecantRows[row]);
    }
    /// `sineRatio` in each lane, with the loads and operations that `writeImpulses` does; wrong near a pole, where
    /// `nearPoleAt` tells.
    [[gnu::always_inline]] FloatLanes ratios(int row, FloatLanes cosecants) const {
        return readEachLane(builtInSine(), multipleRows[row]) * cosecants;
    }
    /// The same for the harmonics that a fade leaves.
    [[gnu::always_inline]] FloatLanes fromRatios(int row, FloatLanes cosecants) const {
        return readEachLane(builtInSine(), fromMultipleRows[row]) * cosecants;
    }
    /// Moves the phases on by `count` steps: the same words as as many steps one after another.
    [[gnu::always_inline]] void advance(int count) {
        phases += steps * count;
        multiples += multipleSteps * count;
        if constexpr (kFading)
            fromMultiples += fromMultipleSteps * count;
    }

    PhaseLanes phases, steps, multiples, multipleSteps;
    [[no_unique_address]] std::conditional_t<kFading, PhaseLanes, std::monostate> fromMultiples, fromMultipleSteps;
    /// Bit `kLaneCount - 1 - row` set where some lane is near a pole at that sample of the stretch.
    int32_t nearRows = 0;
    /// What `pointAhead` stored, a row for each sample.
    ReadRow cosecantRows[kLaneCount], multipleRows[kLaneCount];
    [[no_unique_address]] std::conditional_t<kFading, ReadRow[kLaneCount], std::monostate> fromMultipleRows;
};

/// The fades of the lanes whose course changes its harmonics, as `fadeIn` ramps them, and the scales of the harmonics
/// that they leave; nothing where no lane fades.
template <bool kFading>
struct FadeLanes {
    void set(int, const Unit&, const Course&) {}
};

template <>
struct FadeLanes<true> {
    [[gnu::always_inline]] void set(int lane, const Unit& unit, const Course& course) {
        fading[lane] = course.fades() ? -1 : 0;
        values[lane] = 0;
        steps[lane] = fadeIn(unit).slope;
        fromScales[lane] = course.from.scale;
    }
    /// `linearInterp` of each fading lane's impulses, and `to` in any other.
    [[gnu::always_inline]] FloatLanes mix(FloatLanes from, FloatLanes to) const {
        return fading ? linearInterp(values, from, to) : to;
    }

    IntLanes fading{};
    FloatLanes values{}, steps{}, fromScales{};
};

/// The kernel for wide vectors of the leaky integrals of the trains of `count` synths at once, one synth in each lane
/// of a vector, sample after sample: each lane's train with the operations of its synth's kernel, and the leaky
/// integrals, a multiplication and an addition that wait for the sample before, which alone set the pace of a synth.
/// Every eight samples the sums are turned round into eight samples of each synth. Lanes beyond the synths that play
/// together repeat the last of them.
///
/// `Voice<kFading>` gives a kind's `Record`, the `Plan` of a call, which `plan` works out as the kind's kernel does and
/// `play` carries out alone, whether the plan `playsTogether` and whether it `fades`; `set` puts a synth in a lane,
/// `pointAhead` stores the table's reads for a stretch of a vector's worth of samples from there on, `next` gives each
/// lane's value to integrate at a sample of the stretch, reading its row of them, `advance` moves the phases on past
/// the samples played, and `keep` stores a lane's phases. `kFading` tells whether any lane's plan fades, which is
/// settled once for the call, so that a call in which none does pays nothing for those that might.
///
/// The values are finite and the sums stay so, but should a NaN come out, its lane is played again alone: which of two
/// NaNs an addition keeps depends on the order of its operands.
///
/// With `handed`, the sums go there as a block of lanes (see `UnitLanesHandFunc`) and not to the outputs, and each
/// lane stands for the synth of its record; a lane played again alone is copied into the block from its output.
template <class Voice, bool kHands = false>
[[gnu::always_inline]] inline void integrateTogether(typename Voice::Record* const* records,
                                                     const typename Voice::Plan* plans, int together, int n,
                                                     float* handed = nullptr) {
    using Record = Voice::Record;
    Voice voice;
    FloatLanes sums;
    float* out[kLaneCount];
    for (int lane = 0; lane < kLaneCount; ++lane) {
        const int from = std::min(lane, together - 1);
        voice.set(lane, *records[from], plans[from]);
        sums[lane] = records[from]->mSum;
        out[lane] = records[from]->out();
    }
    const FloatLanes leak = FloatLanes{} + kLeak;
    FloatLanes rows[kLaneCount];
    for (int start = 0; start < n; start += kLaneCount) {
        voice.pointAhead();
        const int count = std::min(kLaneCount, n - start);
        for (int row = 0; row < count; ++row) {
            sums = voice.next(plans, together, row) + sums * leak;
            if constexpr (kHands)
                storeFloatLanes(handed + (start + row) * kLaneCount, sums);
            else
                rows[row] = sums;
        }
        voice.advance(count);
        if (!kHands && count == kLaneCount) {
            transposeLanes(rows);
#pragma GCC unroll 8
            for (int lane = 0; lane < kLaneCount; ++lane)
                if (lane < together)
                    storeLanes(out[lane] + start, rows[lane]);
        }
    }
    // A NaN stays in a leaky sum to the end: the last sums tell whether one came out. Read lane by lane from a copy,
    // the sums can stay in a register in the loop.
    float last[kLaneCount];
    storeLanes(last, sums);
    const int whole = n / kLaneCount * kLaneCount;
    for (int lane = 0; lane < together; ++lane) {
        Record& record = *records[lane];
        if (std::isnan(last[lane])) {
            Voice::play(record, n, plans[lane]);
            if constexpr (kHands)
                copyToLane(handed, lane, out[lane], n);
            continue;
        }
        if constexpr (!kHands)
            for (int i = whole; i < n; ++i)
                out[lane][i] = rows[i - whole][lane];
        voice.keep(record, lane);
        record.mSum = guardState(last[lane]);
    }
}

/// Works out each synth's plan, plays alone those that do not play together, and gathers the others' records and plans
/// in the synths' order. Returns how many play together, and sets `fading` where any of them fades.
template <template <bool> class Voice>
[[gnu::always_inline]] inline int planLanes(Unit* const* units, int count, int n,
                                            typename Voice<false>::Record** records, typename Voice<false>::Plan* plans,
                                            bool& fading) {
    using Alone = Voice<false>;
    using Record = Alone::Record;
    int together = 0;
    fading = false;
    for (int lane = 0; lane < count; ++lane) {
        Record& record = static_cast<Record&>(*units[lane]);
        // Made where it is kept: a plan copied there at once would be loaded whole right after the stores of its
        // fields, and wait for them.
        const auto& plan = *::new (static_cast<void*>(&plans[together])) Alone::Plan(Alone::plan(record));
        if (!Alone::playsTogether(plan)) {
            Alone::play(record, n, plan);
            continue;
        }
        fading = fading || Alone::fades(plan);
        records[together++] = &record;
    }
    return together;
}

/// Plays the synths that `planLanes` gathered, into their outputs.
template <template <bool> class Voice>
[[gnu::always_inline]] inline void integratePlanned(typename Voice<false>::Record* const* records,
                                                    const typename Voice<false>::Plan* plans, int together, bool fading,
                                                    int n) {
    if (together < 2) {
        if (together == 1)
            Voice<false>::play(*records[0], n, plans[0]);
        return;
    }
    if (fading)
        integrateTogether<Voice<true>>(records, plans, together, n);
    else
        integrateTogether<Voice<false>>(records, plans, together, n);
}

template <template <bool> class Voice>
ZELKOR_WIDE_VECTORS void integrateInLanes(Unit* const* units, int count, int n) {
    typename Voice<false>::Plan plans[kMaxLanes];
    typename Voice<false>::Record* records[kMaxLanes];
    bool fading;
    const int together = planLanes<Voice>(units, count, n, records, plans, fading);
    integratePlanned<Voice>(records, plans, together, fading, n);
}

/// `integratePlanned` in a function of its own, so that the kernel that hands its output holds one copy of the loop.
template <template <bool> class Voice>
[[gnu::noinline]] ZELKOR_WIDE_VECTORS void integratePlannedApart(typename Voice<false>::Record* const* records,
                                                                 const typename Voice<false>::Plan* plans, int together,
                                                                 bool fading, int n) {
    integratePlanned<Voice>(records, plans, together, fading, n);
}

/// `integrateInLanes`, handing its output to the next kernel. Where every synth plays together and none fades, each
/// is in the lane of its synth and the sums go straight to `handed`; otherwise the outputs are written and then copied
/// there.
template <template <bool> class Voice>
ZELKOR_WIDE_VECTORS void integrateAndHand(Unit* const* units, int count, int n, const float*, float* handed) {
    if (!handed)
        return integrateInLanes<Voice>(units, count, n);
    typename Voice<false>::Plan plans[kMaxLanes];
    typename Voice<false>::Record* records[kMaxLanes];
    bool fading;
    const int together = planLanes<Voice>(units, count, n, records, plans, fading);
    if (together == count && !fading)
        return integrateTogether<Voice<false>, true>(records, plans, together, n, handed);
    integratePlannedApart<Voice>(records, plans, together, fading, n);
    for (int lane = 0; lane < kLaneCount; ++lane)
        copyToLane(handed, lane, units[std::min(lane, count - 1)]->out(), n);
}

/// `Saw_next<true>` in lanes: its impulses, whose lanes near a zero of the sine are put right one at a time as
/// `writeImpulses` does, and in a lane whose course fades, those of the harmonics that it leaves, mixed as
/// `Course::impulseAt` mixes them. A saw whose course stands still or is silent plays alone.
template <bool kFading>
struct SawLanes {
    using Record = Saw;
    using Plan = Course;

    static Course plan(Saw& saw) { return fullCourse(saw); }
    static bool playsTogether(const Course& course) { return !course.silent && !course.standsStill(); }
    static void play(Saw& saw, int n, const Course& course) { playSaw<true>(saw, n, course); }
    static bool fades(const Course& course) { return course.fades(); }

    [[gnu::always_inline]] void set(int lane, const Saw& saw, const Course& course) {
        train.set(lane, saw.mPhase, course.step, course);
        fade.set(lane, saw, course);
        scales[lane] = course.to.scale;
    }
    [[gnu::always_inline]] void pointAhead() { train.pointAhead(); }
    [[gnu::always_inline]] FloatLanes next(const Course* courses, int together, int row) {
        const FloatLanes cosecants = train.cosecants(row);
        FloatLanes x = (train.ratios(row, cosecants) - 1) * scales;
        if constexpr (kFading)
            x = fade.mix((train.fromRatios(row, cosecants) - 1) * fade.fromScales, x);
        if (train.nearPoleAt(row)) [[unlikely]] {
            // Put right through memory here, so that elsewhere the values stay in a register.
            float values[kLaneCount];
            storeLanes(values, x);
            for (int lane = 0; lane < kLaneCount; ++lane) {
                const Phase phase = train.phaseAt(lane, row);
                if (!isNearPole(phase))
                    continue;
                const Course& course = courses[std::min(lane, together - 1)];
                if constexpr (kFading)
                    if (course.fades()) {
                        values[lane] = course.impulseAt(phase, fade.values[lane]);
                        continue;
                    }
                values[lane] = impulse(phase, course.to, course.reach);
            }
            x = loadLanes(values);
        }
        if constexpr (kFading)
            fade.values += fade.steps;
        return x;
    }
    [[gnu::always_inline]] void advance(int count) { train.advance(count); }
    void keep(Saw& saw, int lane) const { saw.mPhase = train.phases[lane]; }

    TrainLanes<kFading> train;
    [[no_unique_address]] FadeLanes<kFading> fade;
    FloatLanes scales;
};

void Saw_Ctor(Saw& unit) {
    beginTrain(unit);
    startAndRewind<Saw_next<false>>(unit);
    setWideCalc<Saw_next<false>, Saw_next<true>>(unit);
}

/// Only the kernel for wide vectors has a twin for lanes.
constexpr LaneKernel kSawLanes[] = {
    {detail::wideCalc<Saw_next<true>>, integrateInLanes<SawLanes>, integrateAndHand<SawLanes>, false, true}};

struct Pulse : Train {
    enum Input { kWidth = kFrequency + 1 };

    int32_t mOffset; ///< The width as a phase: how far apart the two trains are.
    float mSum;
};

/// `sineRatio`, or at the very top of an impulse the ratio there.
float pulseRatio(Phase phase, Harmonics harmonics, Phase reach) {
    return isPeak(phase, reach) ? 1 / harmonics.scale + 1 : sineRatio(phase, harmonics);
}

/// What one call of a pulse plays: its trains' course, and the falling train's lead on the rising one at the first
/// sample and its step.
struct PulseCourse {
    Course course;
    Phase offset, offsetStep;
};

PulseCourse pulseCourse(Pulse& unit) {
    const Course course = fullCourse(unit);
    const int32_t target = toInt(unit.in0(Pulse::kWidth) * kPeriod);
    const int32_t last = std::exchange(unit.mOffset, target);
    return {course, static_cast<Phase>(last), toPhase((static_cast<double>(target) - last) * unit.mRate->slopeFactor)};
}

void playPulse(Pulse& unit, int n, const PulseCourse& plan) {
    const Course& course = plan.course;
    const auto integrate = [&](auto difference) {
        float* out = unit.out();
        Phase phase = unit.mPhase;
        Phase offset = plan.offset;
        float sum = unit.mSum;
        for (int i = 0; i < n; ++i, phase += course.step, offset += plan.offsetStep)
            out[i] = sum = difference(phase, phase + offset) + sum * kLeak;
        unit.mPhase = phase;
        unit.mSum = guardState(sum);
    };
    if (course.silent) {
        unit.mSum = 0;
        fillBlock(unit.out(), n, [](int) { return 0.0f; });
    } else if (course.standsStill()) {
        integrate([](Phase, Phase) { return 0.0f; });
    } else if (course.fades()) {
        integrate([=, fade = fadeIn(unit)](Phase rise, Phase fall) mutable {
            const float x = fade.useThenStep();
            return course.impulseAt(rise, x) - course.impulseAt(fall, x);
        });
    } else {
        const auto ratio = [harmonics = course.to, reach = course.reach](Phase phase) {
            return pulseRatio(phase, harmonics, reach);
        };
        integrate([=](Phase rise, Phase fall) { return (ratio(rise) - ratio(fall)) * course.to.scale; });
    }
}

void Pulse_next(Pulse& unit, int n) { playPulse(unit, n, pulseCourse(unit)); }

/// `Pulse_next` in lanes: two trains in each, the falling one its synth's offset ahead of the rising one, with its
/// offset's step added to its own; in a lane whose course fades, each train's impulses mixed as `Course::impulseAt`
/// mixes them. A pulse whose course stands still or is silent plays alone.
template <bool kFading>
struct PulseLanes {
    using Record = Pulse;
    using Plan = PulseCourse;

    static PulseCourse plan(Pulse& pulse) { return pulseCourse(pulse); }
    static bool playsTogether(const PulseCourse& plan) { return SawLanes<kFading>::playsTogether(plan.course); }
    static void play(Pulse& pulse, int n, const PulseCourse& plan) { playPulse(pulse, n, plan); }
    static bool fades(const PulseCourse& plan) { return plan.course.fades(); }

    [[gnu::always_inline]] void set(int lane, const Pulse& pulse, const PulseCourse& plan) {
        const Course& course = plan.course;
        rise.set(lane, pulse.mPhase, course.step, course);
        fall.set(lane, pulse.mPhase + plan.offset, course.step + plan.offsetStep, course);
        fade.set(lane, pulse, course);
        scales[lane] = course.to.scale;
    }
    [[gnu::always_inline]] void pointAhead() {
        rise.pointAhead();
        fall.pointAhead();
    }
    [[gnu::always_inline]] bool nearPoleAt(int row) const { return rise.nearPoleAt(row) || fall.nearPoleAt(row); }
    [[gnu::always_inline]] FloatLanes next(const PulseCourse* plans, int together, int row) {
        if constexpr (kFading)
            return nextFading(plans, together, row);
        FloatLanes rises = rise.ratios(row, rise.cosecants(row)), falls = fall.ratios(row, fall.cosecants(row));
        if (nearPoleAt(row)) [[unlikely]]
            putRightNearPoles(plans, together, row, rises, falls);
        return (rises - falls) * scales;
    }
    [[gnu::always_inline]] FloatLanes nextFading(const PulseCourse* plans, int together, int row) requires kFading {
        const FloatLanes riseCosecants = rise.cosecants(row), fallCosecants = fall.cosecants(row);
        FloatLanes rises = rise.ratios(row, riseCosecants), falls = fall.ratios(row, fallCosecants);
        const auto mixed = [&](const TrainLanes<true>& train, FloatLanes cosecants, FloatLanes ratios) {
            return linearInterp(fade.values, (train.fromRatios(row, cosecants) - 1) * fade.fromScales,
                                (ratios - 1) * scales);
        };
        const FloatLanes faded = mixed(rise, riseCosecants, rises) - mixed(fall, fallCosecants, falls);
        const bool nearPole = nearPoleAt(row);
        if (nearPole) [[unlikely]]
            putRightNearPoles(plans, together, row, rises, falls);
        FloatLanes x = (rises - falls) * scales;
        x = fade.fading ? faded : x;
        if (nearPole) [[unlikely]] {
            for (int lane = 0; lane < kLaneCount; ++lane) {
                const Course& course = plans[std::min(lane, together - 1)].course;
                const Phase up = rise.phaseAt(lane, row), down = fall.phaseAt(lane, row);
                if (course.fades() && (isNearPole(up) || isNearPole(down)))
                    x[lane] = course.impulseAt(up, fade.values[lane]) - course.impulseAt(down, fade.values[lane]);
            }
        }
        fade.values += fade.steps;
        return x;
    }
    /// `pulseRatio` in the lanes whose trains are near a pole.
    [[gnu::always_inline]] void putRightNearPoles(const PulseCourse* plans, int together, int row, FloatLanes& rises,
                                                  FloatLanes& falls) const {
        for (int lane = 0; lane < kLaneCount; ++lane) {
            const Course& course = plans[std::min(lane, together - 1)].course;
            const Phase up = rise.phaseAt(lane, row), down = fall.phaseAt(lane, row);
            if (isNearPole(up))
                rises[lane] = pulseRatio(up, course.to, course.reach);
            if (isNearPole(down))
                falls[lane] = pulseRatio(down, course.to, course.reach);
        }
    }
    [[gnu::always_inline]] void advance(int count) {
        rise.advance(count);
        fall.advance(count);
    }
    void keep(Pulse& pulse, int lane) const { pulse.mPhase = rise.phases[lane]; }

    TrainLanes<kFading> rise, fall;
    [[no_unique_address]] FadeLanes<kFading> fade;
    FloatLanes scales;
};

void Pulse_Ctor(Pulse& unit) {
    beginTrain(unit);
    unit.out0() = 0;
    setWideCalc<Pulse_next>(unit);
}

constexpr LaneKernel kPulseLanes[] = {
    {detail::wideCalc<Pulse_next>, integrateInLanes<PulseLanes>, integrateAndHand<PulseLanes>, false, true}};

} // namespace

void defineImpulseTrains(UnitInterfaceTable& table) {
    defineUnit<Blip, Blip_Ctor>(table, "Blip", kOwnReach);
    SideBySide sawSideBySide = kOwnReach;
    sawSideBySide.kernels = kSawLanes;
    defineUnit<Saw, Saw_Ctor>(table, "Saw", sawSideBySide);
    SideBySide pulseSideBySide = kOwnReach;
    pulseSideBySide.kernels = kPulseLanes;
    defineUnit<Pulse, Pulse_Ctor>(table, "Pulse", pulseSideBySide);
}

} // namespace zelkor::units
