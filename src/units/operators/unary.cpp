// UnaryOpUGen: one of 48 operators on one input.
#include "engine/random_lanes.h"
#include "units/kit/lanes.h"
#include "units/operators/operator.h"
#include "units/operators/unary_functions.h"

namespace zelkor::units {
namespace {

using namespace unary;

constexpr uint32_t kOperand = 0;

/// Whether a random operator draws for the NaN that ends a demand sequence.
enum class AtEnd { drawsNothing, draws };

template <auto Function>
void UnaryOp_next(Unit& unit, int n) {
    const float* in = unit.in(kOperand);
    withOperator<Function>(unit, [&](auto f) { fillBlock(unit.out(), n, [=](int i) { return f(in[i]); }); });
}

// The operators that take one or two words of the generator a sample, eight samples at a time: the operations of
// `uniformRandom`, `signedRandom`, `randomGate`, `lowRandom` and `triangularRandom` on the words that `RGen_NextBits`
// would give.

[[gnu::always_inline]] inline FloatLanes unitFloatsOf(WordLanes bits) {
    return std::bit_cast<FloatLanes>(bits >> 9 | 0x3f800000) - 1.0f;
}

struct UniformFromWords {
    static constexpr int kWords = 1;
    [[gnu::always_inline]] static FloatLanes of(FloatLanes x, WordLanes bits) { return unitFloatsOf(bits) * x; }
};

struct SignedFromWords {
    static constexpr int kWords = 1;
    [[gnu::always_inline]] static FloatLanes of(FloatLanes x, WordLanes bits) {
        return (std::bit_cast<FloatLanes>(bits >> 9 | 0x40000000) - 3.0f) * x;
    }
};

struct GateFromWords {
    static constexpr int kWords = 1;
    [[gnu::always_inline]] static FloatLanes of(FloatLanes x, WordLanes bits) {
        return unitFloatsOf(bits) < x ? FloatLanes{} + 1 : FloatLanes{};
    }
};

struct LowFromWords {
    static constexpr int kWords = 2;
    [[gnu::always_inline]] static FloatLanes of(FloatLanes x, WordLanes firstBits, WordLanes secondBits) {
        const FloatLanes first = unitFloatsOf(firstBits), second = unitFloatsOf(secondBits);
        return (first < second ? first : second) * x;
    }
};

struct TriangularFromWords {
    static constexpr int kWords = 2;
    [[gnu::always_inline]] static FloatLanes of(FloatLanes x, WordLanes firstBits, WordLanes secondBits) {
        return (unitFloatsOf(firstBits) - unitFloatsOf(secondBits)) * x;
    }
};

/// `UnaryOp_next` of such an operator, with the words of each whole group drawn in lanes. Sample i takes words
/// `kWords` i onwards.
template <auto Function, class Words>
void UnaryOp_next_inLanes(Unit& unit, int n) {
    constexpr int kWords = Words::kWords, kSamples = kDrawGroup / kWords; // a group's
    LocalRandom generator(unit);
    const float* in = unit.in(kOperand);
    float* out = unit.out();
    const int groups = n / kSamples;
    RGen_NextGroupsInLanes(generator, groups, [&](int group, const std::array<WordLanes, kDrawLanes>& rows) {
#pragma GCC unroll 8
        for (int j = 0; j < kDrawLanes; j += kWords) {
            const int i = kSamples * group + kDrawLanes / kWords * j;
            if constexpr (kWords == 1) {
                storeLanes(out + i, Words::of(loadLanes(in + i), rows[j]));
            } else {
                const WordLanes first = __builtin_shufflevector(rows[j], rows[j + 1], 0, 2, 4, 6, 8, 10, 12, 14);
                const WordLanes second = __builtin_shufflevector(rows[j], rows[j + 1], 1, 3, 5, 7, 9, 11, 13, 15);
                storeLanes(out + i, Words::of(loadLanes(in + i), first, second));
            }
        }
    });
    for (int i = groups * kSamples; i < n; ++i)
        out[i] = Function(in[i], generator);
}

template <auto Function, AtEnd kAtEnd>
void UnaryOp_next_demand(Unit& unit, int position) {
    if (position == 0)
        return resetInput(unit, kOperand);
    const float x = Unit_PullInput(unit, kOperand, position);
    if (!std::isnan(x) || kAtEnd == AtEnd::draws)
        withOperator<Function>(unit, [&](auto f) { unit.out0() = f(x); });
    if (std::isnan(x))
        unit.out0() = kNaN;
}

// The three pickers install the calc function of an operator's row. One template serves a single sample and a block.

template <auto Function, AtEnd kAtEnd>
void UnaryOp_PickDemandCalc(Unit& unit) {
    setDemandCalc<UnaryOp_next_demand<Function, kAtEnd>>(unit);
}

template <auto Function>
void UnaryOp_PickOneSampleCalc(Unit& unit) {
    setCalc<UnaryOp_next<Function>>(unit);
}

template <auto Function, Width kWidth, class Words>
void UnaryOp_PickBlockCalc(Unit& unit) {
    if constexpr (std::is_void_v<Words>)
        setOperatorCalc<kWidth, UnaryOp_next<Function>>(unit);
    else
        setWideCalc<UnaryOp_next<Function>, UnaryOp_next_inLanes<Function, Words>>(unit);
}

/// `Words`, where not void, turns words of the generator into samples in lanes.
template <auto Function, Width kWidth = Width::plain, AtEnd kAtEnd = AtEnd::drawsNothing, class Words = void>
void construct(Unit& unit) {
    if (unit.mCalcRate == CalcRate::demand)
        UnaryOp_PickDemandCalc<Function, kAtEnd>(unit);
    else if (unit.mBlockLength == 1)
        UnaryOp_PickOneSampleCalc<Function>(unit);
    else
        UnaryOp_PickBlockCalc<Function, kWidth, Words>(unit);
    // At demand rate this uses up a value of the source, and definitions are written to expect that.
    computeFirstSample(unit);
}

constexpr OperatorTable<Unit, 54> kOperators{
    construct<same>,
    {
        {0, construct<negate, Width::wide>},
        {1, construct<notPositive>},
        {4, construct<bitNot>},
        {5, construct<absolute, Width::wide>},
        {8, construct<roundUp, Width::wide>},
        {9, construct<roundDown, Width::wide>},
        {10, construct<fraction, Width::wide>},
        {11, construct<sign>},
        {12, construct<square, Width::wide>},
        {13, construct<cube, Width::wide>},
        {14, construct<signedSquareRoot, Width::wide>},
        {15, construct<exponential>},
        {16, construct<reciprocal, Width::wide>},
        {17, construct<pitchToFrequency>},
        {18, construct<frequencyToPitch>},
        {19, construct<semitonesToRatio>},
        {20, construct<ratioToSemitones>},
        {21, construct<decibelsToAmplitude>},
        {22, construct<amplitudeToDecibels>},
        {23, construct<octaveToFrequency>},
        {24, construct<frequencyToOctave>},
        {25, construct<naturalLog>},
        {26, construct<binaryLog>},
        {27, construct<decimalLogOfSize>},
        {28, construct<sine>},
        {29, construct<cosine>},
        {30, construct<tangent>},
        {31, construct<arcSine>},
        {32, construct<arcCosine>},
        {33, construct<arcTangent>},
        {34, construct<hyperbolicSine>},
        {35, construct<hyperbolicCosine>},
        {36, construct<hyperbolicTangent>},
        {37, construct<uniformRandom, Width::plain, AtEnd::drawsNothing, UniformFromWords>},
        {38, construct<signedRandom, Width::plain, AtEnd::drawsNothing, SignedFromWords>},
        {39, construct<lowRandom, Width::plain, AtEnd::drawsNothing, LowFromWords>},
        {40, construct<triangularRandom, Width::plain, AtEnd::drawsNothing, TriangularFromWords>},
        {41, construct<bellRandom>},
        {42, construct<softSaturate, Width::wide>},
        {43, construct<softClip>},
        {44, construct<randomGate, Width::plain, AtEnd::draws, GateFromWords>},
        {46, construct<zero>},
        {48, construct<rectangularWindow>},
        {49, construct<hannWindow>},
        {50, construct<sineWindow>},
        {51, construct<triangleWindow>},
        {52, construct<unitRamp>},
        {53, construct<sCurve>},
    },
};

void UnaryOpUGen_Ctor(Unit& unit) { kOperators.construct(unit); }

/// The random operators (uniform, signed, lowest of two, difference of two, sum of three, and the gate) draw from the
/// synth's generator; the others, and the numbers that fall back on `same`, touch only their wires.
Reach reachOf(int16_t op) { return (op >= 37 && op <= 41) || op == 44 ? Reach::draws : Reach::own; }

} // namespace

void UnaryOpUnits_Load(UnitInterfaceTable& table) {
    defineUnit<Unit, UnaryOpUGen_Ctor>(table, "UnaryOpUGen", {.reachOf = reachOf});
}

} // namespace zelkor::units
