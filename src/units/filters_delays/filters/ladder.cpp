// MoogFF: four one-pole low-passes in a feedback loop that is solved without a delay.
#include "units/filters_delays/filters/family.h"
#include "units/filters_delays/filters/one_pole_lanes.h"

#include <array>

namespace zelkor::units {
namespace {

/// What the output would be without feedback, for one ladder or for half of the lanes.
template <class Real>
[[gnu::always_inline]] inline Real openLadder(Real b0, const Real* s, Real directGain, Real x) {
    return ((b0 * s[0] + s[1]) * b0 + s[2]) * b0 + s[3] + directGain * x;
}

/// Takes the sections `s` through a sample whose output `y` is known.
template <class Real>
[[gnu::always_inline]] inline void advanceLadder(Real b0, Real a1, Real* s, Real x, Real y, Real feedback) {
    const Real u = (x - feedback * y) * b0, first = u + s[0];
    const Real v = first * b0, second = v + s[1];
    const Real w = second * b0, third = w + s[2];
    const Real next[4] = {u - a1 * first, v - a1 * second, w - a1 * third, third * b0 - a1 * y};
    for (int k = 0; k < 4; ++k)
        s[k] = next[k];
}

struct Ladder {
    void tune(const Rate& rate, float frequency) {
        const double warped = 2 * std::tan(rate.sampleDur * std::numbers::pi_v<float> * frequency) * rate.sampleRate;
        const double w = std::max(warped, 0.0) * rate.sampleDur;
        b0 = w / (w + 2);
        a1 = (w - 2) / (w + 2);
        directGain = b0 * b0 * b0 * b0;
    }

    double b0, a1, directGain;
    std::array<double, 4> s;
};

struct MoogFF : Unit {
    enum Input { kFrequency = kSignal + 1, kFeedback, kReset };

    Ladder mLadder;
    float mFrequency = kNaN;
    float mFeedback;
};

/// What a call works out before its loop: the ladder reset and tuned, and the feedback now and in the last call.
struct LadderPlan {
    Ladder ladder;
    float feedback, previous;
};

LadderPlan planLadder(MoogFF& unit) {
    Ladder ladder = unit.mLadder;
    if (unit.in0(MoogFF::kReset) > 0)
        ladder.s = {};
    if (const float frequency = unit.in0(MoogFF::kFrequency); frequency != unit.mFrequency)
        ladder.tune(*unit.mRate, unit.mFrequency = frequency);
    const float feedback = clampBetween(unit.in0(MoogFF::kFeedback), 0, 4);
    return {ladder, feedback, std::exchange(unit.mFeedback, feedback)};
}

/// 1 / the gain of the loop at a held feedback.
double closingAt(const Ladder& ladder, float feedback) { return 1 / (feedback * ladder.directGain + 1); }

void MoogFF_next(MoogFF& unit, int n) {
    const auto [ladder, feedback, previous] = planLadder(unit);
    const double b0 = ladder.b0, a1 = ladder.a1, directGain = ladder.directGain;
    // The sections as four values, and as an array of them only within a sample, so that they stay in registers.
    double s0 = ladder.s[0], s1 = ladder.s[1], s2 = ladder.s[2], s3 = ladder.s[3];
    const auto tick = [&](double x, auto output) {
        double s[4] = {s0, s1, s2, s3};
        const auto [y, fed] = output(openLadder(b0, s, directGain, x));
        advanceLadder(b0, a1, s, x, y, fed);
        s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
        return y;
    };
    if (previous == feedback) {
        const double closing = closingAt(ladder, feedback), fed = feedback;
        filterBlock(unit, n, [&](double x) {
            return tick(x, [&](double open) { return std::pair{open * closing, fed}; });
        });
    } else {
        Ramp<> ramp(unit, previous, feedback);
        filterBlock(unit, n, [&](double x) {
            const double now = ramp.useThenStep();
            return tick(x, [&](double open) { return std::pair{open / (now * directGain + 1), now}; });
        });
    }
    unit.mLadder = ladder;
    for (int k = 0; const double section : {s0, s1, s2, s3})
        unit.mLadder.s[k++] = guardState(section);
}

/// `MoogFF_next` in lanes, for ladders whose feedback holds through the call; one whose feedback moves plays alone.
/// The four sections are the state, and the ladder's coefficients, the feedback and the closing follow them as values
/// that no tick changes.
struct LadderLanes {
    using Record = MoogFF;
    using Plan = LadderPlan;
    static constexpr int kStates = 9, kRamps = 1;
    enum Held { kB0 = 4, kA1, kDirectGain, kClosing, kFeedbackValue };

