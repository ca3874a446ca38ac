// Oscillators that compute their wave straight from a phase, and so alias at high frequencies.
#include "units/core/lf/family.h"
#include "units/kit/lanes.h"

#include <array>

namespace zelkor::units {
namespace {

enum Input { kFrequency, kInitialPhase, kWidth };

// A wave has the length of its cycle in phase, the phase to start at, and `at`, which wraps a phase and gives its
// value. One that wraps as soon as the phase has moved does that in `wrap` instead. Every wave wraps both ways, so
// that a negative frequency runs it backwards.
struct Wave {
    static double startPhase(double initial) { return initial; }
    void setWidth(float) {}
    template <class Frequency>
    static void wrap(double&, float) {}
};

struct PulseWave : Wave {
    static constexpr double kCycle = 1;

    void setWidth(float width) { duty = width; }
    float at(double& phase, float width) {
        if (isWithin(phase, 0, kCycle))
            return phase < duty;
        const bool forwards = phase >= 1;
        phase = backInto(phase, 0, kCycle);
        setWidth(width);
        // However narrow the pulse or the gap, it gets one sample in each cycle that runs forwards.
        return forwards ? duty <= 0.5f : phase < duty;
    }

    float duty;
};

struct SawWave : Wave {
    static constexpr double kCycle = 2;

    static float at(double phase, float) { return static_cast<float>(phase); }
    /// At a held frequency it wraps only at the end that it is heading for.
    template <class Frequency>
    static void wrap(double& phase, float step) {
        if (phase >= 1 && (Frequency::kVaries || step >= 0))
            phase -= 2;
        else if (phase <= -1 && (Frequency::kVaries || step < 0))
            phase += 2;
        else if (!std::isnan(phase))
            return;
        // Still past an end: a step longer than the cycle, or one that is not a number.
        if (!(phase >= -1 && phase <= 1))
            phase = backInto(phase, -1, kCycle);
    }
};

struct ParabolicWave : Wave {
    static constexpr double kCycle = 4;

    static float at(double& phase, float) {
        if (!isWithin(phase, -1, kCycle))
            phase = backInto(phase, -1, kCycle);
        return phase >= 1 ? trough(phase) : crest(phase);
    }
};

struct CubicWave : Wave {
    static constexpr double kCycle = 2;

    static double startPhase(double initial) { return initial + 0.5; }
    static float at(double& phase, float) {
        if (!isWithin(phase, 0, kCycle))
            phase = backInto(phase, 0, kCycle);
        const auto u = static_cast<float>(phase < 1 ? phase : 2 - phase);
        return (6 - 4 * u) * (u * u) - 1;
    }
};

struct TriangleWave : Wave {
    static constexpr double kCycle = 4;

    static double startPhase(double initial) { return flooredModulo(initial, kCycle); }
    static float at(double phase, float) { return static_cast<float>(phase > 1 ? 2 - phase : phase); }
    template <class Frequency>
    static void wrap(double& phase, float) {
        if (!isWithin(phase, -1, kCycle))
            phase = backInto(phase, -1, kCycle);
    }
};

struct SkewedWave : Wave {
    static constexpr double kCycle = 1;

    static double startPhase(double initial) { return flooredModulo(initial, kCycle); }
    void setWidth(float width) {
        duty = clampBetween(width, 0.001f, 0.999f);
        rise = 2 / duty;
        fall = 2 / (1 - duty);
    }
    float at(double& phase, float width) {
        if (!isWithin(phase, 0, kCycle)) {
            phase = backInto(phase, 0, kCycle);
            setWidth(width);
        }
        return static_cast<float>(phase < duty ? phase * rise : (1 - phase) * fall) - 1;
    }

