// DelTapWr writes a one-channel buffer as a ring, and any number of DelTapRd read behind it. The write position travels
// between them as the bits of an integer. Seen as a float it is a denormal, which any arithmetic would turn into 0.
#include "units/filters_delays/delays/delay_lanes.h"
#include "units/filters_delays/delays/delay_line.h"
#include "units/filters_delays/delays/family.h"
#include "units/kit/buffers.h"

namespace zelkor::units {
namespace {

bool isRing(const SndBuf& buffer) { return buffer.data && buffer.channels == 1; }

struct DelTapWr : Unit {
    enum Input { kBuffer, kSignal };

    WriteBuffer mBuffer;
    int32_t mPhase; ///< Where the next sample goes.
};

void DelTapWr_next(DelTapWr& unit, int n) {
    const SndBuf& ring = unit.mBuffer.get(unit, unit.in0(DelTapWr::kBuffer));
    if (!isRing(ring))
        return skipBlock(unit, n);
    const float* in = unit.in(DelTapWr::kSignal);
    for (int done = 0; done < n;) {
        const int32_t phase = unit.mPhase < ring.samples ? unit.mPhase : 0;
        const int run = std::min(n - done, ring.samples - phase);
        copyFloats(run, ring.data + phase, in + done);
        fillBlock(unit.out() + done, run, [=](int i) { return std::bit_cast<float>(phase + i); });
        unit.mPhase = phase + run < ring.samples ? phase + run : 0;
        done += run;
    }
}

void DelTapWr_Ctor(DelTapWr& unit) {
    if (const SndBuf& ring = unit.mBuffer.get(unit, unit.in0(DelTapWr::kBuffer)); isRing(ring))
        std::fill_n(ring.data, ring.samples, 0.0f);
    start<DelTapWr_next>(unit);
}

struct DelTapRd : Unit {
    enum Input { kBuffer, kPhase, kDelayTime, kInterpolation };

    ReadBuffer mBuffer;
    float mDelaySamples;
};

/// A position that has not been wrapped, split toward zero: a negative one has a negative fraction.
struct SplitPosition {
    explicit SplitPosition(double position) : whole(toInt(position)) {
        fraction = static_cast<float>(std::modf(position, &position));
    }

    int64_t whole;
    float fraction;
};

template <Interpolation kInterpolation>
float readWrappingTaps(const SndBuf& ring, int64_t whole, float fraction) {
    return Taps<kInterpolation>::interpolate(fraction,
                                             [&](int tap) { return ring.data[wrapIndex(whole + tap, ring.samples)]; });
}

template <Interpolation kInterpolation>
float readWrappingPosition(const SndBuf& ring, double position) {
    return FrameReader<kInterpolation>(ring, std::isnan(position) ? 0 : wrapToLength(position, ring.samples), true)[0];
}

template <Interpolation kInterpolation>
void readSteady(const SndBuf& ring, SplitPosition from, float* out, int n) {
    using Taps = Taps<kInterpolation>;
    const int64_t first = wrapIndex(from.whole, ring.samples);
    if (first + Taps::kFirst >= 0 && first + n + Taps::kLast <= ring.samples) {
        fillBlock(out, n, [=, taps = ring.data + first](int i) {
            return Taps::interpolate(from.fraction, [=](int tap) { return taps[i + tap]; });
        });
    } else {
        for (int i = 0; i < n; ++i)
            out[i] = readWrappingTaps<kInterpolation>(ring, first + i, from.fraction);
    }
}

/// The vectors of half a vector's lanes: half of eight lanes fills a register of wide vectors as doubles, half of four
/// one of 16 bytes.
template <int kLanes>
struct HalfLanesOf {
    using Doubles = DoubleHalf;
    using Mask = HalfMask;
    using Ints [[gnu::vector_size(16)]] = int32_t;
    using Floats = FloatHalf;
};
template <>
struct HalfLanesOf<4> {
    using Doubles [[gnu::vector_size(16)]] = double;
    using Mask [[gnu::vector_size(16)]] = int64_t;
    using Ints [[gnu::vector_size(8)]] = int32_t;
    using Floats [[gnu::vector_size(8)]] = float;
};

/// Where half the lanes of a vector read: each position worked out in doubles as one at a time does, the frame of its
/// first tap and its fraction.
template <int kLanes>
struct HalfPositions {
    using Doubles = typename HalfLanesOf<kLanes>::Doubles;
    using Mask = typename HalfLanesOf<kLanes>::Mask;
    using Ints = typename HalfLanesOf<kLanes>::Ints;
    using Floats = typename HalfLanesOf<kLanes>::Floats;

    /// For the samples from `first` on: `heads` where the writer was at each, and `times` their delay times.
    [[gnu::always_inline]] HalfPositions(Doubles heads, const float* times, double sampleRate, double length) {
        Floats seconds;
        std::memcpy(&seconds, times, sizeof seconds);
        const Doubles behind = heads - __builtin_convertvector(seconds, Doubles) * sampleRate;
        const Doubles position = behind < 0 ? behind + length : behind >= length ? behind - length : behind;
        const Mask isInside = (position >= 0) & (position < length);
        outside = ~isInside;
        frame = __builtin_convertvector(isInside ? position : Doubles{}, Ints);
        fraction = __builtin_convertvector(position - __builtin_convertvector(frame, Doubles), Floats);
    }

