// Units that measure the time between triggers, or ramp from the last one, to a fraction of a sample.
#include "units/extended/triggers/family.h"

namespace zelkor::units {
namespace {

/// How far from the sample `before` towards the sample `after` the signal passed through 0.
float crossingFraction(float before, float after) { return -before / (after - before); }

struct Stopwatch : Unit {
    struct State {
        /// The frames since the crossing before this one, from which it now counts.
        float lap(float before, float after) {
            const float fraction = crossingFraction(before, after);
            return static_cast<float>(std::exchange(frames, 0)) + fraction - std::exchange(lastFraction, fraction);
        }

        EdgeDetector edge;
        int64_t frames;
        float lastFraction;
        float level;
    } state;
};

/// Outputs `reading` of the frames between the last two rises that lay at least `shortest` frames apart.
template <class Reading>
void timeRises(Stopwatch& unit, int n, int shortest, Reading reading) {
    const Signal in = unit.signal(0);
    stepThrough(unit, n, [=](Stopwatch::State& s, int i) {
        const float before = s.edge.previous;
        ++s.frames;
        if (s.edge.rises(in[i]) && s.frames >= shortest)
            s.level = static_cast<float>(reading(s.lap(before, in[i])));
        return s.level;
    });
}

void ZeroCrossing_next(Stopwatch& unit, int n) {
    timeRises(unit, n, 5, [rate = unit.mRate->sampleRate](float frames) { return rate / frames; });
}

void ZeroCrossing_Ctor(Stopwatch& unit) {
    unit.state.edge.previous = unit.in0(0);
    setCalc<ZeroCrossing_next>(unit);
    unit.out0() = 0;
}

void Timer_next(Stopwatch& unit, int n) {
    timeRises(unit, n, 0, [duration = unit.mRate->sampleDur](float frames) { return frames * duration; });
}

void Timer_Ctor(Stopwatch& unit) {
    unit.state.frames = -1;
    startAndRewind<Timer_next>(unit);
}

struct TriggeredRamp : Unit {
    enum Input { kTrigger, kRate, kStart, kEnd, kResetPosition };
    struct State {
        EdgeDetector trigger;
        double level;
    } state;
};

template <class Trigger, class Speed>
void Sweep_next(TriggeredRamp& unit, int n) {
    using Real = std::conditional_t<Speed::kVaries, float, double>;
    const Trigger trigger(unit, TriggeredRamp::kTrigger);
    const Speed speed(unit, TriggeredRamp::kRate);
    const auto sampleDur = static_cast<Real>(unit.mRate->sampleDur);
    stepThrough(unit, n, [=](TriggeredRamp::State& s, int i) {
        const Real step = sampleDur * speed[i];
        if (const float before = s.trigger.previous; (Trigger::kVaries || i == 0) && s.trigger.rises(trigger[i]))
            s.level = crossingFraction(before, trigger[i]) * step;
        return static_cast<float>(std::exchange(s.level, s.level + step));
    });
}

void Sweep_Ctor(TriggeredRamp& unit) {
    byRates<TriggeredRamp::kTrigger, TriggeredRamp::kRate>(
        unit, [&]<class Trigger, class Speed> { startAndRewind<Sweep_next<Trigger, Speed>>(unit); });
    ignoreConstant(unit, TriggeredRamp::kTrigger, unit.state.trigger);
}

/// What a `Phasor` runs round, in double precision: its level is often a frame number in a long buffer.
struct Loop {
    explicit Loop(const Unit& unit) : start(unit.in0(TriggeredRamp::kStart)), end(unit.in0(TriggeredRamp::kEnd)) {}

    double wrap(double level) const {
        if (!(level >= end || level < start)) [[likely]]
            return level;
        const double range = end - start;
        const bool above = level >= end;
        level += above ? -range : range;
        if (above ? level < end : level >= start)
            return level;
        return end == start ? start : level - range * std::floor((level - start) / range);
    }

    double start, end;
};

template <class Speed>
void Phasor_next(TriggeredRamp& unit, int n) {
    const Signal trigger = unit.signal(TriggeredRamp::kTrigger);
    const Speed speed(unit, TriggeredRamp::kRate);
    const Loop loop(unit);
    const double resetPosition = unit.in0(TriggeredRamp::kResetPosition);
    stepThrough(unit, n, [=](TriggeredRamp::State& s, int i) {
        const double step = speed[i];
        if (const float before = s.trigger.previous; s.trigger.rises(trigger[i]))
            s.level = (1 + crossingFraction(before, trigger[i])) * step + resetPosition;
        return static_cast<float>(std::exchange(s.level, loop.wrap(s.level + step)));
    });
}

/// With a held trigger the rate is held too, and a trigger jumps to the reset position itself.
void Phasor_next_heldTrigger(TriggeredRamp& unit, int n) {
    const double step = unit.in0(TriggeredRamp::kRate);
    const Loop loop(unit);
    if (unit.state.trigger.rises(unit.in0(TriggeredRamp::kTrigger)))
        unit.state.level = unit.in0(TriggeredRamp::kResetPosition);
    stepThrough(unit, n, [=](TriggeredRamp::State& s, int) {
        const double level = loop.wrap(s.level);
        s.level = level + step;
        return static_cast<float>(level);
    });
}

void Phasor_Ctor(TriggeredRamp& unit) {
    unit.state.level = unit.in0(TriggeredRamp::kStart);
    if (unit.isAudio() && !unit.isAudioIn(TriggeredRamp::kTrigger))
        startAndRewind<Phasor_next_heldTrigger>(unit);
    else
        byRates<TriggeredRamp::kRate>(unit, [&]<class Speed> { startAndRewind<Phasor_next<Speed>>(unit); });
}

} // namespace

void defineTimers(UnitInterfaceTable& table) {
    defineUnit<Stopwatch, ZeroCrossing_Ctor>(table, "ZeroCrossing", kOwnReach);
    defineUnit<Stopwatch, Timer_Ctor>(table, "Timer", kOwnReach);
    defineUnit<TriggeredRamp, Sweep_Ctor>(table, "Sweep", kOwnReach);
    defineUnit<TriggeredRamp, Phasor_Ctor>(table, "Phasor", kOwnReach);
}

} // namespace zelkor::units