    float duty, rise, fall;
};

// A wave that runs in lanes also gives, for half a vector of synths' phases, `readLanes`, which does what `at` does
// and gives the values, and `wrapLanes`, which does what `wrap` does after a step. Each does the common case in the
// lanes and tells which lanes it left to the wave's own function, to be done one at a time from the phase before.
using IntHalf [[gnu::vector_size(4 * kHalfLaneCount)]] = int32_t;

[[gnu::always_inline]] inline HalfMask allLanes() { return HalfMask{} - 1; }
[[gnu::always_inline]] inline HalfMask within(DoubleHalf phase, double low, double cycle) {
    return (phase >= low) & (phase < low + cycle);
}
/// `backInto`'s first step in each lane outside [low, low + cycle); the lanes it does not bring back, which include
/// those that are not numbers, are left to `backInto` itself.
[[gnu::always_inline]] inline HalfMask stepBackInto(DoubleHalf& phase, double low, double cycle) {
    const HalfMask outside = ~within(phase, low, cycle);
    const DoubleHalf back = phase + (phase < low ? DoubleHalf{} + cycle : DoubleHalf{} - cycle);
    phase = outside ? back : phase;
    return outside & ~within(phase, low, cycle);
}
[[gnu::always_inline]] inline FloatHalf narrow(DoubleHalf phase) { return __builtin_convertvector(phase, FloatHalf); }

struct SawLanes {
    using Form = SawWave;
    static constexpr bool kWrapsAtRead = false;
    static constexpr double kLow = -1;
    /// Heading down it wraps at -1 itself, and so keeps to (-1, 1].
    static constexpr bool kBackwardsAboveLow = true;
    static void load(int, const Form&) {}
    [[gnu::always_inline]] static FloatHalf valueLanes(DoubleHalf phase) { return narrow(phase); }
    [[gnu::always_inline]] static HalfMask readLanes(DoubleHalf& phase, FloatHalf& value, int) {
        value = narrow(phase);
        return HalfMask{};
    }
    template <class Frequency>
    [[gnu::always_inline]] static HalfMask wrapLanes(DoubleHalf& phase, HalfMask forwards, HalfMask backwards) {
        const HalfMask up = (phase >= 1) & (Frequency::kVaries ? allLanes() : forwards);
        const HalfMask down = ~up & (phase <= -1) & (Frequency::kVaries ? allLanes() : backwards);
        const HalfMask moved = up | down | (phase != phase);
        phase = up ? phase - 2 : down ? phase + 2 : phase;
        return moved & ~((phase >= -1) & (phase <= 1));
    }
};

struct TriangleLanes {
    using Form = TriangleWave;
    static constexpr bool kWrapsAtRead = false;
    static constexpr double kLow = -1;
    static constexpr bool kBackwardsAboveLow = false;
    static void load(int, const Form&) {}
    [[gnu::always_inline]] static FloatHalf valueLanes(DoubleHalf phase) {
        return narrow(phase > 1 ? 2 - phase : phase);
    }
    [[gnu::always_inline]] static HalfMask readLanes(DoubleHalf& phase, FloatHalf& value, int) {
        value = valueLanes(phase);
        return HalfMask{};
    }
    template <class Frequency>
    [[gnu::always_inline]] static HalfMask wrapLanes(DoubleHalf& phase, HalfMask, HalfMask) {
        return stepBackInto(phase, -1, TriangleWave::kCycle);
    }
};

struct ParabolicLanes {
    using Form = ParabolicWave;
    static constexpr bool kWrapsAtRead = true;
    static constexpr double kLow = -1;
    static constexpr bool kBackwardsAboveLow = false;
    static void load(int, const Form&) {}
    /// The trough from where the phase as a float reaches 1, a choice among floats: a phase just below 1 that rounds
    /// to it lies within 2^-25 of it, where the crest and the trough are both 0.
    [[gnu::always_inline]] static FloatHalf valueLanes(DoubleHalf phase) {
        const FloatHalf x = narrow(phase), y = narrow(phase - 2);
        return x >= 1 ? y * y - 1 : 1 - x * x;
    }
    [[gnu::always_inline]] static HalfMask readLanes(DoubleHalf& phase, FloatHalf& value, int) {
        const HalfMask left = stepBackInto(phase, kLow, ParabolicWave::kCycle);
        value = valueLanes(phase);
        return left;
    }
    template <class Frequency>
    [[gnu::always_inline]] static HalfMask wrapLanes(DoubleHalf&, HalfMask, HalfMask) {
        return HalfMask{};
    }
};

struct CubicLanes {
    using Form = CubicWave;
    static constexpr bool kWrapsAtRead = true;
    static constexpr double kLow = 0;
    static constexpr bool kBackwardsAboveLow = false;
    static void load(int, const Form&) {}
    [[gnu::always_inline]] static FloatHalf valueLanes(DoubleHalf phase) {
        const FloatHalf u = narrow(phase < 1 ? phase : 2 - phase);
        return (6 - 4 * u) * (u * u) - 1;
    }
    [[gnu::always_inline]] static HalfMask readLanes(DoubleHalf& phase, FloatHalf& value, int) {
        const HalfMask left = stepBackInto(phase, kLow, CubicWave::kCycle);
        value = valueLanes(phase);
        return left;
    }
    template <class Frequency>
    [[gnu::always_inline]] static HalfMask wrapLanes(DoubleHalf&, HalfMask, HalfMask) {
        return HalfMask{};
    }
};

struct PulseLanes {
    using Form = PulseWave;
    static constexpr bool kWrapsAtRead = true;
    static constexpr double kLow = 0;
    static constexpr bool kBackwardsAboveLow = false;
    void load(int lane, const Form& wave) { duty[lane / kHalfLaneCount][lane % kHalfLaneCount] = wave.duty; }
    [[gnu::always_inline]] HalfMask readLanes(DoubleHalf& phase, FloatHalf& value, int which) const {
        const HalfMask inside = within(phase, 0, PulseWave::kCycle);
        const IntHalf high = __builtin_convertvector(phase < __builtin_convertvector(duty[which], DoubleHalf), IntHalf);
        value = high ? FloatHalf{} + 1 : FloatHalf{};
        return ~inside;
    }
    template <class Frequency>
    [[gnu::always_inline]] static HalfMask wrapLanes(DoubleHalf&, HalfMask, HalfMask) {
        return HalfMask{};
    }

