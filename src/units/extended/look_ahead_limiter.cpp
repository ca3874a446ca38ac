// TBLimiter and TBLimiter2: brick-wall limiters. The signal is delayed, while the gain is the least that any sample in
// the delay needs, smoothed so that it has arrived there when that sample comes out.
#include "units/kit/effect.h"

#include <array>

namespace zelkor::units {
namespace {

/// The smallest of the last `span` values, in constant time on average: only values that can still win are kept.
class SlidingMinimum {
public:
    bool allocate(World& world, uint32_t span) {
        mSpan = span;
        return mQueue.allocate(world, span + 1);
    }

    float operator()(float value) {
        while (mCount > 0 && at(mCount - 1).value >= value)
            --mCount;
        at(mCount++) = {value, mNow};
        if (mNow++ - at(0).time >= mSpan) {
            mOldest = mOldest == mSpan ? 0 : mOldest + 1;
            --mCount;
        }
        return at(0).value;
    }

private:
    struct Entry {
        float value;
        uint32_t time;
    };

    Entry& at(uint32_t age) { return mQueue[mOldest + age > mSpan ? mOldest + age - mSpan - 1 : mOldest + age]; }

    PoolArray<Entry> mQueue; ///< A ring, rising from the oldest to the newest.
    uint32_t mSpan, mOldest, mCount, mNow;
};

/// Gives back what was put in `length` calls before.
template <class Value>
class Delay {
public:
    bool allocate(World& world, uint32_t length, Value initial) {
        const bool granted = mRing.allocateUncleared(world, length);
        std::ranges::fill(mRing, initial);
        return granted;
    }

    size_t length() const { return mRing.size(); }

    Value operator()(Value value) {
        std::swap(value, mRing[mPosition]);
        if (++mPosition == mRing.size())
            mPosition = 0;
        return value;
    }

private:
    PoolArray<Value> mRing;
    size_t mPosition;
};

/// Starts as if it had always been given 1.
class MovingAverage {
public:
    bool allocate(World& world, uint32_t length) {
        mSum = length;
        return mDelay.allocate(world, length, 1);
    }

    float operator()(float value) {
        mSum += static_cast<double>(value) - mDelay(value);
        return static_cast<float>(mSum / static_cast<double>(mDelay.length()));
    }

private:
    Delay<float> mDelay;
    double mSum;
};

struct Settings {
    Settings(float level, float releaseTime, double sampleRate) : ceiling(level > 0 ? level : 1e-6f) {
        const auto pole = [](double samples) { return samples < 1 ? 0 : std::exp(-1 / samples); };
        const double release = (releaseTime > 0 ? releaseTime : 1e-4f) * sampleRate;
        fastRelease = static_cast<float>(pole(release));
        slowRelease = static_cast<float>(pole(8 * release));
        depthStep = static_cast<float>(1 - pole(0.15f * sampleRate));
    }

    float ceiling, fastRelease, slowRelease, depthStep;
};

class GainComputer {
public:
    bool allocate(World& world, uint32_t lookAhead) {
        return mMinimum.allocate(world, lookAhead + 1) && std::ranges::all_of(mAverages, [&](MovingAverage& average) {
                   return average.allocate(world, lookAhead / 3 + 1);
               });
    }

    float operator()(float peak, const Settings& settings) {
        const float needed = mMinimum(peak > settings.ceiling ? settings.ceiling / peak : 1);
        mDepth += settings.depthStep * (1 - needed - mDepth);
        // The deeper the limiting has been, the slower it lets go.
        const float release =
            linearInterp(std::clamp(4 * mDepth, 0.0f, 1.0f), settings.fastRelease, settings.slowRelease);
        mGain = mGain >= needed ? needed : linearInterp(release, needed, mGain);
        return mAverages[2](mAverages[1](mAverages[0](mGain)));
    }

private:
    SlidingMinimum mMinimum;
    MovingAverage mAverages[3];
    float mGain = 1;
    float mDepth; ///< The gain reduction of about the last 150 ms.
};

/// The channels are the first inputs and outputs. The stereo unit outputs its gain as well.
template <uint32_t kChannels>
struct TBLimiter : Unit {
    enum Input { kLevel = kChannels, kLookAhead, kReleaseTime };
    using Frame = std::array<float, kChannels>;

    GainComputer mGain;
    Delay<Frame> mDelay;
};

template <uint32_t kChannels>
void TBLimiter_next(TBLimiter<kChannels>& unit, int n) {
    const Settings settings(unit.in0(unit.kLevel), unit.in0(unit.kReleaseTime), unit.mRate->sampleRate);
    const float* in[] = {unit.in(0), unit.in(kChannels - 1)};
    float* out[] = {unit.out(0), unit.out(1), unit.out(2)};
    for (int i = 0; i < n; ++i) {
        typename TBLimiter<kChannels>::Frame frame;
        float peak = 0;
        for (uint32_t channel = 0; channel < kChannels; ++channel)
            peak = std::max(peak, std::abs(frame[channel] = in[channel][i]));
        const float gain = unit.mGain(peak, settings);
        frame = unit.mDelay(frame);
        for (uint32_t channel = 0; channel < kChannels; ++channel)
            out[channel][i] = frame[channel] * gain;
        if constexpr (kChannels == 2)
            out[2][i] = gain;
    }
}

template <uint32_t kChannels>
void TBLimiter_Ctor(TBLimiter<kChannels>& unit) {
    const int32_t lookAhead = std::clamp(toInt(unit.in0(unit.kLookAhead) * unit.mRate->sampleRate + 0.5), 4, 65536);
    if (!unit.mGain.allocate(*unit.mWorld, lookAhead) || !unit.mDelay.allocate(*unit.mWorld, lookAhead, {})) {
        services(unit).print(*unit.mWorld, "TBLimiter: alloc failed, increase the server's RT memory\n");
        unit.mDone = true;
    } else {
        start<TBLimiter_next<kChannels>>(unit);
    }
    services(unit).clearUnitOutputs(unit, 1);
}

} // namespace

void TBLimiterUnits_Load(UnitInterfaceTable& table) {
    defineUnit<TBLimiter<1>, TBLimiter_Ctor<1>>(table, "TBLimiter");
    defineUnit<TBLimiter<2>, TBLimiter_Ctor<2>>(table, "TBLimiter2", Writes{3});
}

} // namespace zelkor::units
