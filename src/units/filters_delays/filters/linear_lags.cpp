// Smoothing with straight lines: VarLag, Ramp and Slew.
#include "units/filters_delays/filters/family.h"

namespace zelkor::units {
namespace {

struct LinearLag : Unit {
    enum Input { kTime = kSignal + 1, kStartValue };

    void aimAt(double target, float seconds) {
        mRemaining = std::max(toInt(seconds * mRate->sampleRate), 1);
        mLine.value = finiteOrZero(mLine.value);
        mLine.slope = (target - mLine.value) / mRemaining;
    }

    /// Writes as much of the line as is left, but no more than `n` samples, and returns how many.
    int follow(float* out, int n) {
        const int run = std::min(n, mRemaining);
        Ramp<double> line = mLine;
        std::generate_n(out, run, [&] { return static_cast<float>(line.useThenStep()); });
        mLine = line;
        mRemaining -= run;
        return run;
    }

    Ramp<double> mLine{0, 0};
    int32_t mRemaining;
};

struct VarLag : LinearLag {
    /// Stretches what is left of the line.
    void retime(float ratio) {
        mRemaining = std::max(toInt(static_cast<double>(mRemaining) * ratio), 1);
        mLine.slope = ratio > 0 && std::isfinite(ratio) ? mLine.slope / ratio : (mTarget - mLine.value) / mRemaining;
    }

    float mTarget;
    float mTime;
};

void VarLag_next(VarLag& unit, int n) {
    const float target = unit.in0(kSignal), time = unit.in0(VarLag::kTime);
    if (target != unit.mTarget)
        unit.aimAt(unit.mTarget = target, time);
    else if (time != unit.mTime && unit.mRemaining > 0)
        unit.retime(time / unit.mTime);
    unit.mTime = time;

    // The level that the line has reached is heard once before the target takes its place. A block that begins
    // at rest keeps the level that it finds.
    float* out = unit.out();
    const bool settles = unit.mRemaining > 0 || unit.mBlockLength == 1;
    int done = unit.follow(out, n);
    if (done < n && settles)
        out[done++] = static_cast<float>(std::exchange(unit.mLine.value, target));
    std::fill(out + done, out + n, static_cast<float>(unit.mLine.value));
}

void VarLag_Ctor(VarLag& unit) {
    unit.mLine.value = unit.in0(VarLag::kStartValue);
    unit.aimAt(unit.mTarget = unit.in0(kSignal), unit.mTime = unit.in0(VarLag::kTime));
    unit.out0() = static_cast<float>(unit.mLine.value);
    setCalc<VarLag_next>(unit);
}

/// Samples its input once in each period, and runs to that value in the next.
void Ramp_next(LinearLag& unit, int n) {
    const Signal in = unit.signal(kSignal);
    const float period = unit.in0(LinearLag::kTime);
    const float last = in[n - 1];
    for (int done = 0; done < n;) {
        done += unit.follow(unit.out() + done, n - done);
        if (unit.mRemaining == 0)
            unit.aimAt(done < n ? in[done] : last, period);
    }
}

void Ramp_Ctor(LinearLag& unit) {
    unit.mLine.value = unit.out0() = unit.in0(kSignal);
    unit.mRemaining = 1;
    setCalc<Ramp_next>(unit);
}

struct Slew : Unit {
    enum Input { kUpRate = kSignal + 1, kDownRate };

    double mLevel;
};

void Slew_next(Slew& unit, int n) {
    const auto sampleDur = static_cast<float>(unit.mRate->sampleDur);
    const double up = sampleDur * unit.in0(Slew::kUpRate), down = 0 - sampleDur * unit.in0(Slew::kDownRate);
    const double least = std::min(up, down), most = std::max(up, down);
    double level = unit.mLevel;
    filterBlock(unit, n, [&](double x) { return level += std::max(std::min(x - level, most), least); });
    unit.mLevel = finiteOrZero(level);
}

void Slew_Ctor(Slew& unit) {
    unit.mLevel = unit.in0(kSignal);
    start<Slew_next>(unit);
}

} // namespace

void defineLinearLags(UnitInterfaceTable& table) {
    defineUnit<VarLag, VarLag_Ctor>(table, "VarLag", kOwnReach);
    defineUnit<LinearLag, Ramp_Ctor>(table, "Ramp", kOwnReach);
    defineUnit<Slew, Slew_Ctor>(table, "Slew", kOwnReach);
}

} // namespace zelkor::units
