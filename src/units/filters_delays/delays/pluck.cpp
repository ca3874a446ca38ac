// Pluck: a string. A trigger lets one period of the input into a delay that feeds back through a one-pole filter.
#include "units/filters_delays/delays/delay_line.h"
#include "units/filters_delays/delays/family.h"
#include "units/kit/effect.h"

namespace zelkor::units {
namespace {

// Plays a plucked string by sending a burst of input round a feedback delay. The constructor
// allocates the line, seeds the control state and picks a variant of the calculation by the
// coefficient's rate. Each block then reads the delayed signal, smooths it with the one-pole
// filter, outputs it, and writes it back scaled by the feedback gain with any remaining excitation
// added.
struct Pluck : Unit {
    enum Input { kSignal, kTrigger, kMaxDelayTime, kDelayTime, kDecayTime, kCoefficient };

    PoolArray<float> mMemory;
    DelayLine mLine;
    float mDelayTime;
    float mDecayTime;
    float mCoefficient;
    // This and the feedback are where the ramps last stood, while the times above are the inputs
    // they were derived from, kept to detect a change.
    float mDelaySamples;
    float mFeedback;
    float mLastOut;
    EdgeDetector mTrigger;
    uint32_t mExcitationLeft; ///< Input samples still to be let in.
};

template <class Coefficient>
[[gnu::flatten]] void Pluck_next(Pluck& unit, int n) {
    const float* in = unit.in(Pluck::kSignal);
    const Signal trigger = unit.signal(Pluck::kTrigger);
    const Coefficient coefficient(unit, Pluck::kCoefficient);
    const float time = unit.in0(Pluck::kDelayTime);
    const float decay = unit.in0(Pluck::kDecayTime);

    Ramp<> samples(unit.mDelaySamples, 0), feedback(unit.mFeedback, 0), heldCoefficient(unit.mCoefficient, 0);
    // With unchanged controls the ramps stay flat and nothing is derived again. A varying
    // coefficient is left out of the test because the loop reads it sample by sample.
    if (time != unit.mDelayTime || decay != unit.mDecayTime ||
        (!Coefficient::kVaries && coefficient[0] != unit.mCoefficient)) {
        samples = resumeRamp(unit, unit.mDelaySamples, unit.mLine.samplesFor(time));
        feedback = resumeRamp(unit, unit.mFeedback, feedbackCoefficient(time, decay));
        heldCoefficient = resumeRamp(unit, unit.mCoefficient, coefficient[0]);
        unit.mDelayTime = time;
        unit.mDecayTime = decay;
        // The target is stored at once because this ramp is evaluated from the sample index and
        // never stepped, unlike the other two, whose values are saved after the loop.
        unit.mCoefficient = coefficient[0];
    }

    float* out = unit.out();
    DelayLine line = unit.mLine;
    EdgeDetector edge = unit.mTrigger;
    uint32_t excitationLeft = unit.mExcitationLeft;
    float last = unit.mLastOut;
    for (int i = 0; i < n; ++i, ++line.position) {
        // Rounds to the nearest sample: 0.01 s at 48000 Hz lets in 480. A new trigger during a
        // burst restarts the count.
        if (edge.rises(trigger[i]))
            excitationLeft = toInt(time * unit.mRate->sampleRate + 0.5);
        const float excitation = excitationLeft > 0 ? in[i] : 0;
        // Subtracts 1 or 0, so the unsigned count rests at zero instead of wrapping.
        excitationLeft -= excitationLeft > 0;
        const float pole = Coefficient::kVaries ? coefficient[i]
                                                : heldCoefficient.value + static_cast<float>(i) * heldCoefficient.slope;
        const float gain = feedback.useThenStep();
        const std::optional<float> delayed = line.read<Interpolation::cubic>(SplitDelay(samples.stepThenUse()));
        // With a pole of 0.5 and a steady delayed input of 1, the output goes 0.5, 0.75, 0.875
        // towards 1.
        if (delayed)
            last = static_cast<float>((1.0 - std::abs(pole)) * *delayed + pole * last);
        // One NaN or infinity in the string would go round it for ever.
        line.head() = finiteOrZero(delayed ? last * gain + excitation : excitation);
        out[i] = delayed ? last : 0;
    }
    unit.mLine.advanceTo(line.position);
    unit.mTrigger = edge;
    unit.mExcitationLeft = excitationLeft;
    unit.mLastOut = guardState(last);
    unit.mDelaySamples = samples.value;
    unit.mFeedback = feedback.value;
}

void Pluck_Ctor(Pluck& unit) {
    if (!DelayLine_Allocate(unit.mLine, unit.mMemory, unit, unit.in0(Pluck::kMaxDelayTime)))
        return failAllocation(unit, "Pluck_Ctor");
    unit.mLine.sampleRate = static_cast<float>(unit.mRate->sampleRate);
    unit.mLine.shortest = 2;
    // Starting from the current inputs keeps the first block from ramping unless they have changed
    // by then.
    unit.mDelayTime = unit.in0(Pluck::kDelayTime);
    unit.mDecayTime = unit.in0(Pluck::kDecayTime);
    unit.mCoefficient = unit.in0(Pluck::kCoefficient);
    unit.mDelaySamples = unit.mLine.samplesFor(unit.mDelayTime);
    unit.mFeedback = feedbackCoefficient(unit.mDelayTime, unit.mDecayTime);
    byRates<Pluck::kCoefficient>(unit, [&]<class Coefficient> { setCalc<Pluck_next<Coefficient>>(unit); });
    unit.out0() = 0;
}

} // namespace

void definePluck(UnitInterfaceTable& table) { defineUnit<Pluck, Pluck_Ctor>(table, "Pluck", kOwnReach); }

} // namespace zelkor::units
