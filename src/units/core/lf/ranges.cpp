// Units that keep a signal within bounds, undo that, or test whether it is within them.
#include "units/core/lf/family.h"

namespace zelkor::units {
namespace {

// Applies a rule to each sample of a signal and its bounds, or tests the signal against them.
// Wrap, Fold, Clip and ModDif run through one template, `Bounded_next`, which takes the rule as a
// parameter and ramps bounds that change between blocks; `mLow` and `mHigh` carry the ramps from
// one block to the next. Unwrap fixes its range at construction and carries an offset and the
// previous input. InRange and InRect add no state and read their bounds once a block.
enum Input { kSignal, kLow, kHigh };

using Rule = float (*)(float x, float low, float high);

/// For ModDif the two bounds are the other value and the modulus.
float modularDistance(float x, float y, float modulus) {
    // Measures the shorter way round a circle, so the result peaks at half the modulus. With x =
    // 1, y = 11 and modulus 12 the remainder is 10, which lies 4 from the half of 6, giving 2.
    const float half = 0.5f * modulus;
    return half - std::abs(std::fmod(std::abs(x - y), modulus) - half);
}

struct Bounded : Unit {
    float mLow; ///< Where the bounds' ramps have got to.
    float mHigh;
};

// An audio-rate input never counts as steady, even if its first sample equals `reached`.
bool isSteady(const Unit& unit, uint32_t input, float reached) {
    return !unit.isAudioIn(input) && unit.in0(input) == reached;
}

/// A bound for each sample: the input itself at audio rate, else a ramp to its value.
const float* boundBlock(const Unit& unit, uint32_t input, float& reached, int n) {
    if (unit.isAudioIn(input) || isSteady(unit, input, reached))
        return unit.in(input);
    Ramp<> ramp(unit, reached, unit.in0(input));
    float* block = unit.spareBlock();
    if (!rampAsProducts(ramp, n, [&](auto at) { fillBlock(block, n, at); }))
        std::generate_n(block, n, [&] { return ramp.useThenStep(); });
    // Kept for the next block, whose ramp has to start where this one stopped.
    reached = ramp.reachedOr(unit.in0(input));
    return block;
}

template <Rule kRule>
void Bounded_next(Bounded& unit, int n) {
    const auto apply = [&, in = unit.in(kSignal)](auto low, auto high) {
        fillBlock(unit.out(), n, [=](int i) { return kRule(in[i], low[i], high[i]); });
    };
    if (isSteady(unit, kLow, unit.mLow) && isSteady(unit, kHigh, unit.mHigh))
        apply(Held(unit.mLow), Held(unit.mHigh));
    else
        apply(boundBlock(unit, kLow, unit.mLow, n), boundBlock(unit, kHigh, unit.mHigh, n));
}

template <Rule kRule>
void Bounded_next_1(Unit& unit) {
    unit.out0() = kRule(unit.in0(kSignal), unit.in0(kLow), unit.in0(kHigh));
}

template <Rule kRule>
void Bounded_Ctor(Bounded& unit) {
    // Starting from the first values means no ramp runs until a bound moves away from them.
    unit.mLow = unit.in0(kLow);
    unit.mHigh = unit.in0(kHigh);
    start<Bounded_next_1<kRule>>(unit);
    if (unit.mBlockLength > 1)
        setWideCalc<Bounded_next<kRule>>(unit);
}

struct Unwrap : Unit {
    float mRange;
    float mOffset;
    float mPrevious;
};

void Unwrap_next(Unwrap& unit, int n) {
    const float* in = unit.in(kSignal);
    float* out = unit.out();
    const float range = unit.mRange;
    float offset = unit.mOffset;
    float previous = unit.mPrevious;
    for (int i = 0; i < n; ++i) {
        // A step of more than half the range counts as a wrap. With range 2, going from 0.9 to
        // -0.9 is a step of 1.8, so the offset grows by 2 and the output goes on to 1.1. The
        // offset moves by at most one range per sample.
        if (std::abs(in[i] - previous) > 0.5f * range)
            offset += previous > in[i] ? range : -range;
        previous = in[i];
        out[i] = previous + offset;
    }
    unit.mOffset = offset;
    unit.mPrevious = previous;
}

void Unwrap_Ctor(Unwrap& unit) {
    const float first = unit.in0(kSignal);
    // The bounds may come in either order here.
    const auto [low, high] = std::minmax({unit.in0(kLow), unit.in0(kHigh)});
    unit.mRange = high - low;
    if (first < low || first >= high)
        unit.mOffset = std::floor((low - first) / unit.mRange) * unit.mRange;
    // So that the first input is taken as it stands, however far from 0 it lies.
    unit.mPrevious = first;
    start<Unwrap_next>(unit);
}

struct Interval {
    // Both ends count as inside; a NaN, or a low above the high, gives false.
    bool holds(float x) const { return (x >= low) & (x <= high); }

    float low, high;
};

void InRange_next(Unit& unit, int n) {
    const float* in = unit.in(kSignal);
    const Interval range{unit.in0(kLow), unit.in0(kHigh)};
    fillBlock(unit.out(), n, [=](int i) { return range.holds(in[i]) ? 1.0f : 0.0f; });
}

void InRect_next(Unit& unit, int n) {
    enum { kX, kY, kLeft, kTop, kRight, kBottom };
    const float* x = unit.in(kX);
    const float* y = unit.in(kY);
    const Interval across{unit.in0(kLeft), unit.in0(kRight)};
    const Interval down{unit.in0(kTop), unit.in0(kBottom)};
    fillBlock(unit.out(), n, [=](int i) { return across.holds(x[i]) && down.holds(y[i]) ? 1.0f : 0.0f; });
}

} // namespace

void defineRanges(UnitInterfaceTable& table) {
    defineUnit<Bounded, Bounded_Ctor<wrapToRange>>(table, "Wrap", kOwnReach);
    defineUnit<Bounded, Bounded_Ctor<foldToRange>>(table, "Fold", kOwnReach);
    defineUnit<Bounded, Bounded_Ctor<clampBetween>>(table, "Clip", kOwnReach);
    defineUnit<Bounded, Bounded_Ctor<modularDistance>>(table, "ModDif", kOwnReach);
    defineUnit<Unwrap, Unwrap_Ctor>(table, "Unwrap", kOwnReach);
    defineUnit<Unit, start<InRange_next>>(table, "InRange", kOwnReach);
    defineUnit<Unit, start<InRect_next>>(table, "InRect", kOwnReach);
}

} // namespace zelkor::units