    FloatHalf duty[2];
};

struct SkewedLanes {
    using Form = SkewedWave;
    static constexpr bool kWrapsAtRead = true;
    static constexpr double kLow = 0;
    static constexpr bool kBackwardsAboveLow = false;
    void load(int lane, const Form& wave) {
        const int which = lane / kHalfLaneCount, at = lane % kHalfLaneCount;
        duty[which][at] = wave.duty;
        rise[which][at] = wave.rise;
        fall[which][at] = wave.fall;
    }
    [[gnu::always_inline]] HalfMask readLanes(DoubleHalf& phase, FloatHalf& value, int which) const {
        const HalfMask inside = within(phase, 0, SkewedWave::kCycle);
        const auto wide = [](FloatHalf lanes) { return __builtin_convertvector(lanes, DoubleHalf); };
        const DoubleHalf slope =
            phase < wide(duty[which]) ? phase * wide(rise[which]) : (1 - phase) * wide(fall[which]);
        value = narrow(slope) - 1;
        return ~inside;
    }
    template <class Frequency>
    [[gnu::always_inline]] static HalfMask wrapLanes(DoubleHalf&, HalfMask, HalfMask) {
        return HalfMask{};
    }

    FloatHalf duty[2], rise[2], fall[2];
};

template <class Form>
struct LFOscillator : Unit {
    double mPhase;
    float mHzFactor;
    Form mWave;
};

// A held step adds to the phase without rounding where both are whole multiples of 2^-48 and every sum stays below 32
// in size: the phase of sample k is then the first plus k steps, exactly, and the phases of a block can be worked out
// side by side with the bits of one after another. A float step of 2^-25 or more is such a multiple, and a phase that
// starts as one stays one. With the steps of a block adding up to no more than 1, the phase leaves the cycle at most
// once, at the end it is heading for, where one cycle brings it back: from [low, high + 1) upwards or [low - 1, high)
// downwards for a wave brought back as it is read whose cycle is 2 or more, from within the cycle for the others.
// A saw heading down keeps to (low, high] and is brought back from low itself.

/// The lanes of each wave, which take such runs: the first of `Lanes` whose `Form` is `Form`, or void.
template <class Form, class... Lanes>
struct LanesOf {
    using Type = void;
};
template <class Form, class First, class... Rest>
struct LanesOf<Form, First, Rest...> {
    using Type =
        std::conditional_t<std::is_same_v<typename First::Form, Form>, First, typename LanesOf<Form, Rest...>::Type>;
};
template <class Form>
using ExactLanes = LanesOf<Form, SawLanes, TriangleLanes, ParabolicLanes, CubicLanes, PulseLanes, SkewedLanes>;

/// The values of a run from each phase brought into the cycle, with the number of cycles that it was brought back by
/// and that of the sample before, both counted from those of the block's first sample, which is brought back from
/// none before it. A wave whose value depends only on its phase gives `valueLanes`.
template <class Lanes>
struct RunValues {
    RunValues(const typename Lanes::Form&, float) {}
    [[gnu::always_inline]] FloatHalf operator()(DoubleHalf phase, DoubleHalf, DoubleHalf) const {
        return Lanes::valueLanes(phase);
    }
};

/// The pulse takes the width as its duty where its phase first leaves the cycle in a block (at the first sample the
/// wave has already taken it), and where it leaves it upwards gives the sample that it always gives a cycle.
template <>
struct RunValues<PulseLanes> {
    RunValues(const PulseWave& wave, float width) : before(wave.duty), after(width), turning(width <= 0.5f ? 1 : 0) {}
    [[gnu::always_inline]] FloatHalf operator()(DoubleHalf phase, DoubleHalf cycles, DoubleHalf previous) const {
        // Chosen among doubles and narrowed once, 0 and 1 exactly.
        const DoubleHalf duty = cycles != 0 ? DoubleHalf{} + after : DoubleHalf{} + before;
        const DoubleHalf high = phase < duty ? DoubleHalf{} + 1 : DoubleHalf{};
        return narrow(cycles > previous ? DoubleHalf{} + turning : high);
    }

    double before, after, turning;
};

/// The skewed saw takes the width, and its slopes, where its phase first leaves the cycle in a block.
template <>
struct RunValues<SkewedLanes> {
    RunValues(const SkewedWave& wave, float width) : before(wave) { after.setWidth(width); }
    [[gnu::always_inline]] FloatHalf operator()(DoubleHalf phase, DoubleHalf cycles, DoubleHalf) const {
        const HalfMask taken = cycles != 0;
        const auto pick = [&](float SkewedWave::*field) __attribute__((always_inline)) {
            return taken ? DoubleHalf{} + after.*field : DoubleHalf{} + before.*field;
        };
        const DoubleHalf slope =
            phase < pick(&SkewedWave::duty) ? phase * pick(&SkewedWave::rise) : (1 - phase) * pick(&SkewedWave::fall);
        return narrow(slope) - 1;
    }

