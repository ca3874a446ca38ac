// Limiter and Normalizer. The signal passes through three sections of equal length: one is being filled, one waits, one
// is played. By the time a section is played, the gain has had a whole section to make room for its peak.
#include "units/filters_delays/filters/family.h"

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

void runWithinSection(LookAhead& unit, const float* in, float* out, int n) {
    float* filling = unit.section(unit.mFilled);
    const float* playing = unit.section(unit.mFilled + 1);
    const bool primed = unit.mFilled >= 2;
    Ramp<> gain = unit.mGain;
    float peak = unit.mPeak;
    for (int i = 0; i < n; ++i) {
        peak = std::max(peak, std::abs(filling[i] = in[i]));
        const float now = gain.useThenStep();
        out[i] = primed ? now * playing[i] : 0;
    }
    unit.mGain = gain;
    unit.mPeak = peak;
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
    start<LookAhead_next<Rule>>(unit);
}

} // namespace

void defineLookAheadUnits(UnitInterfaceTable& table) {
    defineUnit<LookAhead, LookAhead_Ctor<Limit>>(table, "Limiter", kOwnReach);
    defineUnit<LookAhead, LookAhead_Ctor<Normalize>>(table, "Normalizer", kOwnReach);
}

} // namespace zelkor::units
