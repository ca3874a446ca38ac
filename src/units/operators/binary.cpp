// BinaryOpUGen: one of 47 operators on two inputs. The constructor picks a kernel by the operator and the input rates.
#include "units/operators/binary_functions.h"
#include "units/operators/binary_shortcuts.h"
#include "units/operators/operator.h"

namespace zelkor::units {
namespace {

using namespace binary;

enum Operand : uint32_t { kA, kB };

struct BinaryOpUGen : Unit {
    /// A control-rate operand, as far as its ramp has got.
    float& held(Operand operand) { return operand == kA ? mHeldA : mHeldB; }

    float mHeldA;
    float mHeldB;
};

template <auto Function>
void BinaryOp_next_1(Unit& unit) {
    withOperator<Function>(unit, [&](auto f) { unit.out0() = f(unit.in0(kA), unit.in0(kB)); });
}

template <auto Function>
void BinaryOp_next_demand(Unit& unit, int position) {
    if (position == 0) {
        resetInput(unit, kA);
        resetInput(unit, kB);
        return;
    }
    const float a = Unit_PullInput(unit, kA, position);
    const float b = Unit_PullInput(unit, kB, position);
    withOperator<Function>(unit, [&](auto f) { unit.out0() = std::isnan(a) || std::isnan(b) ? kNaN : f(a, b); });
}

template <auto Function>
void BinaryOp_next_aa(Unit& unit, int n) {
    const float* a = unit.in(kA);
    const float* b = unit.in(kB);
    withOperator<Function>(unit, [&](auto f) { fillBlock(unit.out(), n, [=](int i) { return f(a[i], b[i]); }); });
}

/// One operand is audio rate. The other, `kSlow`, is scalar or control rate; a change of it is ramped over the block.
template <auto Function, class Shortcuts, Operand kSlow>
void BinaryOp_next_mixed(BinaryOpUGen& unit, int n) {
    const float* audio = unit.in(kSlow == kA ? kB : kA);
    const float slow = unit.in0(kSlow);
    const auto use = [&](auto ofAudio) {
        fillBlock(unit.out(), n, [&](int i) { return ofAudio(audio[i]); });
        return true;
    };

    withOperator<Function>(unit, [&](auto f) {
        const auto apply = [=](float x, float y) { return kSlow == kA ? f(y, x) : f(x, y); };
        const auto steady = [&](float value) { return use([=](float x) { return apply(x, value); }); };

        if (unit.inRate(kSlow) != CalcRate::control) {
            if (kSlow == kA || !Shortcuts::scalarB(slow, use))
                steady(slow);
        } else if (const float held = unit.held(kSlow); slow == held) {
            if (!(kSlow == kA ? Shortcuts::steadyA(held, use) : Shortcuts::steadyB(held, use)))
                steady(held);
        } else {
            Ramp<> ramp(unit, held, slow);
            float* out = unit.out();
            // Mostly the ramp stays between two powers of two, or sticks where its steps are too small to move it,
            // as a held value that a ramp left a rounding away from its target does for good.
            const auto ramped = [&](auto at) { fillBlock(out, n, [&](int i) { return apply(audio[i], at(i)); }); };
            if (!rampAsProducts(ramp, n, ramped)) {
                for (int i = 0; i < n; ++i)
                    out[i] = apply(audio[i], ramp.useThenStep());
            }
            unit.held(kSlow) = ramp.reachedOr(slow);
        }
    });
}

// The three selectors install the calc function of an operator's row, by the unit's rate and its inputs' rates.

template <auto OnDemand>
void BinaryOpUGen_SelectDemandCalc(BinaryOpUGen& unit) {
    setDemandCalc<BinaryOp_next_demand<OnDemand>>(unit);
}

template <auto Function>
void BinaryOpUGen_SelectOneSampleCalc(BinaryOpUGen& unit) {
    setCalc<BinaryOp_next_1<Function>>(unit);
}

/// A demand-rate input gives zeros, and so do two inputs of which neither is audio rate.
template <auto Function, class Shortcuts, Width kWidth>
void BinaryOpUGen_SelectBlockCalc(BinaryOpUGen& unit) {
    const bool audioA = unit.isAudioIn(kA), audioB = unit.isAudioIn(kB);
    if (unit.isDemandIn(kA) || unit.isDemandIn(kB) || !(audioA || audioB))
        setCalc<ZeroOutput_next>(unit);
    else if (audioA && audioB)
        setOperatorCalc<kWidth, BinaryOp_next_aa<Function>>(unit);
    else if (audioA)
        setOperatorCalc<kWidth, BinaryOp_next_mixed<Function, Shortcuts, kB>>(unit);
    else
        setOperatorCalc<kWidth, BinaryOp_next_mixed<Function, Shortcuts, kA>>(unit);
}

template <auto Function, class Shortcuts = NoShortcuts, Width kWidth = Width::plain, auto OnDemand = Function>
void construct(BinaryOpUGen& unit) {
    if (unit.mCalcRate == CalcRate::demand)
        return BinaryOpUGen_SelectDemandCalc<OnDemand>(unit);

    unit.mHeldA = unit.in0(kA);
    unit.mHeldB = unit.in0(kB);
    if (unit.mBlockLength == 1)
        BinaryOpUGen_SelectOneSampleCalc<Function>(unit);
    else
        BinaryOpUGen_SelectBlockCalc<Function, Shortcuts, kWidth>(unit);
    computeFirstSample(unit);
}

constexpr auto constructAddition = construct<add, ZeroIsNeutral, Width::wide>;

constexpr OperatorTable<BinaryOpUGen, 49> kOperators{
    constructAddition,
    {
        {0, constructAddition},
        {1, construct<subtract, ZeroBIsNeutral, Width::wide>},
        {2, construct<multiply, Product, Width::wide>},
        {3, construct<flooredDivide, ZeroAIsZero>},
        {4, construct<divide, Quotient, Width::wide>},
        {5, construct<modulo, ZeroAIsZero>},
        {6, construct<equal>},
        {7, construct<notEqual>},
        {8, construct<less>},
        {9, construct<greater>},
        {10, construct<lessOrEqual>},
        {11, construct<greaterOrEqual>},
        {12, construct<minimum>},
        {13, construct<maximum>},
        {14, construct<bitAnd>},
        {15, construct<bitOr>},
        {16, construct<bitXor>},
        {17, construct<leastCommonMultiple>},
        {18, construct<greatestCommonDivisor>},
        {19, construct<roundNearest>},
        {20, construct<roundUp>},
        {21, construct<roundDown>},
        {22, construct<angle>},
        {23, construct<hypotenuse>},
        {24, construct<roughHypotenuse>},
        {25, construct<signedPower>},
        {26, construct<shiftLeft>},
        {27, construct<shiftRight>},
        {30, construct<productPlusFirst, ProductPlusFirst>},
        {31, construct<productPlusBoth, ZeroIsNeutral>},
        {32, construct<squareTimesSecond, SquareTimesSecond>},
        {33, construct<squaredProductDifference, SquaredProductDifference>},
        {34, construct<differenceOfSquares>},
        {35, construct<sumOfSquares>},
        {36, construct<squareOfSum>},
        {37, construct<squareOfDifference>},
        {38, construct<absoluteDifference>},
        {39, construct<threshold>},
        {40, construct<timesPositivePart, TimesPositivePart>},
        {41, construct<scaleNegative, NoShortcuts, Width::plain, scaleNegativeOnDemand>},
        {42, construct<clip, NoShortcuts, Width::plain, clipOnDemand>},
        {43, construct<excess, NoShortcuts, Width::plain, excessOnDemand>},
        {44, construct<fold>},
        {45, construct<wrap>},
        {46, construct<first>},
        {47, construct<uniformRandom>},
        {48, construct<exponentialRandom>},
    },
};

void BinaryOpUGen_Ctor(BinaryOpUGen& unit) { kOperators.construct(unit); }

/// The two random operators draw from the synth's generator.
Reach reachOf(int16_t op) { return op == 47 || op == 48 ? Reach::draws : Reach::own; }

} // namespace

void BinaryOpUnits_Load(UnitInterfaceTable& table) {
    // The product of a signal and a constant is `steady` in `BinaryOp_next_mixed`: no shortcut and no state.
    constexpr int16_t kMultiply = 2;
    defineUnit<BinaryOpUGen, BinaryOpUGen_Ctor>(table, "BinaryOpUGen", Buffers::shared, Writes{1},
                                                Folding{.productOperator = kMultiply}, {.reachOf = reachOf});
}

} // namespace zelkor::units
