// Flip-flops and counters: units whose level a trigger moves on.
#include "units/extended/triggers/family.h"

namespace zelkor::units {
namespace {

// Keeps a level that moves only when a trigger or a reset rises, and separately thins a run of
// triggers down to one pulse in several. The flip-flop with a reset, the pulse count and the
// stepper all run through `count`, which takes one rule for restarting the level and one for
// advancing it. Their constructors choose between working on each sample and working once a block.
// The divider has its own state, because it puts out single-sample pulses and not a held level.
struct Counter : Unit {
    enum Input { kTrigger, kReset };
    struct State {
        EdgeDetector trigger;
        EdgeDetector reset;
        float level;
    } state;
};

/// A reset makes the level `restart()`; a trigger without one makes it `advance(level)`.
template <class Restart, class Advance>
void count(Counter& unit, int n, Restart restart, Advance advance) {
    const Signal trigger = unit.signal(Counter::kTrigger);
    const Signal reset = unit.signal(Counter::kReset);
    stepThrough(unit, n, [=](Counter::State& s, int i) {
        // Asked before the reset is looked at, so that the detector sees this sample even if the
        // reset wins. Otherwise a trigger that rose along with a reset would still look new one
        // sample later.
        const bool fired = s.trigger.rises(trigger[i]);
        if (s.reset.rises(reset[i]))
            s.level = restart();
        else if (fired)
            s.level = advance(s.level);
        return s.level;
    });
}

template <auto Calc>
constexpr auto Counter_Ctor = startDrivenBy<Calc, Counter::kTrigger, Counter::kReset>;

constexpr auto kToZero = [] { return 0.0f; };

void ToggleFF_next(Counter& unit, int n) {
    const Signal trigger = unit.signal(Counter::kTrigger);
    stepThrough(unit, n, [=](Counter::State& s, int i) {
        return s.level = s.trigger.rises(trigger[i]) ? 1 - s.level : s.level;
    });
}

void SetResetFF_next(Counter& unit, int n) {
    count(unit, n, kToZero, [](float) { return 1.0f; });
}

void PulseCount_next(Counter& unit, int n) {
    count(unit, n, kToZero, [](float level) { return level + 1; });
}

void PulseCount_Ctor(Counter& unit) {
    Counter_Ctor<PulseCount_next>(unit);
    // A constant reset above 0 would otherwise win over a trigger on the first sample and lose
    // that count.
    ignoreConstant(unit, Counter::kReset, unit.state.reset);
}

struct Stepper : Counter {
    enum Setting { kMin = kReset + 1, kMax, kStep, kResetValue };

    int64_t setting(Setting input) const { return toInt(in0(input)); }
};

/// Into [low, high]. With the bounds the wrong way round, the first fold decides the sign of the remainder.
float wrapStep(int64_t x, int64_t low, int64_t high) {
    const int64_t range = high - low + 1;
    // Shifts by one whole range, which changes nothing when the bounds are in order. With low 5
    // and high 2 the range is -2: 4 folds from -1 to 1 and ends as 6, where an unfolded -1 would
    // end as 2.
    const int64_t folded = x - low < range ? x - low + range : x - low - range;
    // The range is 0 when high is one below low; the result is then low, without a division by
    // zero.
    const int64_t remainder = range == 0 ? 0 : folded % range;
    return static_cast<float>(low + (remainder < 0 ? remainder + range : remainder));
}

void Stepper_next(Stepper& unit, int n) {
    const int64_t low = unit.setting(Stepper::kMin);
    const int64_t high = unit.setting(Stepper::kMax);
    const int64_t step = unit.setting(Stepper::kStep);
    const int64_t resetValue = unit.setting(Stepper::kResetValue);
    // Both rules wrap: within 0 to 7, a reset value of 10 gives 2, and level 6 with step 3 gives
    // 1. New bounds take effect at the next trigger or reset.
    count(
        unit, n, [=] { return wrapStep(resetValue, low, high); },
        [=](float level) { return wrapStep(toInt(level) + step, low, high); });
}

void Stepper_Ctor(Stepper& unit) {
    // Not wrapped here, so a reset value outside the bounds stands until the first trigger or
    // reset.
    unit.state.level = static_cast<float>(unit.setting(Stepper::kResetValue));
    Counter_Ctor<Stepper_next>(unit);
    if (unit.isAudio() && unit.isAudioIn(Counter::kTrigger))
        ignoreConstant(unit, Counter::kReset, unit.state.reset);
}

struct PulseDivider : Unit {
    enum Input { kTrigger, kDivision, kStart };
    struct State {
        EdgeDetector trigger;
        int64_t count;
    } state;
};

void PulseDivider_next(PulseDivider& unit, int n) {
    const Signal trigger = unit.signal(PulseDivider::kTrigger);
    const int32_t division = toInt(unit.in0(PulseDivider::kDivision));
    stepThrough(unit, n, [=](PulseDivider::State& s, int i) {
        // Only a rise reaches the increment. With a division of 3, two rises give 0 and the third
        // gives 1; a division of 1 or less lets each rise through.
        if (!s.trigger.rises(trigger[i]) || ++s.count < division)
            return 0.0f;
        s.count = 0;
        return 1.0f;
    });
}

void PulseDivider_Ctor(PulseDivider& unit) {
    // Rounds to the nearest whole number. A start of 2 with a division of 3 makes the very first
    // trigger fire.
    unit.state.count = toInt(std::floor(unit.in0(PulseDivider::kStart) + 0.5));
    startAndRewind<PulseDivider_next>(unit);
}

} // namespace

void defineCounters(UnitInterfaceTable& table) {
    defineUnit<Counter, startDrivenBy<ToggleFF_next, Counter::kTrigger>>(table, "ToggleFF", kOwnReach);
    defineUnit<Counter, Counter_Ctor<SetResetFF_next>>(table, "SetResetFF", kOwnReach);
    defineUnit<Counter, PulseCount_Ctor>(table, "PulseCount", kOwnReach);
    defineUnit<Stepper, Stepper_Ctor>(table, "Stepper", kOwnReach);
    defineUnit<PulseDivider, PulseDivider_Ctor>(table, "PulseDivider", kOwnReach);
}

} // namespace zelkor::units
