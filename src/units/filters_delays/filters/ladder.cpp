// MoogFF: four one-pole low-passes in a feedback loop that is solved without a delay.
#include "units/filters_delays/filters/family.h"

#include <array>

namespace zelkor::units {
namespace {

struct Ladder {
    void tune(const Rate& rate, float frequency) {
        const double warped = 2 * std::tan(rate.sampleDur * std::numbers::pi_v<float> * frequency) * rate.sampleRate;
        const double w = std::max(warped, 0.0) * rate.sampleDur;
        b0 = w / (w + 2);
        a1 = (w - 2) / (w + 2);
        directGain = b0 * b0 * b0 * b0;
    }

    /// What the output would be without feedback.
    double open(double x) const { return ((b0 * s[0] + s[1]) * b0 + s[2]) * b0 + s[3] + directGain * x; }

    /// Takes the sections through a sample whose output `y` is known.
    double advance(double x, double y, double feedback) {
        const double u = (x - feedback * y) * b0, first = u + s[0];
        const double v = first * b0, second = v + s[1];
        const double w = second * b0, third = w + s[2];
        s = {u - a1 * first, v - a1 * second, w - a1 * third, third * b0 - a1 * y};
        return y;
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

void MoogFF_next(MoogFF& unit, int n) {
    Ladder ladder = unit.mLadder;
    if (unit.in0(MoogFF::kReset) > 0)
        ladder.s = {};
    if (const float frequency = unit.in0(MoogFF::kFrequency); frequency != unit.mFrequency)
        ladder.tune(*unit.mRate, unit.mFrequency = frequency);

    const float feedback = clampBetween(unit.in0(MoogFF::kFeedback), 0, 4);
    if (const float previous = std::exchange(unit.mFeedback, feedback); previous == feedback) {
        const double closing = 1 / (feedback * ladder.directGain + 1);
        filterBlock(unit, n, [&](double x) { return ladder.advance(x, ladder.open(x) * closing, feedback); });
    } else {
        Ramp<> ramp(unit, previous, feedback);
        filterBlock(unit, n, [&](double x) {
            const double now = ramp.useThenStep();
            return ladder.advance(x, ladder.open(x) / (now * ladder.directGain + 1), now);
        });
    }
    std::ranges::transform(ladder.s, ladder.s.begin(), guardState<double>);
    unit.mLadder = ladder;
}

void MoogFF_Ctor(MoogFF& unit) {
    unit.mFeedback = unit.in0(MoogFF::kFeedback);
    start<MoogFF_next>(unit);
}

} // namespace

void defineLadderFilter(UnitInterfaceTable& table) { defineUnit<MoogFF, MoogFF_Ctor>(table, "MoogFF"); }

} // namespace zelkor::units