    Mask outside;
    Ints frame;
    Floats fraction;
};

/// The lanes of `low` and then those of `high`.
template <class Whole, class Half>
[[gnu::always_inline]] inline Whole joined(Half low, Half high) {
    if constexpr (sizeof(Half) == 16)
        return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
    else
        return __builtin_shufflevector(low, high, 0, 1, 2, 3);
}

/// A delay time for each sample, `kLanes` samples at a time: eight in the kernel for wide vectors, four in a plain one.
/// A vector in which a position is NaN, needs more than one turn to come into the ring, or has a tap within four
/// samples of its end goes one sample at a time.
template <Interpolation kInterpolation, int kLanes>
[[gnu::always_inline]] inline void readMoving(const SndBuf& ring, uint32_t phase, const float* time, double sampleRate,
                                              float* out, int n) {
    using Lanes = LanesOf<kLanes>;
    using Float = typename Lanes::Float;
    using Int = typename Lanes::Int;
    using Half = HalfPositions<kLanes>;
    constexpr int kHalf = kLanes / 2;
    constexpr int32_t kBefore = -Taps<kInterpolation>::kFirst;
    const auto oneAt = [&](int i) {
        return readWrappingPosition<kInterpolation>(ring, (phase + i) - time[i] * sampleRate);
    };
    const double length = ring.samples;
    typename Half::Doubles steps;
    for (int k = 0; k < kHalf; ++k)
        steps[k] = k;
    int i = 0;
    // Heads below 2^31, each a double exactly.
    if (phase < static_cast<uint32_t>(INT32_MAX - n)) {
        for (; i + kLanes <= n; i += kLanes) {
            const typename Half::Doubles heads = static_cast<double>(phase + i) + steps;
            const Half low(heads, time + i, sampleRate, length);
            const Half high(heads + kHalf, time + i + kHalf, sampleRate, length);
            const Int first = joined<Int>(low.frame, high.frame) - kBefore;
            if (anyLane(low.outside | high.outside) || anyLane((first < 0) | (first > ring.samples - 4))) {
                for (int k = i; k < i + kLanes; ++k)
                    out[k] = oneAt(k);
                continue;
            }
            const auto [y0, y1, y2, y3] = fourAfter(ring.data, typename Lanes::Word(first));
            const Float taps[] = {y0, y1, y2, y3};
            const Float read = Taps<kInterpolation>::interpolate(joined<Float>(low.fraction, high.fraction),
                                                                 [&](int tap) { return taps[tap + kBefore]; });
            std::memcpy(out + i, &read, sizeof read);
        }
    }
    for (; i < n; ++i)
        out[i] = oneAt(i);
}

template <Interpolation kInterpolation, class Time, bool kWide = false>
void DelTapRd_next(DelTapRd& unit, int n) {
    const SndBuf& ring = unit.mBuffer.get(unit, unit.in0(DelTapRd::kBuffer));
    if (!isRing(ring))
        return skipBlock(unit, n);
    const auto phase = std::bit_cast<uint32_t>(unit.in0(DelTapRd::kPhase));
    const auto behind = [=](int i, double samples) { return (phase + i) - samples; };
    const Time time(unit, DelTapRd::kDelayTime);
    const double sampleRate = unit.mRate->sampleRate;
    float* out = unit.out();

    if constexpr (Time::kVaries) {
        readMoving<kInterpolation, kWide ? kLaneCount : 4>(ring, phase, time.samples, sampleRate, out, n);
    } else if (const float target = static_cast<float>(sampleRate) * time[0]; target == unit.mDelaySamples) {
        readSteady<kInterpolation>(ring, SplitPosition(behind(0, target)), out, n);
    } else {
        Ramp<> samples = resumeRamp(unit, unit.mDelaySamples, target);
        for (int i = 0; i < n; ++i) {
            const double position = behind(i, samples.useThenStep());
            if constexpr (kInterpolation == Interpolation::cubic) {
                const SplitPosition at(position);
                out[i] = cubicInterpWrapped(ring.data, ring.samples, at.whole, at.fraction);
            } else {
                out[i] = readWrappingPosition<kInterpolation>(ring, position);
            }
        }
        unit.mDelaySamples = samples.value;
    }
}

template <Interpolation kInterpolation, class Time>
void DelTapRd_start(DelTapRd& unit) {
    if constexpr (Time::kVaries)
        setWideCalc<DelTapRd_next<kInterpolation, Time>, DelTapRd_next<kInterpolation, Time, true>>(unit);
    else
        setCalc<DelTapRd_next<kInterpolation, Time>>(unit);
    computeFirstSample(unit);
}

void DelTapRd_Ctor(DelTapRd& unit) {
    unit.mDelaySamples = static_cast<float>(unit.in0(DelTapRd::kDelayTime) * unit.mRate->sampleRate);
    byRates<DelTapRd::kDelayTime>(unit, [&]<class Time> {
        switch (toInt(unit.in0(DelTapRd::kInterpolation))) {
        case 2: return DelTapRd_start<Interpolation::linear, Time>(unit);
        case 4: return DelTapRd_start<Interpolation::cubic, Time>(unit);
        default: return DelTapRd_start<Interpolation::none, Time>(unit);
        }
    });
}

} // namespace

void defineDelayTaps(UnitInterfaceTable& table) {
    defineUnit<DelTapWr, DelTapWr_Ctor>(table, "DelTapWr");
    defineUnit<DelTapRd, DelTapRd_Ctor>(table, "DelTapRd");
}

} // namespace zelkor::units
