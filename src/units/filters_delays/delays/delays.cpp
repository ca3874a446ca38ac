// The 18 delay, comb and allpass units: three kinds, three interpolations, and a line in the pool or in a buffer.
#include "units/filters_delays/delays/delay_lanes.h"
#include "units/filters_delays/delays/delay_line.h"
#include "units/filters_delays/delays/family.h"
#include "units/filters_delays/delays/ramp_steps.h"
#include "units/kit/buffers.h"
#include "units/kit/effect.h"
#include "units/kit/feedback_lanes.h"
#include "zuzarader/base/text.h"

namespace zelkor::units {
namespace {

// The kinds: what goes into the line and what comes out, for an input sample and the sample read from the line. One
// that feeds back keeps only finite samples: a NaN or an infinity in its line would go round for ever, and it would
// never sound again however clean its input became.

using units::finiteOrZero;
[[gnu::always_inline]] inline FourLanes::Float finiteOrZero(FourLanes::Float lanes) {
    FourLanes::Int bits;
    std::memcpy(&bits, &lanes, sizeof bits);
    return (bits & 0x7fffffff) < 0x7f800000 ? lanes : 0.0f;
}

template <class Value>
struct Step {
    Value stored;
    Value output;
};

// Each takes a float, or a vector of floats for samples side by side.

struct Delay {
    template <class Value>
    static Step<Value> step(Value in, Value delayed, Value) {
        return {in, delayed};
    }
};

struct Comb {
    template <class Value>
    static Step<Value> step(Value in, Value delayed, Value feedback) {
        return {finiteOrZero(delayed * feedback + in), delayed};
    }
};

struct Allpass {
    template <class Value>
    static Step<Value> step(Value in, Value delayed, Value feedback) {
        const Value stored = finiteOrZero(delayed * feedback + in);
        return {stored, delayed - stored * feedback};
    }
};

template <class Kind>
constexpr bool kFeedsBack = !std::is_same_v<Kind, Delay>;

// The owners of a line. `findLine` is asked in every block.

struct DelayUnit : Unit {
    enum Input { kDelayTime = 2, kDecayTime };

    DelayLine mLine;
    // As they were in the last block, unless the delay time is audio rate.
    float mDelayTime;
    float mDecayTime;
    float mDelaySamples;
    float mFeedback;
};

struct RtDelayUnit : DelayUnit {
    enum Input { kSignal, kMaxDelayTime };

    static bool findLine() { return true; }

    PoolArray<float> mMemory;
};

/// Its line is as much of the buffer as makes a power of two, whatever the channels.
struct BufferDelayUnit : DelayUnit {
    enum Input { kBuffer, kSignal };

    bool findLine() {
        const SndBuf& buffer = mBuffer.get(*this, in0(kBuffer));
        mLine.data = buffer.data;
        if (buffer.data && mLine.fillLength != static_cast<uint32_t>(buffer.samples)) {
            mLine.fillLength = buffer.samples;
            mLine.mask = buffer.mask;
            mLine.longest = static_cast<float>(buffer.mask + 1) - 1;
            mDelaySamples = mLine.samplesFor(mDelayTime);
        }
        return buffer.data != nullptr;
    }

    WriteBuffer mBuffer;
};

template <class Kind, Interpolation kInterpolation>
class Kernel {
public:
    /// With a delay time for each sample. `kWide`: `kLaneCount` samples at a time, which only a kernel for wide vectors
    /// should take; a plain kernel would take the vectors apart an element at a time, and goes four at a time.
    template <bool kWide>
    static void modulated(DelayUnit& unit, const float* in, int n) {
        const float* time = unit.in(DelayUnit::kDelayTime);
        const float decay = kFeedsBack<Kind> ? unit.in0(DelayUnit::kDecayTime) : 0;
        if constexpr (kFeedsBack<Kind>)
            askForLine(unit.mLine, unit.mLine.samplesFor(time[0]), n);
        if constexpr (!kWide)
            return plainModulated(unit, in, n, time, decay);
        DelayLine line = unit.mLine;
        float* out = unit.out();
        if constexpr (!kFeedsBack<Kind>) {
            inLanes(line, in, out, n, TimesIn(line, time), Same{0});
        } else {
            for (int start = 0; start < n; start += kStretch) {
                // The coefficients of a stretch first: their exponentials do not wait for one another. The delays in
                // samples beside them, and what `inRow` needs to know of them.
                const int count = std::min(kStretch, n - start);
                float feedbacks[kStretch];
                float samples[kStretch];
                // A delay that moves slowly keeps its exponents near the first's, whose exponential then serves
                // them all.
                const NearExponent near(time[start], decay);
                const TimesIn times(line, time + start);
                RowBounds bounds;
                const auto eachVector = [&](auto feedbackOf) __attribute__((always_inline)) {
                    int k = 0;
                    for (; k + kLaneCount <= count; k += kLaneCount) {
                        const FloatLanes delays = loadLanes(time + start + k);
                        storeLanes(feedbacks + k, feedbackOf(delays));
                        const FloatLanes inSamples = times.lanes(k);
                        storeLanes(samples + k, inSamples);
                        bounds.take(inSamples);
                    }
                    return k;
                };
                const auto nearOrNot = [&](FloatLanes delays) __attribute__((always_inline)) {
                    return decay == 0 ? feedbackCoefficientLanes(delays, decay)
                                      : feedbackCoefficientLanesNear(delays, decay, near);
                };
                int k;
                if (decay != 0 && near.clear) [[likely]] {
                    // The checks of the whole stretch at once.
                    NearStretch stretch(near);
                    k = eachVector([&](FloatLanes delays)
                                       __attribute__((always_inline)) { return stretch.take(delays); });
                    if (!stretch.allCertain()) [[unlikely]] {
                        for (int j = 0; j < k; j += kLaneCount)
                            storeLanes(feedbacks + j, nearOrNot(loadLanes(time + start + j)));
                    }
                } else {
                    k = eachVector(nearOrNot);
                }
                for (; k < count; ++k) {
                    feedbacks[k] = feedbackCoefficient(time[start + k], decay);
                    samples[k] = times(k);
                }
                if (!line.filling && bounds.fitInRow(line)) [[likely]]
                    inRowWithin<kLaneCount>(bounds.reach(), line, in + start, out + start, count, Given{samples},
                                            Given{feedbacks});
                else
                    inLanes(line, in + start, out + start, count, Given{samples}, Given{feedbacks});
            }
        }
        unit.mLine.advanceTo(line.position);
    }

