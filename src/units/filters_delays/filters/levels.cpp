// Units that follow the level of a signal: Amplitude, Compander and DetectSilence.
#include "units/filters_delays/filters/family.h"

namespace zelkor::units {
namespace {

/// A peak follower whose two times, in which it covers 20 dB, are neighbouring inputs.
struct Follower {
    // This is ln 0.1. A falling or rising level has a tenth of its distance to the input left
    // after the given time.
    static constexpr double kLog01 = -2.302585092994046;

    /// Follows `n` samples, and hands each level to `use(i, level)`.
    template <class Use>
    void run(const Unit& unit, uint32_t attackInput, const float* in, int n, Use use) {
        const float rising = attack.update(unit, attackInput, kLog01);
        const float falling = release.update(unit, attackInput + 1, kLog01);
        float now = level;
        for (int i = 0; i < n; ++i) {
            const float size = std::abs(in[i]);
            // The coefficient is the share of the distance that remains. With 0.9, a level of 1
            // over a silent input goes to 0.9, then 0.81.
            now = size + (now > size ? falling : rising) * (now - size);
            use(i, now);
        }
        // A NaN or infinity would otherwise feed back into every later block.
        level = finiteOrZero(now);
    }

    TimeConstant<float> attack, release;
    float level;
};

struct Amplitude : Unit {
    enum Input { kAttackTime = kSignal + 1, kReleaseTime };

    Follower mFollower;
};

void Amplitude_next(Amplitude& unit, int n) {
    unit.mFollower.run(unit, Amplitude::kAttackTime, unit.in(kSignal), n,
                       [out = unit.out()](int i, float level) { out[i] = level; });
}

/// It follows every sample of the block, with times that still count in blocks.
void Amplitude_next_atok(Amplitude& unit) {
    float last = 0;
    // The length comes from the audio rate, since the input holds a whole audio block while this
    // unit writes one value.
    unit.mFollower.run(unit, Amplitude::kAttackTime, unit.in(kSignal), unit.mParent->mAudioRate->blockLength,
                       [&](int, float level) { last = level; });
    unit.out0() = last;
}

void Amplitude_Ctor(Amplitude& unit) {
    unit.mFollower.level = std::abs(unit.in0(kSignal));
    start<Amplitude_next>(unit);
    if (unit.isAudioIn(kSignal) && unit.mCalcRate == CalcRate::control)
        setCalc<Amplitude_next_atok>(unit);
}

struct Compander : Unit {
    enum Input { kControl = kSignal + 1, kThreshold, kSlopeBelow, kSlopeAbove, kClampTime, kRelaxTime };

    // Above the threshold, a level of 1 with threshold 0.5 and slope 0.5 gives 2^-0.5, about 0.71.
    // A level equal to the threshold counts as above.
    float wantedGain() const {
        const float threshold = in0(kThreshold);
        const bool below = threshold > mFollower.level;
        const float slope = in0(below ? kSlopeBelow : kSlopeAbove);
        if (slope == 1)
            return 1;
        const float gain = std::pow(mFollower.level / threshold, slope - 1);
        // Only the lower side is bounded. At level 0, a slope of 0.5 makes the power infinite and
        // the gain 1, while a slope of 2 gives 0.
        return !below ? gain : std::abs(gain) < 1e-15f ? 0 : std::abs(gain) > 1e15f ? 1 : gain;
    }

    Follower mFollower;
    float mGain;
};

void Compander_next(Compander& unit, int n) {
    // Only the level left at the end of the block matters, and `wantedGain` reads it, so this must
    // run first.
    unit.mFollower.run(unit, Compander::kClampTime, unit.in(Compander::kControl), n, [](int, float) {});
    const float wanted = unit.wantedGain();
    // One gain is worked out per block, and the line from the previous one avoids a jump.
    Ramp<> gain(unit, unit.mGain, wanted);
    const float* in = unit.in(kSignal);
    const auto ramped = [&](auto at) { fillBlock(unit.out(), n, [&](int i) { return at(i) * in[i]; }); };
    if (!rampAsProducts(gain, n, ramped))
        filterBlock(unit, n, [&](float x) { return gain.useThenStep() * x; });
    unit.mGain = gain.reachedOr(wanted);
}

struct DetectSilence : Unit {
    enum Input { kThreshold = kSignal + 1, kTime, kDoneAction };
    // It differs from 0 so that silence before the first sound is not counted.
    static constexpr int64_t kNoSoundYet = -1;

    int64_t mSilentSamples = kNoSoundYet;
};

void DetectSilence_next(DetectSilence& unit, int n) {
    const float threshold = unit.in0(DetectSilence::kThreshold);
    const int32_t limit = toInt(unit.in0(DetectSilence::kTime) * unit.mRate->sampleRate);
    const int32_t action = toInt(unit.in0(DetectSilence::kDoneAction));
    int64_t silent = unit.mSilentSamples;
    bool detected = false;
    filterBlock(unit, n, [&](float x) {
        // A sample exactly at the threshold is silent, and so is a NaN, as its comparison is
        // false.
        if (std::abs(x) > threshold) {
            silent = 0;
            return false;
        }
        // With a limit of 3, a loud sample and three quiet ones give 0, 0, 0, 1. The output then
        // stays 1 until the next loud sample.
        const bool longEnough = silent != DetectSilence::kNoSoundYet && ++silent >= limit;
        detected |= longEnough;
        return longEnough;
    });
    unit.mSilentSamples = silent;
    // The action runs at most once a call, but again in each later call while the silence lasts.
    if (detected)
        services(unit).doneAction(action, unit);
}

void DetectSilence_Ctor(DetectSilence& unit) {
    services(unit).clearUnitOutputs(unit, 1);
    setCalc<DetectSilence_next>(unit);
}

} // namespace

void defineLevelUnits(UnitInterfaceTable& table) {
    defineUnit<Amplitude, Amplitude_Ctor>(table, "Amplitude", kOwnReach);
    defineUnit<Compander, start<Compander_next>>(table, "Compander", kOwnReach);
    defineUnit<DetectSilence, DetectSilence_Ctor>(table, "DetectSilence",
                                                  {.reach = Reach::own, .doneActionInput = DetectSilence::kDoneAction});
}

} // namespace zelkor::units
