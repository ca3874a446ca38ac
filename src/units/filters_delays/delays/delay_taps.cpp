// DelTapWr writes a one-channel buffer as a ring, and any number of DelTapRd read behind it. The write position travels
// between them as the bits of an integer. Seen as a float it is a denormal, which any arithmetic would turn into 0.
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

template <Interpolation kInterpolation, class Time>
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
        for (int i = 0; i < n; ++i)
            out[i] = readWrappingPosition<kInterpolation>(ring, behind(i, time[i] * sampleRate));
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

void DelTapRd_Ctor(DelTapRd& unit) {
    unit.mDelaySamples = static_cast<float>(unit.in0(DelTapRd::kDelayTime) * unit.mRate->sampleRate);
    byRates<DelTapRd::kDelayTime>(unit, [&]<class Time> {
        switch (toInt(unit.in0(DelTapRd::kInterpolation))) {
        case 2: return start<DelTapRd_next<Interpolation::linear, Time>>(unit);
        case 4: return start<DelTapRd_next<Interpolation::cubic, Time>>(unit);
        default: return start<DelTapRd_next<Interpolation::none, Time>>(unit);
        }
    });
}

} // namespace

void defineDelayTaps(UnitInterfaceTable& table) {
    defineUnit<DelTapWr, DelTapWr_Ctor>(table, "DelTapWr");
    defineUnit<DelTapRd, DelTapRd_Ctor>(table, "DelTapRd");
}

} // namespace zelkor::units