    static Plan plan(MoogFF& unit) {
        Plan plan = planLadder(unit);
        unit.mLadder = plan.ladder;
        return plan;
    }
    static bool playsTogether(const Plan& plan) { return plan.previous == plan.feedback; }
    static void load(const MoogFF&, const Plan& plan, double (&state)[kStates], Ramp<double> (&ramps)[kRamps]) {
        for (int k = 0; k < 4; ++k)
            state[k] = plan.ladder.s[k];
        state[kB0] = plan.ladder.b0;
        state[kA1] = plan.ladder.a1;
        state[kDirectGain] = plan.ladder.directGain;
        state[kClosing] = closingAt(plan.ladder, plan.feedback);
        state[kFeedbackValue] = plan.feedback;
        ramps[0] = {0, 0};
    }
    [[gnu::always_inline]] static DoubleHalf tick(DoubleHalf x, RampHalf (&)[kRamps], DoubleHalf (&state)[kStates]) {
        const DoubleHalf y = openLadder(state[kB0], state, state[kDirectGain], x) * state[kClosing];
        advanceLadder(state[kB0], state[kA1], state, x, y, state[kFeedbackValue]);
        return y;
    }
    static void keep(MoogFF& unit, const double (&state)[kStates]) {
        for (int k = 0; k < 4; ++k)
            unit.mLadder.s[k] = guardState(state[k]);
    }
};

/// `MoogFF_next` in lanes, for calls in which some ladder's feedback moves, as a float's ramp: it steps in doubles
/// rounded to floats, which are the float's sums, and each lane takes the expression of its kernel, whether its
/// feedback moves or holds.
struct MovingLadderLanes : LadderLanes {
    static constexpr int kStates = LadderLanes::kStates + 1;
    enum Moves { kMoving = LadderLanes::kStates };

    static bool playsTogether(const Plan&) { return true; }
    static void load(MoogFF& unit, const Plan& plan, double (&state)[kStates], Ramp<double> (&ramps)[kRamps]) {
        double held[LadderLanes::kStates];
        LadderLanes::load(unit, plan, held, ramps);
        std::ranges::copy(held, state);
        const bool moving = plan.previous != plan.feedback;
        state[kMoving] = moving;
        const Ramp<> ramp = moving ? Ramp<>(unit, plan.previous, plan.feedback) : Ramp<>(0, 0);
        ramps[0] = {ramp.value, ramp.slope};
    }
    [[gnu::always_inline]] static DoubleHalf tick(DoubleHalf x, RampHalf (&ramps)[kRamps],
                                                  DoubleHalf (&state)[kStates]) {
        const DoubleHalf now = ramps[0].value;
        ramps[0].value = __builtin_convertvector(__builtin_convertvector(now + ramps[0].slope, FloatHalf), DoubleHalf);
        const HalfMask moving = state[kMoving] != 0.0;
        const DoubleHalf open = openLadder(state[kB0], state, state[kDirectGain], x);
        const DoubleHalf y = moving ? open / (now * state[kDirectGain] + 1.0) : open * state[kClosing];
        advanceLadder(state[kB0], state[kA1], state, x, y, moving ? now : state[kFeedbackValue]);
        return y;
    }
    static void keep(MoogFF& unit, const double (&state)[kStates]) {
        double held[LadderLanes::kStates];
        std::copy_n(state, LadderLanes::kStates, held);
        LadderLanes::keep(unit, held);
    }
};

/// Whether the feedback of any of the ladders of `count` synths moves in this call.
bool anyFeedbackMoves(Unit* const* units, int count) {
    for (int lane = 0; lane < count; ++lane) {
        const auto& unit = static_cast<const MoogFF&>(*units[lane]);
        if (clampBetween(unit.in0(MoogFF::kFeedback), 0, 4) != unit.mFeedback)
            return true;
    }
    return false;
}

/// The ladders of `count` synths in lanes, by the kind for moving feedback where any of them moves.
ZELKOR_WIDE_VECTORS void Ladder_wideLanes(Unit* const* units, int count, int n) {
    if (anyFeedbackMoves(units, count))
        return OnePole_wideLanes<MovingLadderLanes>(units, count, n);
    OnePole_wideLanes<LadderLanes>(units, count, n);
}

ZELKOR_WIDE_VECTORS void Ladder_wideLanesVia(Unit* const* units, int count, int n, const float* taken, float* handed) {
    if (anyFeedbackMoves(units, count))
        return OnePole_wideLanesVia<MovingLadderLanes>(units, count, n, taken, handed);
    OnePole_wideLanesVia<LadderLanes>(units, count, n, taken, handed);
}

void MoogFF_Ctor(MoogFF& unit) {
    unit.mFeedback = unit.in0(MoogFF::kFeedback);
    start<MoogFF_next>(unit);
}

} // namespace

void defineLadderFilter(UnitInterfaceTable& table) {
    SideBySide sideBySide = kOwnReach;
    static constexpr LaneKernel kLadderLanes[] = {{detail::calc<MoogFF_next>, filterLanes<Ladder_wideLanes>,
                                                   filterLanesVia<Ladder_wideLanes, Ladder_wideLanesVia>, true, true}};
    sideBySide.kernels = kLadderLanes;
    defineUnit<MoogFF, MoogFF_Ctor>(table, "MoogFF", sideBySide);
}

} // namespace zelkor::units