    /// With one for each block. `kWide` in the kernel for wide vectors, whose glides are compiled for them too.
    template <bool kWide>
    static void held(DelayUnit& unit, const float* in, int n) {
        const float time = unit.in0(DelayUnit::kDelayTime);
        const float decay = kFeedsBack<Kind> ? unit.in0(DelayUnit::kDecayTime) : 0;
        if (time == unit.mDelayTime && decay == unit.mDecayTime) [[likely]]
            return steady(unit, in, n);
        if constexpr (kWide)
            wideGlide(unit, in, n, time, decay);
        else
            plainGlide(unit, in, n, time, decay);
    }

    /// `held<true>` of the units of synths that run side by side, one unit of each, all with a line of their own and
    /// blocks of `n`. Those whose times hold play as alone. The ramps of those that glide, their targets and whether
    /// they step evenly and lie in a row, as `glide` asks of its first stretch, are worked out in the lanes of vectors,
    /// a unit in each; then each unit for which all of that holds plays its block in a row, and any other as alone.
    [[gnu::always_inline]] static void heldInLanes(Unit* const* units, int count, int n) {
        // Played as the runner would play them alone.
        for (int k = 0; k < count; ++k) {
            if (units[k]->mBlockLength != n || n <= 0) [[unlikely]] {
                for (int j = 0; j < count; ++j)
                    units[j]->mCalcFunc(*units[j], n);
                return;
            }
        }
        // Gathered lane by lane: those beyond the units that glide hold what the first does.
        alignas(sizeof(FloatLanes)) float times[kLaneCount]{}, decays[kLaneCount]{}, delays[kLaneCount]{},
            feedbacks[kLaneCount]{}, rates[kLaneCount]{}, shortest[kLaneCount]{}, longest[kLaneCount]{},
            slopeFactors[kLaneCount]{};
        alignas(sizeof(DoubleHalf)) double lengths[kLaneCount]{};
        // An array, not a vector, which the compiler would load, blend and store again for each unit.
        alignas(sizeof(IntLanes)) int32_t filling[kLaneCount]{};
        RtDelayUnit* gliding[kLaneCount]{};
        int glides = 0;
        for (int k = 0; k < count; ++k) {
            auto& unit = static_cast<RtDelayUnit&>(*units[k]);
            const float time = unit.in0(DelayUnit::kDelayTime);
            const float decay = kFeedsBack<Kind> ? unit.in0(DelayUnit::kDecayTime) : 0;
            if (time == unit.mDelayTime && decay == unit.mDecayTime) [[likely]] {
                steady(unit, unit.in(RtDelayUnit::kSignal), n);
                continue;
            }
            // Without interpolation, a decay that changes alone glides its own way.
            if (n > kStretch ||
                (kFeedsBack<Kind> && kInterpolation == Interpolation::none && time == unit.mDelayTime)) {
                wideGlide(unit, unit.in(RtDelayUnit::kSignal), n, time, decay);
                continue;
            }
            askForLine(unit.mLine, unit.mDelaySamples, n);
            const DelayLine& line = unit.mLine;
            times[glides] = time;
            decays[glides] = decay;
            delays[glides] = unit.mDelaySamples;
            feedbacks[glides] = unit.mFeedback;
            rates[glides] = line.sampleRate;
            shortest[glides] = line.shortest;
            longest[glides] = line.longest;
            slopeFactors[glides] = static_cast<float>(unit.mRate->slopeFactor);
            lengths[glides] = static_cast<double>(line.mask) + 1 - 9;
            filling[glides] = line.filling ? -1 : 0;
            gliding[glides++] = &unit;
        }
        if (glides == 0)
            return;
        for (int k = glides; k < kLaneCount; ++k) {
            for (float* lanes : {times, decays, delays, feedbacks, rates, shortest, longest, slopeFactors})
                lanes[k] = lanes[0];
            lengths[k] = lengths[0];
            filling[k] = filling[0];
        }
        const auto finite = [](FloatLanes x) __attribute__((always_inline)) {
            return (__builtin_bit_cast(IntLanes, x) & INT32_MAX) < 0x7f800000;
        };
        // The targets, as `samplesFor` and `feedbackCoefficient` give them, and the ramps, as `resumeRamp` makes them.
        const FloatLanes time = loadLanes(times);
        const FloatLanes low = loadLanes(shortest), high = loadLanes(longest);
        const FloatLanes wanted = loadLanes(rates) * time;
        const FloatLanes floor = low > high ? high : low, ceiling = low > high ? low : high;
        const FloatLanes capped = wanted > ceiling ? ceiling : wanted;
        const FloatLanes samplesTarget = floor > capped ? floor : capped;
        const FloatLanes feedbackTarget =
            kFeedsBack<Kind> ? feedbackCoefficientLanes(time, loadLanes(decays)) : FloatLanes{};
        const FloatLanes slopeFactor = loadLanes(slopeFactors);
        const FloatLanes delayFrom = finite(loadLanes(delays)) ? loadLanes(delays) : samplesTarget;
        const FloatLanes feedbackFrom = finite(loadLanes(feedbacks)) ? loadLanes(feedbacks) : feedbackTarget;
        const FloatLanes delaySlope = slopeFactor * (samplesTarget - delayFrom);
        const FloatLanes feedbackSlope = slopeFactor * (feedbackTarget - feedbackFrom);
        // Which of them `glide` would send through `inRow`, with the steps it would take.
        FloatLanes delayStep{}, feedbackStep{};
        IntLanes inRow;
        std::memcpy(&inRow, filling, sizeof inRow);
        inRow = ~inRow & stepsEvenlyLanes(delayFrom, delaySlope, n, delayStep);
        if constexpr (kFeedsBack<Kind>)
            inRow &= stepsEvenlyLanes(feedbackFrom, feedbackSlope, n, feedbackStep);
        // The first and last delays of each lane's block, between which all of its delays lie.
        const FloatLanes first = delayFrom + 1.0f * delayStep;
        const FloatLanes last = delayFrom + static_cast<float>(n) * delayStep;
        const FloatLanes lowest = last < first ? last : first, highest = first < last ? last : first;
        {
            // As `fitsInRow`, a half of the lanes in each vector of doubles.
            const auto fits = [&](int lane) __attribute__((always_inline)) {
                const DoubleHalf step = {delayStep[lane], delayStep[lane + 1], delayStep[lane + 2],
                                         delayStep[lane + 3]};
                const DoubleHalf top = {highest[lane], highest[lane + 1], highest[lane + 2], highest[lane + 3]};
                DoubleHalf limits;
                std::memcpy(&limits, lengths + lane, sizeof limits);
                const DoubleHalf stepSize =
                    __builtin_bit_cast(DoubleHalf, __builtin_bit_cast(HalfMask, step) & INT64_MAX);
                return __builtin_bit_cast(IntLanes, (stepSize * (kLaneCount - 1) < 1.0) & (top < limits));
            };
            inRow &= __builtin_shufflevector(fits(0), fits(kHalfLaneCount), 0, 2, 4, 6, 8, 10, 12, 14) &
                     (lowest >= static_cast<float>(kShortestFor<kLaneCount>));
        }
        for (int k = 0; k < glides; ++k) {
            RtDelayUnit& unit = *gliding[k];
            const float* in = unit.in(RtDelayUnit::kSignal);
            if (!inRow[k]) {
                wideGlide(unit, in, n, times[k], decays[k]);
                continue;
            }
            DelayLine line = unit.mLine;
            const Stepped delays{delayFrom[k], delayStep[k]}, feedbacks{feedbackFrom[k], feedbackStep[k]};
            const Reach reach{toInt(lowest[k]), toInt(highest[k])};
            if constexpr (kFeedsBack<Kind>)
                inRowWithin<kLaneCount>(reach, line, in, unit.out(), n, delays, feedbacks);
            else
                inRowWithin<kLaneCount>(reach, line, in, unit.out(), n, delays, Same{feedbacks.first});
            unit.mDelaySamples = delays.after(n);
            unit.mLine.advanceTo(line.position);
            unit.mFeedback = feedbacks.after(n);
            unit.mDelayTime = times[k];
            unit.mDecayTime = decays[k];
        }
    }

private:
    using Taps = units::Taps<kInterpolation>;

