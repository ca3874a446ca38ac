// Units that look only at the last few samples of their input.
#include "units/filters_delays/filters/family.h"
#include "units/kit/median.h"

namespace zelkor::units {
namespace {

double lowPass1(double x, double x1, double) { return 0.5 * (x + x1); }
double highPass1(double x, double x1, double) { return 0.5 * (x - x1); }
double lowPass2(double x, double x1, double x2) { return 0.25 * (x + 2 * x1 + x2); }
double highPass2(double x, double x1, double x2) { return 0.25 * (x - 2 * x1 + x2); }
// Constant and alternating inputs both give 0, since x then equals x2; 1, 0, -1 gives 1.
double bandPass2(double x, double, double x2) { return 0.5 * (x - x2); }
double bandReject2(double x, double, double x2) { return 0.5 * (x + x2); }
// In single precision, so that every bit pattern passes.
float delay1(float, float x1, float) { return x1; }
float delay2(float, float, float x2) { return x2; }

struct ShortFilter : Unit {
    enum Input { kInitialX1 = kSignal + 1, kInitialX2 };

    float mX1, mX2;
};

template <auto Formula>
void ShortFilter_next(ShortFilter& unit, int n) {
    float x1 = unit.mX1, x2 = unit.mX2;
    filterBlock(unit, n, [&](float x) {
        const auto y = Formula(x, x1, x2);
        // Must follow the formula, which needs the old history: from x1 = 3 and x2 = 2, an input
        // of 5 leaves 5 and 3.
        x2 = std::exchange(x1, x);
        return y;
    });
    unit.mX1 = x1;
    unit.mX2 = x2;
}

// Presets the history as if the input had held its first value before. The sample that `start`
// computes leaves that history unchanged, so nothing needs rewinding.
template <auto Formula>
void ShortFilter_Ctor(ShortFilter& unit) {
    unit.mX1 = unit.mX2 = unit.in0(kSignal);
    start<ShortFilter_next<Formula>>(unit);
}

template <auto Formula>
void SampleDelay_Ctor(ShortFilter& unit) {
    unit.mX1 = unit.in0(ShortFilter::kInitialX1);
    unit.mX2 = unit.in0(ShortFilter::kInitialX2);
    // Computing the first sample shifts the history. Without the rewind, an initial x1 of 7 would
    // be gone from Delay1 before the first block.
    startAndRewind<ShortFilter_next<Formula>>(unit);
}

/// Negates every other sample. With an odd block length, which ones those are changes from block to block.
void Flip_next(Unit& unit, int n) {
    // 1 just when block length and block counter are both odd. With 3 samples a block, an even
    // count negates samples 0 and 2, the next block sample 1, so the signs alternate across the
    // boundary.
    const int negated = static_cast<int>(unit.mBlockLength & unit.mWorld->mBlockCounter & 1);
    fillBlock(unit.out(), n, [=, in = unit.in(kSignal)](int i) { return (i & 1) == negated ? -in[i] : in[i]; });
}

void Flip_Ctor(Unit& unit) {
    if (unit.mBlockLength % 2 == 1)
        return start<Flip_next>(unit);
    unit.out0() = unit.in0(kSignal);
    setCalc<Flip_next>(unit);
}

struct Median : Unit {
    enum Input { kLength, kSignal };

    MedianWindow mWindow;
};

void Median_next(Median& unit, int n) {
    const float* in = unit.in(Median::kSignal);
    float* out = unit.out();
    for (int i = 0; i < n; ++i)
        out[i] = medianInsert(unit.mWindow, in[i]);
}

void Median_Ctor(Median& unit) {
    // Comes before the first sample, which already goes through the window. The length is read
    // only here, so later changes have no effect.
    unit.mWindow.fill(toInt(unit.in0(Median::kLength)), unit.in0(Median::kSignal));
    setWideCalc<Median_next>(unit);
    computeFirstSample(unit);
}

} // namespace

void defineShortFilters(UnitInterfaceTable& table) {
    defineUnit<ShortFilter, ShortFilter_Ctor<lowPass1>>(table, "LPZ1", kOwnReach);
    defineUnit<ShortFilter, ShortFilter_Ctor<highPass1>>(table, "HPZ1", kOwnReach);
    defineUnit<ShortFilter, ShortFilter_Ctor<lowPass2>>(table, "LPZ2", kOwnReach);
    defineUnit<ShortFilter, ShortFilter_Ctor<highPass2>>(table, "HPZ2", kOwnReach);
    defineUnit<ShortFilter, ShortFilter_Ctor<bandPass2>>(table, "BPZ2", kOwnReach);
    defineUnit<ShortFilter, ShortFilter_Ctor<bandReject2>>(table, "BRZ2", kOwnReach);
    defineUnit<ShortFilter, SampleDelay_Ctor<delay1>>(table, "Delay1", kOwnReach);
    defineUnit<ShortFilter, SampleDelay_Ctor<delay2>>(table, "Delay2", kOwnReach);
    // Reads the World's block counter and is registered without `kOwnReach`, so its synths never
    // run side by side.
    defineUnit<Unit, Flip_Ctor>(table, "Flip");
    defineUnit<Median, Median_Ctor>(table, "Median", kOwnReach);
}

} // namespace zelkor::units
