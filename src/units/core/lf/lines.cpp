// Line and XLine, which run once from a start to an end, and Linen, which rises and falls with a gate.
#include "units/core/lf/family.h"
#include "units/kit/envelope.h"

namespace zelkor::units {
namespace {

struct Line : Unit {
    enum Input { kStart, kEnd, kDuration, kDoneAction };

    double mLevel;
    double mGrow;
    float mEnd;
    int32_t mSamplesLeft;
    EvenRunAhead mAhead; ///< Of a straight line.
};

struct Linear {
    /// A negative duration still plays the start for one sample.
    static bool skipsStart(int32_t length) { return length == 0; }
    static double grow(double from, double to, int32_t length) { return (to - from) / length; }
    /// `horizon`: how many samples the line has left, `n` among them. `kWide` as for `fillLine`.
    template <bool kWide>
    static double fill(float* out, int n, double level, double slope, int32_t horizon, EvenRunAhead& ahead) {
        return fillCarriedLine<kWide>(out, n, level, slope, horizon, ahead);
    }
};

struct Exponential {
    static bool skipsStart(int32_t length) { return length <= 0; }
    static double grow(double from, double to, int32_t length) { return std::pow(to / from, 1.0 / length); }
    template <bool>
    static double fill(float* out, int n, double level, double ratio, int32_t, EvenRunAhead&) {
        for (int i = 0; i < n; ++i, level *= ratio)
            out[i] = static_cast<float>(level);
        return level;
    }
};

template <class Course, bool kWide>
void Line_next(Line& unit, int n) {
    float* out = unit.out();
    const int moving = std::min(n, unit.mSamplesLeft);
    if (moving > 0) {
        const int32_t horizon = unit.mSamplesLeft;
        unit.mSamplesLeft -= moving;
        // Before the output is written, which may be where the action's input lies.
        if (unit.mSamplesLeft == 0) {
            unit.mDone = true;
            doneAction(unit, Line::kDoneAction);
        }
        unit.mLevel = Course::template fill<kWide>(out, moving, unit.mLevel, unit.mGrow, horizon, unit.mAhead);
    }
    fillBlock(out + moving, n - moving, [end = unit.mEnd](int) { return end; });
}

template <class Course>
void Line_Ctor(Line& unit) {
    const int32_t length = toInt(unit.in0(Line::kDuration) * unit.mRate->sampleRate + 0.5);
    unit.mEnd = unit.in0(Line::kEnd);
    unit.mSamplesLeft = std::max(length, 1);
    unit.mLevel = Course::skipsStart(length) ? unit.mEnd : unit.in0(Line::kStart);
    unit.mGrow = Course::grow(unit.mLevel, unit.mEnd, unit.mSamplesLeft);
    unit.out0() = static_cast<float>(unit.mLevel);
    setWideCalc<Line_next<Course, false>, Line_next<Course, true>>(unit);
}

struct Linen : Unit {
    enum Input { kGate, kAttackTime, kSustainLevel, kReleaseTime, kDoneAction };
    enum class Stage { idle, attack, sustain, release, finish };

    double mLevel;
    double mSlope;
    int32_t mSamplesLeft;
    Stage mStage;
    EdgeDetector mGate;
};

void beginSlope(Linen& unit, Linen::Stage stage, float seconds, double target) {
    unit.mStage = stage;
    unit.mSamplesLeft = std::max(toInt(seconds * unit.mRate->sampleRate), 1);
    unit.mSlope = (target - unit.mLevel) / unit.mSamplesLeft;
}

void Linen_next(Linen& unit) {
    using enum Linen::Stage;
    const float gate = unit.in0(Linen::kGate);
    if (unit.mGate.rises(gate)) {
        unit.mDone = false;
        beginSlope(unit, attack, unit.in0(Linen::kAttackTime), unit.in0(Linen::kSustainLevel));
    }
    const bool silent = unit.mStage == finish || unit.mStage == idle;
    const float level = silent ? 0 : static_cast<float>(unit.mLevel);
    switch (unit.mStage) {
    case attack:
    case release:
        unit.mLevel += unit.mSlope;
        if (--unit.mSamplesLeft == 0)
            unit.mStage = unit.mStage == attack ? sustain : finish;
        break;
    case sustain:
        if (gate <= 0)
            beginSlope(unit, release, gate <= -1 ? -gate - 1 : unit.in0(Linen::kReleaseTime), 0);
        break;
    case finish:
        unit.mStage = idle;
        unit.mDone = true;
        doneAction(unit, Linen::kDoneAction);
        break;
    case idle: break;
    }
    unit.out0() = level;
}

void Linen_Ctor(Linen& unit) {
    unit.mStage = unit.in0(Linen::kGate) <= -1 ? Linen::Stage::sustain : Linen::Stage::idle;
    start<Linen_next>(unit);
}

} // namespace

void defineLines(UnitInterfaceTable& table) {
    constexpr SideBySide kLine{.reach = Reach::own, .doneActionInput = Line::kDoneAction};
    // From a finite start to a finite end, every level lies between the two, up to rounding: never a NaN. (An
    // exponential line from or to 0 may meet one.)
    constexpr Folding kFiniteEnds{.neverNaNFromFiniteInputs = Line::kDuration};
    defineUnit<Line, Line_Ctor<Linear>>(table, "Line", Writes{1}, kFiniteEnds, kLine);
    defineUnit<Line, Line_Ctor<Exponential>>(table, "XLine", kLine);
    defineUnit<Linen, Linen_Ctor>(table, "Linen", {.reach = Reach::own, .doneActionInput = Linen::kDoneAction});
}

} // namespace zelkor::units
