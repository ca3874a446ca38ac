// Units that pull their sources at each trigger, or after each of a series of durations.
#include "units/extended/demand/family.h"

namespace zelkor::units {
namespace {

struct Demand : Unit {
    enum Input { kTrigger, kReset, kSources };
    EdgeDetector trigger;
    EdgeDetector reset;
    PoolArray<float> held; ///< The last value of each source.
};

// Fills the samples from `from` up to but not including `to`, so equal bounds write nothing.
void writeHeld(Demand& unit, int from, int to) {
    for (uint32_t output = 0; output < unit.mNumOutputs; ++output)
        std::fill(unit.out(output) + from, unit.out(output) + to, unit.held[output]);
}

// A source that has run out keeps its last value and marks the unit done. The others are still
// pulled, so they stay in step with the trigger.
void pullSources(Demand& unit, int position) {
    uint32_t input = Demand::kSources;
    for (float& held : unit.held) {
        if (const float x = Unit_PullInput(unit, input++, position); std::isnan(x))
            unit.mDone = true;
        else
            held = x;
    }
}

void Demand_next(Demand& unit, int n) {
    const Signal trigger = unit.signal(Demand::kTrigger);
    const Signal reset = unit.signal(Demand::kReset);
    // When neither input is at audio rate, one check serves the whole block, and a trigger then
    // counts for its first sample.
    const int frames = unit.isAudioIn(Demand::kTrigger) || unit.isAudioIn(Demand::kReset) ? n : 1;
    int written = 0;
    for (int i = 0; i < frames; ++i) {
        // The reset is handled before the trigger, so when both rise at the same sample the pull
        // gives the first values of the restarted sources.
        if (unit.reset.rises(reset[i])) [[unlikely]]
            resetInputs(unit, Demand::kSources, unit.mNumInputs);
        if (unit.trigger.rises(trigger[i])) [[unlikely]] {
            // The outputs are written in stretches, each with the values that held before the
            // trigger. With 64 samples and triggers at 10 and 30, the stretches are 0 to 10, 10 to
            // 30 and, after the loop, 30 to 64.
            writeHeld(unit, std::exchange(written, i), i);
            pullSources(unit, i + 1);
        }
    }
    writeHeld(unit, written, n);
}

void Demand_Ctor(Demand& unit) {
    // There has to be one source for each output, after the trigger and the reset. The loops over
    // the outputs and over `held` rely on this.
    if (unit.mNumInputs != unit.mNumOutputs + Demand::kSources)
        return failTooFew(unit, __func__, "inputs");
    if (!unit.held.allocate(*unit.mWorld, unit.mNumOutputs))
        return failAllocation(unit, __func__);
    setCalc<Demand_next>(unit);
    services(unit).clearUnitOutputs(unit, 1);
}

struct Duty : Unit {
    enum Input { kDuration, kReset, kDoneAction, kLevel, kGapFirst };
    Countdown untilNext;
    Countdown untilReset; ///< For a demand-rate reset input, which gives the times between resets.
    EdgeDetector reset;   ///< For any other.
    float held;           ///< The output between two pulls: the last level, or 0 for `TDuty`.
};

// Converts seconds to samples in the constructor, where no block position exists yet.
Countdown firstWait(Duty& unit, uint32_t input) {
    return static_cast<float>(Unit_PullInputOnce(unit, input) * unit.mRate->sampleRate);
}

/// Adds the next time of `input` to what is left over from the last, so that fractions of a sample add up.
void waitAgain(Duty& unit, Countdown& wait, uint32_t input, int position) {
    // With a wait of 1.44 samples, two ticks leave -0.56, and the next wait starts at 0.88. The
    // gaps are whole samples, but their average stays at 1.44. NaN from an ended input stays NaN,
    // so that countdown is not due again unless it is set anew.
    wait = wait.left() + static_cast<float>(unit.mRate->sampleRate) * Unit_PullInput(unit, input, position);
}

void restart(Duty& unit) {
    resetInput(unit, Duty::kLevel);
    resetInput(unit, Duty::kDuration);
    // Makes the next pull due at this very sample and drops any fraction left from the old wait.
    unit.untilNext = 0;
}

void followTimedResets(Duty& unit, int position) {
    if (!unit.untilReset.isDue())
        return unit.untilReset.tick();
    restart(unit);
    waitAgain(unit, unit.untilReset, Duty::kReset, position);
}

enum class Output { steps, impulses };

template <Output kOutput>
float nextLevel(Duty& unit, int position) {
    waitAgain(unit, unit.untilNext, Duty::kDuration, position);
    // An ended duration runs the done action, but the level below is still pulled and given. After
    // that the countdown is NaN, and the output holds until a restart.
    if (std::isnan(unit.untilNext.left()))
        doneAction(unit, Duty::kDoneAction);
    const float level = Unit_PullInput(unit, Duty::kLevel, position);
    // For TDuty an ended level gives 0 and does not run the done action. `held` is not touched, so
    // the level lasts a single sample.
    if constexpr (kOutput == Output::impulses)
        return std::isnan(level) ? 0 : level;
    if (std::isnan(level))
        doneAction(unit, Duty::kDoneAction);
    else
        unit.held = level;
    return unit.held;
}

template <Output kOutput>
void Duty_next(Duty& unit, int n) {
    float* out = unit.out();
    const Signal reset = unit.signal(Duty::kReset);
    const bool timedResets = unit.isDemandIn(Duty::kReset);
    const bool heldReset = !timedResets && !unit.isAudioIn(Duty::kReset);
    for (int i = 0; i < n; ++i) {
        if (timedResets)
            followTimedResets(unit, i + 1);
        else if (unit.reset.rises(reset[i]))
            restart(unit);

        // A reset input below audio rate has one value for the block, so once it is checked
        // nothing can interrupt the wait. If 100 samples are left and 64 remain in the block, they
        // are filled at once and 36 are left.
        if (heldReset && unit.untilNext.skip(n - i)) {
            std::fill(out + i, out + n, unit.held);
            return;
        }
        out[i] = unit.untilNext.isDue() ? nextLevel<kOutput>(unit, i + 1) : unit.held;
        unit.untilNext.tick();
    }
}

template <Output kOutput>
void Duty_Ctor(Duty& unit) {
    if (unit.isDemandIn(Duty::kReset))
        unit.untilReset = firstWait(unit, Duty::kReset);
    // TDuty without a gap leaves the wait at 0, so its first impulse comes at the first sample.
    // Duty pulls its first duration here, to go with the first level below.
    if (kOutput == Output::steps || unit.in0(Duty::kGapFirst) != 0)
        unit.untilNext = firstWait(unit, Duty::kDuration);
    if (kOutput == Output::steps)
        unit.held = Unit_PullInputOnce(unit, Duty::kLevel);
    setCalc<Duty_next<kOutput>>(unit);
    unit.out0() = unit.held;
}

} // namespace

void defineDemandDrivers(UnitInterfaceTable& table) {
    defineUnit<Demand, Demand_Ctor>(table, "Demand", Buffers::separate, kEveryOutput);
    defineUnit<Duty, Duty_Ctor<Output::steps>>(table, "Duty", Buffers::separate);
    defineUnit<Duty, Duty_Ctor<Output::impulses>>(table, "TDuty", Buffers::separate);
}

} // namespace zelkor::units
