// Limiter and Normalizer. The signal passes through three sections of equal length: one is being filled, one waits, one
// is played. By the time a section is played, the gain has had a whole section to make room for its peak.
#include "units/filters_delays/filters/family.h"

#include <limits>

namespace zelkor::units {
namespace {

struct Limit {
    static constexpr const char* kConstructorName = "Limiter_Ctor";
    static float gainFor(float peak, float level) { return peak > level ? level / peak : 1; }
};

struct Normalize {
    static constexpr const char* kConstructorName = "Normalizer_Ctor";
    static float gainFor(float peak, float level) { return peak > 1e-5f ? level / peak : level * 100000; }
};

struct LookAhead : Unit {
    enum Input { kLevel = kSignal + 1, kDuration };
    static constexpr int32_t kLongestSection = 1 << 26;

    float* section(uint64_t number) const { return mSections.data() + number % 3 * mLength + mPosition; }

    PoolArray<float> mSections;
    int32_t mLength;
    int32_t mPosition;
    uint64_t mFilled; ///< Sections so far.
    Ramp<> mGain{1, 0};
    float mPeak, mPreviousPeak;
};

/// The greatest of `above` and the magnitudes of `samples` that are not NaN, eight at a time: the greatest of a set
/// does not depend on the order in which it is sought.
[[gnu::always_inline]] inline float highestMagnitude(const float* samples, int n, float above) {
    FloatLanes highest = FloatLanes{} + above;
    int i = 0;
    for (; i + kLaneCount <= n; i += kLaneCount) {
        const auto magnitude = reinterpret_cast<FloatLanes>(reinterpret_cast<IntLanes>(loadLanes(samples + i)) &
                                                            std::numeric_limits<int32_t>::max());
        highest = highest < magnitude ? magnitude : highest;
    }
    float peak = highestLane(highest);
    for (; i < n; ++i)
        peak = std::max(peak, std::abs(samples[i]));
    return peak;
}

[[gnu::always_inline]] inline void runWithinSection(LookAhead& unit, const float* in, float* out, int n) {
    float* filling = unit.section(unit.mFilled);
    const float* playing = unit.section(unit.mFilled + 1);
    const bool primed = unit.mFilled >= 2;
    // The input is kept before anything is written, as the output may be the input's own block.
    copyFloats(n, filling, in);
    unit.mPeak = highestMagnitude(filling, n, unit.mPeak);
    // Mostly the gain stays between two powers of two for a while, where each of its values is a product.
    Ramp<>& gain = unit.mGain;
    const auto play = [&](auto at) { fillBlock(out, n, [&](int i) { return primed ? at(i) * playing[i] : 0; }); };
    if (!rampAsProducts(gain, n, play)) {
        for (int i = 0; i < n; ++i) {
            const float now = gain.useThenStep();
            out[i] = primed ? now * playing[i] : 0;
        }
    }
    unit.mPosition += n;
}

template <class Rule>
void LookAhead_next(LookAhead& unit, int n) {
    const float level = unit.in0(LookAhead::kLevel);
    const float* in = unit.in(kSignal);
    for (int done = 0; done < n;) {
        const int run = std::min(n - done, unit.mLength - unit.mPosition);
        runWithinSection(unit, in + done, unit.out() + done, run);
        done += run;
        if (unit.mPosition == unit.mLength) {
            const float wanted = Rule::gainFor(std::max(unit.mPreviousPeak, unit.mPeak), level);
            const float gain = unit.mGain.reachedOr(wanted);
            unit.mGain = {gain, (wanted - gain) * (1 / static_cast<float>(unit.mLength))};
            unit.mPreviousPeak = std::exchange(unit.mPeak, 0);
            unit.mPosition = 0;
            ++unit.mFilled;
        }
    }
}

template <class Rule>
void LookAhead_Ctor(LookAhead& unit) {
    const int32_t length = toInt(std::ceil(unit.in0(LookAhead::kDuration) * unit.mRate->sampleRate));
    unit.mLength = std::clamp(length, 1, LookAhead::kLongestSection);
    if (!unit.mSections.allocateUncleared(*unit.mWorld, 3 * unit.mLength))
        return failAllocation(unit, Rule::kConstructorName);
    setWideCalc<LookAhead_next<Rule>>(unit);
    computeFirstSample(unit);
}

} // namespace

void defineLookAheadUnits(UnitInterfaceTable& table) {
    defineUnit<LookAhead, LookAhead_Ctor<Limit>>(table, "Limiter", kOwnReach);
    defineUnit<LookAhead, LookAhead_Ctor<Normalize>>(table, "Normalizer", kOwnReach);
}

} // namespace zelkor::units