    SkewedWave before, after;
};

/// How `n` samples from `phase` with a held `step` take a run of exact steps: not at all, leaving the cycle at most
/// once, or more often. A wave that is brought back only after a step starts within its cycle.
enum class ExactRun { none, once, often };
template <class Lanes>
[[gnu::always_inline]] inline ExactRun stepsExactly(double phase, float step, int n) {
    constexpr double kCycle = Lanes::Form::kCycle, kLow = Lanes::kLow, kHigh = kLow + kCycle;
    constexpr double kRounder = 0x1.8p52; // the integer nearest to a smaller number is left after adding it
    const double scaled = phase * 0x1p48; // below 2^51 in size wherever the bounds hold
    const bool whole = (scaled + kRounder) - kRounder == scaled;
    const double size = std::abs(static_cast<double>(step));
    if (!(n > 0 && size >= 0x1p-25 && whole))
        return ExactRun::none;
    const bool forwards = step > 0;
    const bool within =
        Lanes::kBackwardsAboveLow && !forwards ? phase > kLow && phase <= kHigh : phase >= kLow && phase < kHigh;
    constexpr double kAfter = Lanes::kWrapsAtRead && kCycle >= 2 ? 1 : 0; // how far past its end a phase may be
    const bool inside = !Lanes::kWrapsAtRead ? within
                        : forwards           ? phase >= kLow && phase < kHigh + kAfter
                                             : phase >= kLow - kAfter && phase < kHigh;
    if (size * n <= 1 && inside)
        return ExactRun::once;
    // Up to 6 away and 24 more in the block stays below 32. A saw longer than its cycle a step is brought back by
    // `backInto` to [low, high) in either direction.
    const bool near = Lanes::kWrapsAtRead ? std::abs(phase) <= 6 : within;
    const bool shortSteps = !Lanes::kBackwardsAboveLow || size <= kCycle;
    return size * n <= 24 && near && shortSteps ? ExactRun::often : ExactRun::none;
}

/// The number of cycles that the kernel one sample at a time has brought `phase`, a sum of exact steps, back by,
/// one cycle at a time or by `backInto`, every operation exact too: the whole number below its cycles from the low
/// end, or for a saw heading down the one below its cycles from there less 1.
template <class Lanes, class Value>
[[gnu::always_inline]] inline Value cyclesOf(Value phase, bool forwards) {
    constexpr double kLow = Lanes::kLow, kCycle = Lanes::Form::kCycle;
    constexpr double kRounder = 0x1.8p52;
    const Value cycles = (phase - kLow) * (1 / kCycle);
    const Value nearest = (cycles + kRounder) - kRounder;
    if (Lanes::kBackwardsAboveLow && !forwards)
        return nearest < cycles ? nearest : nearest - 1;
    return nearest > cycles ? nearest - 1 : nearest;
}

/// `n` samples of a run of exact steps (see `stepsExactly`), four at a time, and any last few with the kernel one
/// sample at a time from where it would have been; returns the phase that it leaves, and leaves the wave as it would.
template <class Lanes>
[[gnu::always_inline]] inline double runExactly(typename Lanes::Form& wave, double first, float held, float width,
                                                float* out, int n, ExactRun run) {
    using Form = typename Lanes::Form;
    constexpr double kCycle = Form::kCycle, kLow = Lanes::kLow, kHigh = kLow + kCycle;
    const double step = held;
    const bool forwards = held > 0;
    // A wave that takes the width where its phase leaves the cycle takes it at the first sample if it is outside.
    const double firstCycles = cyclesOf<Lanes>(first, forwards);
    if (firstCycles != 0)
        wave.setWidth(width);
    const RunValues<Lanes> values(wave, width);
    int i = 0;
    // Every sum is exact, so four steps at once are too. Leaving the cycle once, the phase does so at the end that it
    // is heading for. `read` gives each phase within the cycle and its number of cycles.
    const auto inFours = [&](auto read) __attribute__((always_inline)) {
        DoubleHalf phase = first + DoubleHalf{0, 1, 2, 3} * step, last = DoubleHalf{} - firstCycles;
        for (; i + kHalfLaneCount <= n; i += kHalfLaneCount) {
            const auto [within, cycles] = read(phase);
            const DoubleHalf since = cycles - firstCycles;
            const FloatHalf samples = values(within, since, __builtin_shufflevector(last, since, 3, 4, 5, 6));
            std::memcpy(out + i, &samples, sizeof samples);
            last = since;
            phase += kHalfLaneCount * step;
        }
    };
    const auto by = [](DoubleHalf phase, HalfMask moved, double cycles) __attribute__((always_inline)) {
        return std::pair{moved ? phase - cycles * kCycle : phase, moved ? DoubleHalf{} + cycles : DoubleHalf{}};
    };
    if (run == ExactRun::often && forwards)
        inFours([](DoubleHalf phase) __attribute__((always_inline)) {
            const DoubleHalf cycles = cyclesOf<Lanes>(phase, true);
            return std::pair{phase - cycles * kCycle, cycles};
        });
    else if (run == ExactRun::often)
        inFours([](DoubleHalf phase) __attribute__((always_inline)) {
            const DoubleHalf cycles = cyclesOf<Lanes>(phase, false);
            return std::pair{phase - cycles * kCycle, cycles};
        });
    else if (forwards)
        inFours([&](DoubleHalf phase) __attribute__((always_inline)) { return by(phase, phase >= kHigh, 1); });
    else if (Lanes::kBackwardsAboveLow)
        inFours([&](DoubleHalf phase) __attribute__((always_inline)) { return by(phase, phase <= kLow, -1); });
    else
        inFours([&](DoubleHalf phase) __attribute__((always_inline)) { return by(phase, phase < kLow, -1); });
    // The kernel one sample at a time from sample i, as it would have been there: a wave brought back as it is read
    // keeps its last step, and takes the width from where its phase has left the cycle.
    double phase = first;
    if (i > 0) {
        const double last = first + static_cast<double>(i - 1) * step;
        const double cycles = cyclesOf<Lanes>(last, forwards);
        if (cycles != firstCycles)
            wave.setWidth(width);
        if constexpr (Lanes::kWrapsAtRead) {
            phase = (last - cycles * kCycle) + step;
        } else {
            phase = last + step;
            phase -= cyclesOf<Lanes>(phase, forwards) * kCycle;
        }
    }
    for (; i < n; ++i) {
        out[i] = wave.at(phase, width);
        phase += held;
        Form::template wrap<Held>(phase, held);
    }
    return phase;
}

template <class Form, class Frequency>
void LFOscillator_next(LFOscillator<Form>& unit, int n) {
    const Frequency frequency(unit, kFrequency);
    const float width = unit.in0(kWidth);
    const float hzFactor = unit.mHzFactor;
    float* out = unit.out();
    Form wave = unit.mWave;
    double phase = unit.mPhase;
    using Exact = typename ExactLanes<Form>::Type;
    if constexpr (!Frequency::kVaries && !std::is_void_v<Exact>) {
        const float step = hzFactor * frequency[0];
        if (const ExactRun run = stepsExactly<Exact>(phase, step, n); run != ExactRun::none) {
            unit.mPhase = runExactly<Exact>(wave, phase, step, width, out, n, run);
            unit.mWave = wave;
            return;
        }
    }
    for (int i = 0; i < n; ++i) {
        const float step = hzFactor * frequency[i];
        out[i] = wave.at(phase, width);
        phase += step;
        Form::template wrap<Frequency>(phase, step);
    }
    unit.mWave = wave;
    unit.mPhase = phase;
}

/// A pulse's duty, and a skewed saw's with its slopes, are taken again as a cycle ends, where the wave's own function
/// does it: `load` then takes them into the lanes.
template <class Form>
void LFOscillator_Ctor(LFOscillator<Form>& unit) {
    unit.mHzFactor = static_cast<float>(Form::kCycle * unit.mRate->sampleDur);
    unit.mPhase = Form::startPhase(unit.in0(kInitialPhase));
    unit.mWave.setWidth(unit.in0(kWidth));
    byRates<kFrequency>(unit, [&]<class Frequency> {
        startAndRewind<LFOscillator_next<Form, Frequency>>(unit);
        // The lanes' kernel runs only with wide vectors, so the oscillator's own is compiled for them too, and the
        // engine can tell the two apart.
        setWideCalc<LFOscillator_next<Form, Frequency>>(unit);
    });
}

/// `LFOscillator_next<Form, Frequency>` of `count` synths at once, one in each lane of two vectors of doubles, sample
/// after sample: each lane's read, step and wrap with the operations of its synth's kernel, and the lanes that the
/// wave's lanes leave to it put right one at a time with the wave's own function. Every eight samples the eight lanes'
/// samples are turned round into eight samples of each synth; the frequencies at audio rate are turned round the other
/// way before them. Lanes beyond the synths repeat the last of them.
///
/// A NaN's payload, which an addition's operand order would choose, never leaves the kernel: a phase that is NaN after
/// its step is brought back into the cycle before it is read.
template <class Lanes, class Frequency>
ZELKOR_WIDE_VECTORS void oscillatorsInLanes(Unit* const* units, int count, int n) {
    using Form = Lanes::Form;
    using Record = LFOscillator<Form>;
    if constexpr (!Frequency::kVaries && std::is_same_v<typename ExactLanes<Form>::Type, Lanes>) {
        // Where every synth takes a run of exact steps, each goes alone, its samples side by side.
        ExactRun runs[kLaneCount];
        bool exactly = true;
        for (int lane = 0; lane < count; ++lane) {
            const Record& record = static_cast<const Record&>(*units[lane]);
            runs[lane] = stepsExactly<Lanes>(record.mPhase, record.mHzFactor * record.in0(kFrequency), n);
            exactly &= runs[lane] != ExactRun::none;
        }
        if (exactly) {
            for (int lane = 0; lane < count; ++lane) {
                Record& record = static_cast<Record&>(*units[lane]);
                record.mPhase =
                    runExactly<Lanes>(record.mWave, record.mPhase, record.mHzFactor * record.in0(kFrequency),
                                      record.in0(kWidth), record.out(), n, runs[lane]);
            }
            return;
        }
    }
    Record* records[kLaneCount];
    const float* frequencies[kLaneCount];
    float* out[kLaneCount];
    FloatLanes hzFactors, held;
    DoubleHalf phases[2];
    Form waves[kLaneCount];
    float widths[kLaneCount];
    Lanes lanes;
    for (int lane = 0; lane < kLaneCount; ++lane) {
        Record& record = static_cast<Record&>(*units[std::min(lane, count - 1)]);
        records[lane] = &record;
        waves[lane] = record.mWave;
        widths[lane] = record.in0(kWidth);
        lanes.load(lane, waves[lane]);
        frequencies[lane] = record.in(kFrequency);
        out[lane] = record.out();
        hzFactors[lane] = record.mHzFactor;
        held[lane] = record.in0(kFrequency);
        phases[lane / kHalfLaneCount][lane % kHalfLaneCount] = record.mPhase;
    }
    const auto half = [](auto lanes, int which) {
        return which ? __builtin_shufflevector(lanes, lanes, 4, 5, 6, 7)
                     : __builtin_shufflevector(lanes, lanes, 0, 1, 2, 3);
    };
    DoubleHalf low = phases[0], high = phases[1];
    const auto tick = [&](FloatLanes frequency) {
        const FloatLanes step = hzFactors * frequency;
        const IntLanes forwards = step >= 0, backwards = step < 0;
        FloatHalf values[2];
        DoubleHalf* halves[2] = {&low, &high};
#pragma GCC unroll 2
        for (int which = 0; which < 2; ++which) {
            DoubleHalf phase = *halves[which];
            const DoubleHalf before = phase;
            const HalfMask unread = lanes.readLanes(phase, values[which], which);
            if (anyLane(unread)) [[unlikely]] {
                for (int lane = 0; lane < kHalfLaneCount; ++lane)
                    if (unread[lane]) {
                        const int synth = which * kHalfLaneCount + lane;
                        double alone = before[lane];
                        values[which][lane] = waves[synth].at(alone, widths[synth]);
                        phase[lane] = alone;
                        lanes.load(synth, waves[synth]);
                    }
            }
            const FloatHalf steps = half(step, which);
            const DoubleHalf stepped = phase + __builtin_convertvector(steps, DoubleHalf);
            phase = stepped;
            const HalfMask unwrapped =
                Lanes::template wrapLanes<Frequency>(phase, __builtin_convertvector(half(forwards, which), HalfMask),
                                                     __builtin_convertvector(half(backwards, which), HalfMask));
            if (anyLane(unwrapped)) [[unlikely]] {
                for (int lane = 0; lane < kHalfLaneCount; ++lane)
                    if (unwrapped[lane]) {
                        double alone = stepped[lane];
                        Form::template wrap<Frequency>(alone, steps[lane]);
                        phase[lane] = alone;
                    }
            }
            *halves[which] = phase;
        }
        return __builtin_shufflevector(values[0], values[1], 0, 1, 2, 3, 4, 5, 6, 7);
    };
    FloatLanes rows[kLaneCount];
    int i = 0;
    for (; i + kLaneCount <= n; i += kLaneCount) {
        FloatLanes inputs[kLaneCount];
        if constexpr (Frequency::kVaries) {
            for (int lane = 0; lane < kLaneCount; ++lane)
                inputs[lane] = loadLanes(frequencies[lane] + i);
            transposeLanes(inputs);
        }
#pragma GCC unroll 8
        for (int k = 0; k < kLaneCount; ++k)
            rows[k] = tick(Frequency::kVaries ? inputs[k] : held);
        transposeLanes(rows);
#pragma GCC unroll 8
        for (int lane = 0; lane < kLaneCount; ++lane)
            if (lane < count)
                storeLanes(out[lane] + i, rows[lane]);
    }
    const int whole = i;
    for (; i < n; ++i) {
        FloatLanes frequency = held;
        if constexpr (Frequency::kVaries)
            for (int lane = 0; lane < kLaneCount; ++lane)
                frequency[lane] = frequencies[lane][i];
        rows[i - whole] = tick(frequency);
    }
    for (int lane = 0; lane < count; ++lane) {
        for (int j = whole; j < n; ++j)
            out[lane][j] = rows[j - whole][lane];
        records[lane]->mPhase = lane < kHalfLaneCount ? low[lane] : high[lane - kHalfLaneCount];
        records[lane]->mWave = waves[lane];
    }
}

template <class Lanes>
constexpr LaneKernel kOscillatorLanes[] = {
    {detail::wideCalc<LFOscillator_next<typename Lanes::Form, Held>>, oscillatorsInLanes<Lanes, Held>},
    {detail::wideCalc<LFOscillator_next<typename Lanes::Form, PerSample>>, oscillatorsInLanes<Lanes, PerSample>}};

/// An oscillator of the wave of `Lanes`, which runs side by side in those lanes.
template <class Lanes>
void defineOscillator(UnitInterfaceTable& table, std::string_view name) {
    using Form = typename Lanes::Form;
    SideBySide sideBySide = kOwnReach;
    sideBySide.kernels = kOscillatorLanes<Lanes>;
    defineUnit<LFOscillator<Form>, LFOscillator_Ctor<Form>>(table, name, sideBySide);
}

struct LFGauss : Unit {
    enum Input { kDuration, kWidth, kInitialPhase, kLoop, kDoneAction };