    /// Runs shorter than this are not worth setting up.
    static constexpr int64_t kShortestRun = 8;
    /// The samples whose delays or feedbacks are worked out together, before they are used.
    static constexpr int kStretch = 8 * kLaneCount;

    // Where `inLanes` finds the delay in samples and the feedback of each sample: for sample i, `(i)` alone and
    // `lanes(i, counts)` for it and the `kLaneCount` - 1 after it, where `counts` holds i + 1 on as floats.

    /// The delay for delay times, as `samplesFor` gives it.
    struct TimesIn {
        /// Below 1 only on a line of one sample, which `inLanes` takes one sample at a time anyway.
        static constexpr bool kMayBeBelowOne = false;

        TimesIn(const DelayLine& line, const float* times)
            : times(times),
              sampleRate(line.sampleRate),
              low(line.shortest > line.longest ? line.longest : line.shortest),
              high(line.shortest > line.longest ? line.shortest : line.longest) {}
        float operator()(int i) const { return clampBetween(sampleRate * times[i], low, high); }
        template <class Lanes = FloatLanes>
        [[gnu::always_inline]] Lanes lanes(int i) const {
            const Lanes wanted = lanesAt<Lanes>(times + i) * sampleRate;
            const Lanes capped = wanted > high ? high : wanted;
            return low > capped ? low : capped;
        }
        template <class Lanes>
        [[gnu::always_inline]] Lanes lanes(int i, Lanes) const {
            return lanes<Lanes>(i);
        }

        const float* times;
        float sampleRate;
        float low; ///< The bounds of `clampBetween`, in its order.
        float high;
    };

    /// Values worked out beforehand.
    struct Given {
        static constexpr bool kMayBeBelowOne = true;

        float operator()(int i) const { return values[i]; }
        template <class Lanes = FloatLanes>
        [[gnu::always_inline]] Lanes lanes(int i) const {
            return lanesAt<Lanes>(values + i);
        }
        template <class Lanes>
        [[gnu::always_inline]] Lanes lanes(int i, Lanes) const {
            return lanes<Lanes>(i);
        }

        const float* values;
    };

