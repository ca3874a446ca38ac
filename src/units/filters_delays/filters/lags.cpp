// Exponential lags: one to three one-pole stages in a row, with one time or with one for rising and one for falling.
#include "units/filters_delays/filters/family.h"
#include "units/filters_delays/filters/one_pole_lanes.h"

#include <array>

namespace zelkor::units {
namespace {

enum class Times { one, upAndDown };

template <size_t kStages, Times kTimes>
struct Lag : Unit {
    enum Input { kUpTime = kSignal + 1, kDownTime };
    using Stages = std::array<double, kStages>;

    // Each stage moves toward the output of the one before and keeps the coefficient's share of
    // its distance. With 0.5 and stages at 0, an input of 1 gives 0.5, 0.25 and 0.125.
    static double tick(Stages& y, double x, double up, double down) {
#pragma GCC unroll 3
        // Both stages that the third one compares have already been updated for this sample. With
        // two times, equal values count as falling.
        for (size_t k = 0; k < kStages; ++k) {
            // The third stage goes by the first two. Stored definitions sound that way.
            const bool rising = kTimes == Times::one || (k < 2 ? x > y[k] : y[0] > y[k - 1]);
            x = y[k] = (y[k] - x) * (rising ? up : down) + x;
        }
        return x;
    }

    Ramp<double> rampOf(TimeConstant<double>& time, Input input) {
        const double from = time.coefficient, to = time.update(*this, input);
        // A single stage with one time in a block of one sample takes the new coefficient at once;
        // otherwise the ramp begins at `from`, which was read before `update` replaced it.
        return kStages == 1 && kTimes == Times::one && mBlockLength == 1 ? Ramp<double>(to, 0) : Ramp(*this, from, to);
    }

    TimeConstant<double> mUp, mDown;
    Stages mStages;
};

template <size_t kStages, Times kTimes>
void playLag(Lag<kStages, kTimes>& unit, int n, Ramp<double> up, Ramp<double> down) {
    auto stages = unit.mStages;
    // Both ramps step at every sample, whichever the stages choose, so they stay in time. They
    // step before use: from 0.5 to 0.9 over 4 samples gives 0.6, 0.7, 0.8 and 0.9.
    filterBlock(unit, n, [&](double x) { return unit.tick(stages, x, up.stepThenUse(), down.stepThenUse()); });
    std::ranges::transform(stages, unit.mStages.begin(), guardState<double>);
}

template <size_t kStages, Times kTimes>
void Lag_next(Lag<kStages, kTimes>& unit, int n) {
    const Ramp<double> up = unit.rampOf(unit.mUp, unit.kUpTime);
    // With one time `down` is a copy of `up`, and the input for the falling time is not read.
    playLag(unit, n, up, kTimes == Times::one ? up : unit.rampOf(unit.mDown, unit.kDownTime));
}

/// The lags in lanes: each stage of a lane is one of its states, and each time one of its ramps. A stage of a lag with
/// two times chooses between them lane by lane, as `tick` does.
template <size_t kStages, Times kTimes>
struct LagLanes : AlwaysTogether {
    using Record = Lag<kStages, kTimes>;
    static constexpr int kStates = kStages, kRamps = kTimes == Times::one ? 1 : 2;
    using Plan = std::array<Ramp<double>, kRamps>;
    static Plan plan(Record& unit) {
        if constexpr (kTimes == Times::one)
            return {unit.rampOf(unit.mUp, unit.kUpTime)};
        else
            return {unit.rampOf(unit.mUp, unit.kUpTime), unit.rampOf(unit.mDown, unit.kDownTime)};
    }
    static void load(const Record& unit, const Plan& plan, double (&state)[kStates], Ramp<double> (&ramps)[kRamps]) {
        std::ranges::copy(unit.mStages, state);
        std::ranges::copy(plan, ramps);
    }
    [[gnu::always_inline]] static DoubleHalf tick(DoubleHalf x, RampHalf (&ramps)[kRamps], DoubleHalf (&y)[kStates]) {
        const DoubleHalf up = ramps[0].stepThenUse();
        // `kRamps - 1` keeps the index in range where there is one ramp. That arm is then not
        // evaluated, so the ramp steps once per sample.
        const DoubleHalf down = kTimes == Times::one ? up : ramps[kRamps - 1].stepThenUse();
#pragma GCC unroll 3
        for (size_t k = 0; k < kStages; ++k) {
            if constexpr (kTimes == Times::one) {
                x = y[k] = (y[k] - x) * up + x;
            } else {
                const HalfMask rising = k < 2 ? x > y[k] : y[0] > y[k - 1];
                x = y[k] = (y[k] - x) * (rising ? up : down) + x;
            }
        }
        return x;
    }
    static void keep(Record& unit, const double (&state)[kStates]) {
        std::ranges::transform(state, unit.mStages.begin(), guardState<double>);
    }
};

template <size_t kStages, Times kTimes>
void Lag_Ctor(Lag<kStages, kTimes>& unit) {
    // Standing at the first input, the stages have no distance to cover, so the lag begins on its
    // signal and does not glide up from 0.
    unit.mStages.fill(unit.in0(kSignal));
    start<Lag_next<kStages, kTimes>>(unit);
}

template <size_t kStages, Times kTimes>
void defineLag(UnitInterfaceTable& table, std::string_view name) {
    SideBySide sideBySide = kOwnReach;
    // Kernel and lanes must take the same template arguments, because `load` and `keep` treat the
    // unit as a `Lag` of that shape.
    sideBySide.kernels = kOnePoleLanes<Lag_next<kStages, kTimes>, LagLanes<kStages, kTimes>>;
    defineUnit<Lag<kStages, kTimes>, Lag_Ctor<kStages, kTimes>>(table, name, sideBySide);
}

} // namespace

void defineLags(UnitInterfaceTable& table) {
    defineLag<1, Times::one>(table, "Lag");
    defineLag<2, Times::one>(table, "Lag2");
    defineLag<3, Times::one>(table, "Lag3");
    defineLag<1, Times::upAndDown>(table, "LagUD");
    defineLag<2, Times::upAndDown>(table, "Lag2UD");
    defineLag<3, Times::upAndDown>(table, "Lag3UD");
}

} // namespace zelkor::units