    double mPhase = -1;
};

template <class Duration, class Width>
void LFGauss_next(LFGauss& unit, int n) {
    using Real = std::conditional_t<Duration::kVaries, float, double>;
    const auto sampleRate = static_cast<Real>(unit.mRate->sampleRate);
    const Duration duration(unit, LFGauss::kDuration);
    const Width width(unit, LFGauss::kWidth);
    const double centre = unit.in0(LFGauss::kInitialPhase);
    const bool loop = unit.in0(LFGauss::kLoop) != 0;
    const int32_t action = toInt(unit.in0(LFGauss::kDoneAction));
    float* out = unit.out();
    double x = unit.mPhase - centre;
    for (int i = 0; i < n; ++i) {
        const float factor = -1 / (2 * (width[i] * width[i]));
        const auto step = static_cast<float>(2 / (duration[i] * sampleRate));
        if (x > 1 && loop)
            x -= 2;
        else if (x > 1)
            services(unit).doneAction(action, unit); // At each sample past the end, as long as it does not loop.
        out[i] = static_cast<float>(std::exp(x * x * factor));
        x += step;
    }
    unit.mPhase = centre + x;
}

void LFGauss_Ctor(LFGauss& unit) {
    if (!unit.isAudioIn(LFGauss::kDuration))
        return startAndRewind<LFGauss_next<Held, Held>>(unit);
    byRates<LFGauss::kWidth>(unit, [&]<class Width> { startAndRewind<LFGauss_next<PerSample, Width>>(unit); });
}

struct SyncSaw : Unit {
    enum Input { kSyncFrequency, kSawFrequency };