    /// The steps of a ramp that adds the same amount, `step`, exactly at each (`stepsEvenly`): sample i has the value
    /// after i + 1 steps from `first`, as `takeEvenSteps` gives it.
    struct Stepped {
        static constexpr bool kMayBeBelowOne = true;

        float operator()(int i) const { return first + static_cast<float>(i + 1) * step; }
        /// The values of the samples whose counts of steps, i + 1 on for the vector from sample i, `counts` holds as
        /// floats, which are exact: a loop adds to them in place of converting its count at every vector.
        template <class Lanes>
        [[gnu::always_inline]] Lanes lanes(int, Lanes counts) const {
            return first + counts * step;
        }
        /// The value after `count` steps.
        float after(int count) const { return first + static_cast<float>(count) * step; }

        float first;
        float step;
    };

    /// The same for every sample.
    struct Same {
        float operator()(int) const { return value; }
        template <class Lanes>
        [[gnu::always_inline]] Lanes lanes(int, Lanes) const {
            return Lanes{} + value;
        }

        float value;
    };

    /// The shortest whole delay that lets `kLanes` samples go side by side. A delay writes, then reads: only a read
    /// round the whole line could meet a later write of its vector, and a cubic one needs a delay of a sample for its
    /// newest tap to have been written. The others read first: they need every tap to lie before the vector.
    template <int kLanes>
    static constexpr int32_t kShortestFor = kFeedsBack<Kind> ? kLanes - Taps::kFirst : -Taps::kFirst;

    /// `n` samples with a delay and a feedback for each, `kLanes` at a time where no sample reads what a later one in
    /// its vector writes, no read wraps round the line's end and, while the line fills, every read has been written.
    /// Eight lanes are for a kernel for wide vectors; four, in vectors of 16 bytes, for a plain kernel.
    template <int kLanes = kLaneCount, class Delays, class Feedbacks>
    [[gnu::always_inline]] static void inLanes(DelayLine& line, const float* in, float* out, int n, Delays delays,
                                               Feedbacks feedbacks) {
        if (line.filling) [[unlikely]]
            return inLanesWhile<true, kLanes>(line, in, out, n, delays, feedbacks);
        inLanesWhile<false, kLanes>(line, in, out, n, delays, feedbacks);
    }

    /// How the delays of a stretch in a row move (`inRow`), if it is one: each vector's whole delays within one of its
    /// first's either way, or only the way that the whole stretch goes.
    enum class Row { none, either, oneWay };

    /// `inLanes` of a line that has been filled, where the caller has found with `fitsInRow` or `RowBounds` that
    /// every delay of a vector lies within a sample of its first's and within the bounds that `inLanes` checks: only
    /// where the taps would leave the line does a vector take those checks. Delays that step evenly go one way, which
    /// tells which neighbour a lane may take its taps from; one loop serves both ways, so that which way a synth's
    /// delay goes in a block is no branch to guess.
    template <int kLanes, class Delays, class Feedbacks>
    [[gnu::always_inline]] static void inRow(DelayLine& line, const float* in, float* out, int n, Delays delays,
                                             Feedbacks feedbacks) {
        constexpr Row kRow = std::is_same_v<Delays, Stepped> ? Row::oneWay : Row::either;
        inLanesWhile<false, kLanes, kRow>(line, in, out, n, delays, feedbacks);
    }

    /// The whole delays that the vectors of a stretch in a row start from lie within these.
    struct Reach {
        int32_t shortest;
        int32_t longest;
    };

    /// `inRow` of delays whose vectors' whole delays lie within `reach`: where neither the loads of any vector's taps
    /// nor the head's writes can meet the line's end in the `n` samples, no vector asks whether they do.
    template <int kLanes, class Delays, class Feedbacks>
    [[gnu::always_inline]] static void inRowWithin(Reach reach, DelayLine& line, const float* in, float* out, int n,
                                                   Delays delays, Feedbacks feedbacks) {
        // The loads of the vector from sample i start at most a sample before its oldest tap, p + i - whole - 2, and
        // end kLanes + 4 samples after it, as the vectors' own test has it: all of them lie between the earliest tap
        // of the first vector and the latest of the last, and the head's writes within the n samples from p.
        const uint32_t length = line.mask + 1;
        const uint32_t earliest = (line.position - static_cast<uint32_t>(reach.longest) - 2) & line.mask;
        const int64_t latest = int64_t{earliest} + (n - kLanes) + (int64_t{reach.longest} - reach.shortest);
        if (earliest >= 1 && latest + kLanes + 4 <= length && (line.position & line.mask) + uint64_t(n) <= length) {
            constexpr Row kRow = std::is_same_v<Delays, Stepped> ? Row::oneWay : Row::either;
            inLanesWhile<false, kLanes, kRow, true>(line, in, out, n, delays, feedbacks);
        } else {
            inRow<kLanes>(line, in, out, n, delays, feedbacks);
        }
    }

    /// The whole delays of `count` samples that step evenly, which run straight from the first to the last.
    static Reach reachOf(Stepped delays, int count) {
        const float first = delays(0), last = delays(count - 1);
        return {toInt(std::min(first, last)), toInt(std::max(first, last))};
    }

    /// What `inRow` needs to know of the delays in samples of vectors of `kLaneCount` taken one after another, which
    /// need not step evenly: the lowest and the highest, and the widest step from one sample to the next within a
    /// vector, NaN where any delay is.
    struct RowBounds {
        [[gnu::always_inline]] void take(FloatLanes samples) {
            const FloatLanes next = __builtin_shufflevector(samples, samples, 1, 2, 3, 4, 5, 6, 7, 7);
            // The bits of a size order as integers do, and a NaN's lie beyond every number's.
            const IntLanes step = __builtin_bit_cast(IntLanes, next - samples) & 0x7fffffff;
            widest = step > widest ? step : widest;
            range.take(samples);
        }

