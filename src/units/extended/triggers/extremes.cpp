// Units that follow the largest or smallest value of a signal.
#include "units/extended/triggers/family.h"
#include "units/kit/effect.h"

#include <optional>

namespace zelkor::units {
namespace {

// What is measured of a sample, and which of two measures is kept. A NaN never displaces the level.
struct Largest {
    static float of(float x) { return x; }
    static float keep(float level, float x) { return x > level ? x : level; }
};

struct Smallest {
    static float of(float x) { return x; }
    static float keep(float level, float x) { return x < level ? x : level; }
};

struct Loudest : Largest {
    static float of(float x) { return std::abs(x); }
};

struct Extreme : Unit {
    enum Input { kSignal, kReset };
    struct State {
        EdgeDetector reset;
        float level;
    } state;
};

/// The sample of a reset ends the old run and begins the new one. A held reset falls on the block's last sample.
template <class Measure, class Reset>
void Extreme_next(Extreme& unit, int n) {
    const Signal in = unit.signal(Extreme::kSignal);
    const Reset reset(unit, Extreme::kReset);
    stepThrough(unit, n, [=](Extreme::State& s, int i) {
        const float x = Measure::of(in[i]);
        const float extreme = Measure::keep(s.level, x);
        s.level = (Reset::kVaries || i == n - 1) && s.reset.rises(reset[i]) ? x : extreme;
        return extreme;
    });
}

template <class Measure>
void Extreme_Ctor(Extreme& unit) {
    ignoreConstant(unit, Extreme::kReset, unit.state.reset);
    byRates<Extreme::kReset>(unit, [&]<class Reset> { setCalc<Extreme_next<Measure, Reset>>(unit); });
    unit.out0() = unit.state.level = Measure::of(unit.in0(Extreme::kSignal));
}

/// One value for a whole block of audio. An audio-rate reset reports the run that it ends; a held one starts afresh.
template <class Reset>
void Peak_next_scan(Extreme& unit) {
    const float* in = unit.in(Extreme::kSignal);
    const Reset reset(unit, Extreme::kReset);
    auto [edge, level] = unit.state;
    if (!Reset::kVaries && edge.rises(reset[0]))
        level = Loudest::of(in[0]);

    std::optional<float> ended;
    for (int i = 0, n = unit.mParent->mAudioRate->blockLength; i < n; ++i) {
        const float x = Loudest::of(in[i]);
        level = Loudest::keep(level, x);
        if (Reset::kVaries && edge.rises(reset[i]))
            ended = std::exchange(level, x);
    }
    unit.state = {edge, level};
    unit.out0() = ended.value_or(level);
}

void Peak_Ctor(Extreme& unit) {
    Extreme_Ctor<Loudest>(unit);
    if (unit.mBlockLength == 1 && unit.isAudioIn(Extreme::kSignal))
        byRates<Extreme::kReset>(unit, [&]<class Reset> { setCalc<Peak_next_scan<Reset>>(unit); });
}

struct PeakFollower : Unit {
    enum Input { kSignal, kDecay };
    float state;
    float decay;
};

/// The level jumps up to the input's size, and goes down by `fall(level, size)`.
template <class Fall>
void followPeaks(PeakFollower& unit, int n, Fall fall) {
    const Signal in = unit.signal(PeakFollower::kSignal);
    stepThrough(unit, n, [&](float& level, int i) {
        const float x = std::abs(in[i]);
        return level = x >= level ? x : fall(level, x);
    });
}

void PeakFollower_next(PeakFollower& unit, int n) {
    const float to = unit.in0(PeakFollower::kDecay);
    // A decay that was not finite would make every level of the ramp NaN.
    const float stored = std::exchange(unit.decay, to);
    const float from = std::isfinite(stored) ? stored : to;
    if (to == from) [[likely]]
        followPeaks(unit, n, [=](float level, float x) { return (level - x) * to + x; });
    else
        followPeaks(unit, n, [=, ramp = Ramp<>(unit, from, to)](float level, float x) mutable {
            const float decay = ramp.useThenStep();
            if (from >= 0 && to >= 0)
                return (level - x) * decay + x;
            if (from <= 0 && to <= 0)
                return (x + level) * decay + x;
            return (1 - std::abs(decay)) * x + level * decay;
        });
    // NaN would otherwise stay in the level for ever, since no sample compares above it.
    unit.state = finiteOrZero(unit.state);
}

void PeakFollower_Ctor(PeakFollower& unit) {
    unit.state = std::abs(unit.in0(PeakFollower::kSignal));
    unit.decay = unit.in0(PeakFollower::kDecay);
    startAndRewind<PeakFollower_next>(unit);
}

} // namespace

void defineExtremes(UnitInterfaceTable& table) {
    defineUnit<Extreme, Peak_Ctor>(table, "Peak", kOwnReach);
    defineUnit<Extreme, Extreme_Ctor<Smallest>>(table, "RunningMin", kOwnReach);
    defineUnit<Extreme, Extreme_Ctor<Largest>>(table, "RunningMax", kOwnReach);
    defineUnit<PeakFollower, PeakFollower_Ctor>(table, "PeakFollower", kOwnReach);
}

} // namespace zelkor::units