    double mSyncPhase;
    double mSawPhase;
};

/// The rest of a sample once the sync phase has stepped out of its cycle. Either way the saw starts again as far into
/// its cycle, in its own direction, as the sync phase is into its.
void syncAgain(double& sync, double& saw, float syncStep, float sawStep) {
    const bool forwards = sync >= 1;
    sync = backInto(sync, -1, 2);
    const double past = forwards ? sync + 1 : 1 - sync;
    saw = (sawStep < 0 ? 1 : -1) + past * sawStep / std::abs(syncStep);
    if (!isWithin(saw, -1, 2))
        saw = backInto(saw, -1, 2);
}

template <class SyncFrequency, class SawFrequency>
void SyncSaw_next(SyncSaw& unit, int n) {
    const SyncFrequency syncFrequency(unit, SyncSaw::kSyncFrequency);
    const SawFrequency sawFrequency(unit, SyncSaw::kSawFrequency);
    const auto hzFactor = static_cast<float>(2 * unit.mRate->sampleDur);
    float* out = unit.out();
    double sync = unit.mSyncPhase;
    double saw = unit.mSawPhase;
    for (int i = 0; i < n; ++i) {
        const float syncStep = hzFactor * syncFrequency[i];
        const float sawStep = hzFactor * sawFrequency[i];
        out[i] = static_cast<float>(saw);
        if (!isWithin(saw += sawStep, -1, 2))
            saw = backInto(saw, -1, 2);
        if (isWithin(sync += syncStep, -1, 2))
            continue;
        syncAgain(sync, saw, syncStep, sawStep);
    }
    unit.mSyncPhase = sync;
    unit.mSawPhase = saw;
}

/// `SyncSaw_next<SyncFrequency, SawFrequency>` of `count` synths at once, one in each lane of two vectors of doubles
/// for each phase, sample after sample with each synth's operations: the steps back into the cycle in the lanes, and
/// what they leave, and each sync, one lane at a time. The frequencies at audio rate are turned round eight samples at
/// a time, and so are the samples. Lanes beyond the synths repeat the last of them.
template <class SyncFrequency, class SawFrequency>
ZELKOR_WIDE_VECTORS void SyncSaw_lanes(Unit* const* units, int count, int n) {
    SyncSaw* records[kLaneCount];
    const float* syncIn[kLaneCount];
    const float* sawIn[kLaneCount];
    float* out[kLaneCount];
    FloatLanes hzFactors{}, heldSync{}, heldSaw{};
    DoubleHalf syncs[2]{}, saws[2]{};
    for (int lane = 0; lane < kLaneCount; ++lane) {
        SyncSaw& record = static_cast<SyncSaw&>(*units[std::min(lane, count - 1)]);
        records[lane] = &record;
        syncIn[lane] = record.in(SyncSaw::kSyncFrequency);
        sawIn[lane] = record.in(SyncSaw::kSawFrequency);
        out[lane] = record.out();
        hzFactors[lane] = static_cast<float>(2 * record.mRate->sampleDur);
        heldSync[lane] = record.in0(SyncSaw::kSyncFrequency);
        heldSaw[lane] = record.in0(SyncSaw::kSawFrequency);
        syncs[lane / kHalfLaneCount][lane % kHalfLaneCount] = record.mSyncPhase;
        saws[lane / kHalfLaneCount][lane % kHalfLaneCount] = record.mSawPhase;
    }
    const auto half = [](FloatLanes lanes, int which) {
        return which ? __builtin_shufflevector(lanes, lanes, 4, 5, 6, 7)
                     : __builtin_shufflevector(lanes, lanes, 0, 1, 2, 3);
    };
    const auto tick = [&](FloatLanes syncFrequency, FloatLanes sawFrequency) {
        const FloatLanes syncSteps = hzFactors * syncFrequency, sawSteps = hzFactors * sawFrequency;
        FloatHalf values[2];
        DoubleHalf steppedSaws[2];
        HalfMask unwrapped[2], synced[2];
#pragma GCC unroll 2
        for (int which = 0; which < 2; ++which) {
            values[which] = narrow(saws[which]);
            steppedSaws[which] = saws[which] + __builtin_convertvector(half(sawSteps, which), DoubleHalf);
            saws[which] = steppedSaws[which];
            unwrapped[which] = stepBackInto(saws[which], -1, 2);
            syncs[which] += __builtin_convertvector(half(syncSteps, which), DoubleHalf);
            synced[which] = ~within(syncs[which], -1, 2);
        }
        // One test for what the lanes leave, which is rare for each lane: a sync, or a saw that one step back does not
        // bring into its cycle.
        if (anyLane(unwrapped[0] | unwrapped[1] | synced[0] | synced[1])) [[unlikely]] {
            for (int lane = 0; lane < kLaneCount; ++lane) {
                const int which = lane / kHalfLaneCount, at = lane % kHalfLaneCount;
                double sync = syncs[which][at], saw = saws[which][at];
                if (unwrapped[which][at])
                    saw = backInto(steppedSaws[which][at], -1, 2);
                if (synced[which][at])
                    syncAgain(sync, saw, syncSteps[lane], sawSteps[lane]);
                syncs[which][at] = sync;
                saws[which][at] = saw;
            }
        }
        return __builtin_shufflevector(values[0], values[1], 0, 1, 2, 3, 4, 5, 6, 7);
    };
    FloatLanes rows[kLaneCount];
    int i = 0;
    for (; i + kLaneCount <= n; i += kLaneCount) {
        FloatLanes syncRows[kLaneCount], sawRows[kLaneCount];
        if constexpr (SyncFrequency::kVaries) {
            for (int lane = 0; lane < kLaneCount; ++lane)
                syncRows[lane] = loadLanes(syncIn[lane] + i);
            transposeLanes(syncRows);
        }
        if constexpr (SawFrequency::kVaries) {
            for (int lane = 0; lane < kLaneCount; ++lane)
                sawRows[lane] = loadLanes(sawIn[lane] + i);
            transposeLanes(sawRows);
        }
#pragma GCC unroll 8
        for (int k = 0; k < kLaneCount; ++k)
            rows[k] =
                tick(SyncFrequency::kVaries ? syncRows[k] : heldSync, SawFrequency::kVaries ? sawRows[k] : heldSaw);
        transposeLanes(rows);
#pragma GCC unroll 8
        for (int lane = 0; lane < kLaneCount; ++lane)
            if (lane < count)
                storeLanes(out[lane] + i, rows[lane]);
    }
    const int whole = i;
    for (; i < n; ++i) {
        FloatLanes syncFrequency = heldSync, sawFrequency = heldSaw;
        for (int lane = 0; lane < kLaneCount; ++lane) {
            if constexpr (SyncFrequency::kVaries)
                syncFrequency[lane] = syncIn[lane][i];
            if constexpr (SawFrequency::kVaries)
                sawFrequency[lane] = sawIn[lane][i];
        }
        rows[i - whole] = tick(syncFrequency, sawFrequency);
    }
    for (int lane = 0; lane < count; ++lane) {
        for (int j = whole; j < n; ++j)
            out[lane][j] = rows[j - whole][lane];
        records[lane]->mSyncPhase = syncs[lane / kHalfLaneCount][lane % kHalfLaneCount];
        records[lane]->mSawPhase = saws[lane / kHalfLaneCount][lane % kHalfLaneCount];
    }
}

template <class Sync, class Saw>
constexpr LaneKernel kSyncSawLane = {detail::wideCalc<SyncSaw_next<Sync, Saw>>, SyncSaw_lanes<Sync, Saw>};
constexpr LaneKernel kSyncSawLanes[] = {kSyncSawLane<Held, Held>, kSyncSawLane<Held, PerSample>,
                                        kSyncSawLane<PerSample, Held>, kSyncSawLane<PerSample, PerSample>};

void SyncSaw_Ctor(SyncSaw& unit) {
    byRates<SyncSaw::kSyncFrequency, SyncSaw::kSawFrequency>(unit, [&]<class Sync, class Saw> {
        start<SyncSaw_next<Sync, Saw>>(unit);
        // The lanes' kernel runs only with wide vectors, so the oscillator's own is compiled for them too.
        setWideCalc<SyncSaw_next<Sync, Saw>>(unit);
    });
}

} // namespace

void defineLFOscillators(UnitInterfaceTable& table) {
    defineOscillator<PulseLanes>(table, "LFPulse");
    defineOscillator<SawLanes>(table, "LFSaw");
    defineOscillator<ParabolicLanes>(table, "LFPar");
    defineOscillator<CubicLanes>(table, "LFCub");
    defineOscillator<TriangleLanes>(table, "LFTri");
    defineOscillator<SkewedLanes>(table, "VarSaw");
    defineUnit<LFGauss, LFGauss_Ctor>(table, "LFGauss", {.reach = Reach::own, .doneActionInput = LFGauss::kDoneAction});
    SideBySide syncSawSideBySide = kOwnReach;
    syncSawSideBySide.kernels = kSyncSawLanes;
    defineUnit<SyncSaw, SyncSaw_Ctor>(table, "SyncSaw", syncSawSideBySide);
}

} // namespace zelkor::units