        /// The whole delays of the vectors' samples, where `fitInRow`.
        [[gnu::always_inline]] Reach reach() const {
            return {toInt(lowestLane(range.lowest)), toInt(highestLane(range.highest))};
        }

        /// As `fitsInRow`: each whole delay at least `kShortestFor`, at most the line's length less ten, and those
        /// of a vector less than one apart, so that their whole parts differ by no more than one. The differences
        /// are exact where two delays lie within twice each other, and a margin covers the roundings of any other.
        [[gnu::always_inline]] bool fitInRow(const DelayLine& line) const {
            // The bounds hold no NaN, and the widest step is an integer.
            const float low = lowestLane(range.lowest), high = highestLane(range.highest);
            const int32_t step = highestLane(widest);
            return static_cast<double>(std::bit_cast<float>(step)) * (kLaneCount - 1) < 0.99 && // NaN is not
                   low >= static_cast<float>(kShortestFor<kLaneCount>) &&
                   static_cast<double>(high) < static_cast<double>(line.mask) + 1 - 9;
        }

        DelayRange range;
        IntLanes widest{};
    };

    /// Whether `count` delays that step evenly from `first` by `step` (`Stepped`) fit `inRow`: each whole delay at
    /// least `kShortestFor`, at most the line's length less ten, and the delays of `kLanes` samples in a row
    /// less than one apart, so that their whole parts differ by no more than one. The steps are exact, so the delays
    /// run straight from the first to the last.
    template <int kLanes>
    static bool fitsInRow(const DelayLine& line, float first, float step, int count) {
        const Stepped delays{first, step};
        const float lowest = std::min(delays(0), delays(count - 1));
        const float highest = std::max(delays(0), delays(count - 1));
        return std::abs(static_cast<double>(step)) * (kLanes - 1) < 1 &&
               lowest >= static_cast<float>(kShortestFor<kLanes>) &&
               static_cast<double>(highest) < static_cast<double>(line.mask) + 1 - 9;
    }

    /// `kInside`: the caller has found that no vector's taps nor the head leave the line (`inRowWithin`).
    template <bool kFilling, int kLanes, Row kRow = Row::none, bool kInside = false, class Delays, class Feedbacks>
    [[gnu::always_inline]] static void inLanesWhile(DelayLine& line, const float* in, float* out, int n, Delays delays,
                                                    Feedbacks feedbacks) {
        using Float = typename LanesOf<kLanes>::Float;
        using Int = typename LanesOf<kLanes>::Int;
        using Word = typename LanesOf<kLanes>::Word;
        const uint32_t length = line.mask + 1;
        constexpr int32_t kShortest = kShortestFor<kLanes>;
        constexpr Int kSteps = LanesOf<kLanes>::kSteps;
        const auto oneAt = [&](int i) { return oneSample(line, in[i], SplitDelay(delays(i)), feedbacks(i)); };
        // The counts of steps of a vector's samples from sample i, i + 1 on, as floats.
        const auto countsFrom = [](int i) __attribute__((always_inline)) {
            return __builtin_convertvector(kSteps + (i + 1), Float);
        };
        // The rest of a vector, once its taps are known, on `head`, which is `line` or a copy of it.
        const auto play = [&](DelayLine & head, int i, Float counts, Float inputs, Float samples, Int whole,
                              auto fourTaps) __attribute__((always_inline)) {
            if constexpr (!kFeedsBack<Kind>)
                writeLanes<kInside>(head, inputs);
            const auto [y3, y2, y1, y0] = fourTaps();
            const Float taps[] = {y0, y1, y2, y3};
            const Float fraction = samples - __builtin_convertvector(whole, Float);
            const Float delayed = Taps::interpolate(fraction, [&](int older) { return taps[older + 1]; });
            const Step<Float> step = Kind::step(inputs, delayed, feedbacks.lanes(i, counts));
            if constexpr (kFeedsBack<Kind>)
                writeLanes<kInside>(head, step.stored);
            std::memcpy(out + i, &step.output, sizeof step.output);
            head.position += kLanes;
        };
        // The vector from sample i, with every check. Each lambda is compiled into the kernel, whose registers its
        // vectors take.
        const auto checked = [&](int i) __attribute__((always_inline)) {
            // Each sample's inputs are read before anything is written: the output may be where an input was.
            const Float inputs = lanesAt<Float>(in + i);
            const Float counts = countsFrom(i);
            const Float samples = delays.lanes(i, counts);
            const Int isNaN = samples != samples;
            const Int whole = __builtin_convertvector(isNaN ? 1 : samples, Int);
            // The four samples around each tap, from the oldest, r - 2, to the newest, r + 1.
            const Word oldest = (line.position + Word(kSteps) - Word(whole) - 2) & line.mask;
            // Within ten samples of the whole line, a read could meet a later write of the vector from behind.
            Int unsafe = isNaN | (whole > static_cast<int32_t>(length) - 10) | Int(oldest > length - 4);
            if constexpr (kFeedsBack<Kind> || (kShortest > 0 && Delays::kMayBeBelowOne))
                unsafe |= whole < kShortest;
            if constexpr (kFilling) {
                // How far the oldest tap lies after the first sample; a head beyond 2^30 is taken as there.
                const auto reached = static_cast<int32_t>(std::min(line.position, uint32_t{1} << 30));
                unsafe |= kSteps - whole - Taps::kLast + reached < 0;
            }
            if (anyLane(unsafe)) {
                for (int k = i; k < i + kLanes; ++k)
                    out[k] = oneAt(k);
                return;
            }
            // A delay that moves by less than a sample over a vector has its taps in a row, give or take a sample.
            const Int steps = whole - whole[0];
            const bool near = !anyLane(Word(steps + 1) > 2) && oldest[0] >= 1 && oldest[0] + kLanes + 4 <= length;
            play(line, i, counts, inputs, samples, whole,
                 [&] { return near ? fourAfterNear<Float>(line.data, oldest, steps) : fourAfter(line.data, oldest); });
        };
        int i = 0;
        if constexpr (kRow != Row::none) {
            // 1 where the delays grow, or hold, and 0 where they shrink.
            int32_t up = 0;
            if constexpr (kRow == Row::oneWay)
                up = delays.step >= 0;
            // What the checks would find, with their bounds left out: no lane unsafe, and the taps near. The copy of
            // the line, which no call sees, keeps its head in a register.
            DelayLine row = line;
            Float counts = countsFrom(0);
            for (; i + kLanes <= n; i += kLanes, counts += static_cast<float>(kLanes)) {
                const Float samples = delays.lanes(i, counts);
                const Int whole = __builtin_convertvector(samples, Int);
                const uint32_t oldest = (row.position - static_cast<uint32_t>(whole[0]) - 2) & row.mask;
                if (kInside || (oldest >= 1 && oldest + kLanes + 4 <= length)) [[likely]] {
                    play(row, i, counts, lanesAt<Float>(in + i), samples, whole, [&] {
                        const Word first = Word{} + oldest;
                        if constexpr (kRow == Row::either)
                            return fourAfterNear<Float>(row.data, first, whole - whole[0]);
                        else
                            return fourAfterNearOneWay<Float>(row.data, first, whole - whole[0], up);
                    });
                } else {
                    // The loads would meet the line's end. The same points, each from its place, in a row of their
                    // own, taken where the loads would be: after a plain delay's write.
                    play(row, i, counts, lanesAt<Float>(in + i), samples, whole, [&] {
                        float points[kLanes + 8]{};
                        for (uint32_t k = 0; k < kLanes + 5; ++k)
                            points[k] = row.data[(oldest - 1 + k) & row.mask];
                        const Word first = Word{} + 1;
                        if constexpr (kRow == Row::either)
                            return fourAfterNear<Float>(points, first, whole - whole[0]);
                        else
                            return fourAfterNearOneWay<Float>(points, first, whole - whole[0], up);
                    });
                }
            }
            line.position = row.position;
        }
        for (; i + kLanes <= n; i += kLanes)
            checked(i);
        for (; i < n; ++i)
            out[i] = oneAt(i);
    }

    /// Writes a vector at the head, with one store where it does not wrap round the line's end, as `kInside` knows.
    template <bool kInside = false, class Float>
    [[gnu::always_inline]] static void writeLanes(DelayLine& line, Float samples) {
        constexpr int kLanes = sizeof samples / sizeof(float);
        const uint32_t head = line.position & line.mask;
        if (kInside || head + kLanes <= line.mask + 1) [[likely]] {
            std::memcpy(line.data + head, &samples, sizeof samples);
            return;
        }
        for (int k = 0; k < kLanes; ++k)
            line.data[(line.position + k) & line.mask] = samples[k];
    }

    static float oneSample(DelayLine& line, float in, SplitDelay delay, float feedback) {
        if constexpr (!kFeedsBack<Kind>)
            line.head() = in;
        const std::optional<float> delayed = line.read<kInterpolation>(delay, !kFeedsBack<Kind>);
        // The cubic allpass, unlike the other two, is silent until its first echo.
        constexpr bool kSoundsAtOnce = std::is_same_v<Kind, Allpass> && !Taps::kCubic;
        const Step<float> step =
            delayed ? Kind::step(in, *delayed, feedback)
                    : Step<float>{kFeedsBack<Kind> ? finiteOrZero(in) : in, kSoundsAtOnce ? -feedback * in : 0};
        if constexpr (kFeedsBack<Kind>)
            line.head() = step.stored;
        ++line.position;
        return step.output;
    }

    template <class Samples, class Feedback>
    [[gnu::flatten]] static void bySample(DelayUnit& unit, const float* in, int n, Samples samples, Feedback feedback) {
        DelayLine line = unit.mLine;
        float* out = unit.out();
        for (int i = 0; i < n; ++i)
            out[i] = oneSample(line, in[i], SplitDelay(samples(i)), feedback(i));
        unit.mLine.advanceTo(line.position);
    }

    /// `modulated` four samples at a time, the coefficients of a stretch first, two at a time.
    [[gnu::flatten]] static void plainModulated(DelayUnit& unit, const float* in, int n, const float* time,
                                                float decay) {
        DelayLine line = unit.mLine;
        float* out = unit.out();
        if constexpr (!kFeedsBack<Kind>) {
            inLanes<4>(line, in, out, n, TimesIn(line, time), Same{0});
        } else {
            for (int start = 0; start < n; start += kStretch) {
                const int count = std::min(kStretch, n - start);
                float feedbacks[kStretch];
                feedbackCoefficientsInPairs(time + start, count, decay, feedbacks);
                inLanes<4>(line, in + start, out + start, count, TimesIn(line, time + start), Given{feedbacks});
            }
        }
        unit.mLine.advanceTo(line.position);
    }

    /// Works in runs within which neither the head nor a tap wraps, and no tap meets what the run writes.
    static void steady(DelayUnit& unit, const float* in, int n) {
        DelayLine line = unit.mLine;
        const SplitDelay delay(unit.mDelaySamples);
        const float feedback = unit.mFeedback;
        const int64_t length = int64_t{line.mask} + 1;
        const int64_t oldest = int64_t{delay.whole} + Taps::kLast;
        const int64_t apart = std::min(int64_t{delay.whole} + Taps::kFirst, length - oldest);
        if (std::min<int64_t>(apart, n) < kShortestRun || (line.filling && line.position < oldest))
            return steadyBySample(unit, in, n);

        float* out = unit.out();
        for (int done = 0; done < n;) {
            const int64_t head = line.position & line.mask;
            const int64_t tail = (line.position - oldest) & line.mask;
            const int64_t room = length - std::max(head, tail + Taps::kLast - Taps::kFirst);
            const int run = static_cast<int>(std::min({int64_t{n - done}, apart, room}));
            if (run <= 0) {
                out[done] = oneSample(line, in[done], delay, feedback);
                ++done;
                continue;
            }
            fillBlock(out + done, run,
                      [=, from = in + done, to = line.data + head, taps = line.data + tail + Taps::kLast](int i) {
                          const float delayed =
                              Taps::interpolate(delay.fraction, [=](int older) { return taps[i - older]; });
                          const Step<float> step = Kind::step(from[i], delayed, feedback);
                          to[i] = step.stored;
                          return step.output;
                      });
            line.position += run;
            done += run;
        }
        unit.mLine.advanceTo(line.position);
    }

    [[gnu::noinline]] static void steadyBySample(DelayUnit& unit, const float* in, int n) {
        bySample(
            unit, in, n, [samples = unit.mDelaySamples](int) { return samples; },
            [feedback = unit.mFeedback](int) { return feedback; });
    }

    // Out of the way of the steady kernel, which then needs no room for the glide's stretches.
    [[gnu::noinline, gnu::flatten]] static void plainGlide(DelayUnit& unit, const float* in, int n, float time,
                                                           float decay) {
        glide<false>(unit, in, n, time, decay);
    }
    [[gnu::noinline]] ZELKOR_WIDE_VECTORS static void wideGlide(DelayUnit& unit, const float* in, int n, float time,
                                                                float decay) {
        glide<true>(unit, in, n, time, decay);
    }

    /// Asks for the memory of the taps and the head of `n` samples from a delay of `samples`, which by the time a line
    /// is read again has most likely left the nearest cache, so that it comes while the ramps are worked out.
    [[gnu::always_inline]] static void askForLine(const DelayLine& line, float samples, int n) {
        constexpr int kFloatsALine = 16;
        const int32_t whole = toInt(samples);
        for (int k = 0; k < n + kFloatsALine; k += kFloatsALine) {
            __builtin_prefetch(line.data + ((line.position - static_cast<uint32_t>(whole) + k - 2) & line.mask));
            __builtin_prefetch(line.data + ((line.position + k) & line.mask), 1);
        }
    }

    /// `kWide`: eight lanes, or else four, as for `modulated`.
    template <bool kWide>
    [[gnu::always_inline]] static void glide(DelayUnit& unit, const float* in, int n, float time, float decay) {
        askForLine(unit.mLine, unit.mDelaySamples, n);
        Ramp<> samples = resumeRamp(unit, unit.mDelaySamples, unit.mLine.samplesFor(time));
        Ramp<> feedback = resumeRamp(unit, unit.mFeedback, feedbackCoefficient(time, decay));
        DelayLine line = unit.mLine;
        float* out = unit.out();
        if (kFeedsBack<Kind> && kInterpolation == Interpolation::none && time == unit.mDelayTime) {
            glideDecay(line, in, out, n, unit.mDelaySamples, feedback);
        } else {
            // Each ramp is a running sum, whose steps are taken first, a stretch at a time.
            constexpr int kLanes = kWide ? kLaneCount : 4;
            for (int start = 0; start < n; start += kStretch) {
                const int count = std::min(kStretch, n - start);
                // A ramp that steps evenly is worked out in the lanes where it is used. A plain delay's feedback is
                // 0 throughout, and unused.
                float delayStep, feedbackStep = 0;
                if (!line.filling && stepsEvenly(samples, count, delayStep) &&
                    (!kFeedsBack<Kind> || stepsEvenly(feedback, count, feedbackStep)) &&
                    fitsInRow<kLanes>(line, samples.value, delayStep, count)) {
                    const Stepped delays{samples.value, delayStep}, feedbacks{feedback.value, feedbackStep};
                    const Reach reach = reachOf(delays, count);
                    if constexpr (kFeedsBack<Kind>)
                        inRowWithin<kLanes>(reach, line, in + start, out + start, count, delays, feedbacks);
                    else
                        inRowWithin<kLanes>(reach, line, in + start, out + start, count, delays, Same{feedback.value});
                    samples.value = delays.after(count);
                    feedback.value = feedbacks.after(count);
                    continue;
                }
                float delays[kStretch];
                float feedbacks[kStretch];
                takeSteps(samples, delays, feedback, feedbacks, count);
                inLanes<kLanes>(line, in + start, out + start, count, Given{delays}, Given{feedbacks});
            }
            unit.mDelaySamples = samples.value;
        }
        unit.mLine.advanceTo(line.position);
        unit.mFeedback = feedback.value;
        unit.mDelayTime = time;
        unit.mDecayTime = decay;
    }

    /// Without interpolation, a feedback that changes alone steps after each sample. A comb has no use for it before
    /// its first echo, and takes those steps as one. One running sum sets the pace here, so the samples go one by one.
    static void glideDecay(DelayLine& line, const float* in, float* out, int n, float samples, Ramp<>& feedback) {
        int64_t silent = 0;
        if (std::is_same_v<Kind, Comb> && line.filling)
            silent = std::clamp<int64_t>(int64_t{toInt(samples)} - line.position, 0, n);
        feedback.value += static_cast<float>(silent) * feedback.slope;
        const SplitDelay delay(samples);
        for (int i = 0; i < n; ++i)
            out[i] = oneSample(line, in[i], delay, i < silent ? 0 : feedback.useThenStep());
    }
};

template <class Record, auto kKernel>
void Delay_next(Record& unit, int n) {
    if (!unit.findLine())
        return skipBlock(unit, n);
    kKernel(unit, unit.in(Record::kSignal), n);
}

bool allocateLine(RtDelayUnit& unit) {
    if (!DelayLine_Allocate(unit.mLine, unit.mMemory, unit, unit.in0(RtDelayUnit::kMaxDelayTime))) {
        char name[sizeof UnitDef::mName + sizeof "_Ctor"];
        formatInto(name, "%s_Ctor", unit.mUnitDef->mName);
        failAllocation(unit, name);
        return false;
    }
    unit.mDelaySamples = unit.mLine.samplesFor(unit.mDelayTime);
    return true;
}

/// A constant delay time of 0 makes a plain delay a wire.
bool DelayLine_TryBypass(RtDelayUnit& unit) {
    const bool bypassed = unit.isScalarIn(DelayUnit::kDelayTime) && unit.mDelayTime == 0;
    if (bypassed)
        start<copyInputToOutput>(unit);
    return bypassed;
}

template <class Record, class Kind, Interpolation kInterpolation>
void Delay_Ctor(Record& unit) {
    constexpr bool kOwnsLine = std::is_same_v<Record, RtDelayUnit>;
    constexpr bool kCanBypass = kOwnsLine && !kFeedsBack<Kind>;
    unit.mLine.sampleRate = static_cast<float>(unit.mRate->sampleRate);
    unit.mLine.shortest = kInterpolation == Interpolation::cubic && !kCanBypass ? 2 : 1;
    unit.mDelayTime = unit.in0(DelayUnit::kDelayTime);
    unit.mDecayTime = kFeedsBack<Kind> ? unit.in0(DelayUnit::kDecayTime) : 0;
    unit.mFeedback = feedbackCoefficient(unit.mDelayTime, unit.mDecayTime);
    if constexpr (kOwnsLine) {
        if (!allocateLine(unit) || (kCanBypass && DelayLine_TryBypass(unit)))
            return;
    }
    if (unit.isAudioIn(DelayUnit::kDelayTime))
        setWideCalc<Delay_next<Record, Kernel<Kind, kInterpolation>::template modulated<false>>,
                    Delay_next<Record, Kernel<Kind, kInterpolation>::template modulated<true>>>(unit);
    else
        setWideCalc<Delay_next<Record, Kernel<Kind, kInterpolation>::template held<false>>,
                    Delay_next<Record, Kernel<Kind, kInterpolation>::template held<true>>>(unit);
    unit.out0() = 0;
}

template <class Kind, Interpolation kInterpolation>
ZELKOR_WIDE_VECTORS void heldLanes(Unit* const* units, int count, int n) {
    Kernel<Kind, kInterpolation>::heldInLanes(units, count, n);
}

/// The kernel for lanes of a delay that owns its line, with a delay time for each block, in its kernel for wide
/// vectors. It only joins: a delay whose time holds plays as alone.
template <class Kind, Interpolation kInterpolation>
constexpr LaneKernel kHeldLanes[] = {
    {.single = detail::wideCalc<Delay_next<RtDelayUnit, Kernel<Kind, kInterpolation>::template held<true>>>,
     .lanes = heldLanes<Kind, kInterpolation>,
     .joins = true}};

/// A delay that owns its line reaches only its record and that line, which it takes from the pool when it starts, so
/// its synths may run side by side; one whose line is a buffer reaches what other synths may write.
template <class Record, class Kind>
void defineThree(UnitInterfaceTable& table, const char* none, const char* linear, const char* cubic) {
    constexpr bool kOwnsLine = std::is_same_v<Record, RtDelayUnit>;
    const auto reach = [](std::span<const LaneKernel> kernels) {
        SideBySide sideBySide = kOwnReach;
        sideBySide.kernels = kernels;
        return kOwnsLine ? sideBySide : SideBySide{};
    };
    defineUnit<Record, Delay_Ctor<Record, Kind, Interpolation::none>>(table, none,
                                                                      reach(kHeldLanes<Kind, Interpolation::none>));
    defineUnit<Record, Delay_Ctor<Record, Kind, Interpolation::linear>>(table, linear,
                                                                        reach(kHeldLanes<Kind, Interpolation::linear>));
    defineUnit<Record, Delay_Ctor<Record, Kind, Interpolation::cubic>>(table, cubic,
                                                                       reach(kHeldLanes<Kind, Interpolation::cubic>));
}

} // namespace

void defineDelays(UnitInterfaceTable& table) {
    defineThree<BufferDelayUnit, Delay>(table, "BufDelayN", "BufDelayL", "BufDelayC");
    defineThree<BufferDelayUnit, Comb>(table, "BufCombN", "BufCombL", "BufCombC");
    defineThree<BufferDelayUnit, Allpass>(table, "BufAllpassN", "BufAllpassL", "BufAllpassC");
    defineThree<RtDelayUnit, Delay>(table, "DelayN", "DelayL", "DelayC");
    defineThree<RtDelayUnit, Comb>(table, "CombN", "CombL", "CombC");
    defineThree<RtDelayUnit, Allpass>(table, "AllpassN", "AllpassL", "AllpassC");
}

} // namespace zelkor::units
