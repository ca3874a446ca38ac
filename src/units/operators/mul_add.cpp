// MulAdd, Sum3 and Sum4: a signal combined with two or three operands of any rate. For each block an operand is either
// samples or one value; a control-rate operand that has changed becomes samples, a ramp from its old value.
#include "units/kit/kit.h"

#include <array>
#include <utility>

namespace zelkor::units {
namespace {

constexpr uint32_t kSignal = 0;

struct Operand {
    bool isSteadyAt(float x) const { return !samples && value == x; }

    const float* samples; ///< Null while it is steady.
    float value;
};

/// The operands are the inputs after the signal. `Record::heldFields()` names, for each, the field that holds the
/// value applied last.
template <class Record>
struct Combiner : Unit {
    float& held(uint32_t input) { return static_cast<Record&>(*this).*Record::heldFields()[input - 1]; }

    Operand operand(uint32_t input, int n) {
        if (isAudioIn(input))
            return {in(input), 0};
        const float target = in0(input);
        const float held = std::exchange(this->held(input), target);
        if (target == held || inRate(input) != CalcRate::control)
            return {nullptr, target};

        float* samples = spareBlock();
        Ramp<> ramp(*this, held, target);
        if (n % 16 == 0)
            rampFill(samples, held, ramp.slope, n);
        else
            std::generate_n(samples, n, [&] { return ramp.useThenStep(); });
        return {samples, 0};
    }
};

/// Calls `use` with a `PerSample` or a `Held` for each operand.
template <class Use, class... Operands>
[[gnu::always_inline]] inline void withReaders(Use use, Operand operand, Operands... others) {
    const auto withOthers = [&](auto reader) {
        if constexpr (sizeof...(others) == 0)
            use(reader);
        else
            withReaders([&](auto... readers) { use(reader, readers...); }, others...);
    };
    operand.samples ? withOthers(PerSample(operand.samples)) : withOthers(Held(operand.value));
}

/// The one kernel: `formula(signal, operands...)` at every sample. Where two NaNs meet, which comes out is the
/// compiler's choice, so a formula that combines values gives `oneNaN` of its result.
template <class Formula, class... Operands>
void combine(Unit& unit, int n, Formula formula, Operands... operands) {
    const float* in = unit.in(kSignal);
    float* out = unit.out();
    withReaders([=](auto... readers) { fillBlock(out, n, [=](int i) { return formula(in[i], readers[i]...); }); },
                operands...);
}

template <auto Block, auto OneSample, class Record>
void startCombiner(Combiner<Record>& unit, bool supportedRates) {
    for (uint32_t input = 1; input <= Record::heldFields().size(); ++input)
        unit.held(input) = unit.in0(input);
    if (!unit.isAudio())
        setCalc<OneSample>(unit);
    else if (supportedRates)
        setWideCalc<Block>(unit);
    computeFirstSample(unit);
}

struct MulAdd : Combiner<MulAdd> {
    enum Input { kMul = kSignal + 1, kAdd };
    static constexpr auto heldFields() { return std::array{&MulAdd::mHeldMul, &MulAdd::mHeldAdd}; }

    float mHeldMul;
    float mHeldAdd;
};

void MulAdd_OneSample_next(Unit& unit) {
    unit.out0() = unit.in0(kSignal) * unit.in0(MulAdd::kMul) + unit.in0(MulAdd::kAdd);
}

/// The shortcuts are behaviour: under a steady multiplier of 0 not even a NaN in the signal gets through.
void MulAdd_next(MulAdd& unit, int n) {
    const Operand mul = unit.operand(MulAdd::kMul, n);
    const Operand add = unit.operand(MulAdd::kAdd, n);
    const bool rampsBesideControl = mul.samples && !unit.isAudioIn(MulAdd::kMul) && !unit.isScalarIn(MulAdd::kAdd);

    if (mul.isSteadyAt(0))
        combine(
            unit, n, [](float, float a) { return a; }, add);
    else if (!add.isSteadyAt(0) || rampsBesideControl)
        combine(
            unit, n, [](float x, float m, float a) { return oneNaN(x * m + a); }, mul, add);
    else if (mul.isSteadyAt(1))
        copyInputToOutput(unit, n);
    else
        combine(
            unit, n, [](float x, float m) { return oneNaN(x * m); }, mul);
}

void MulAdd_Ctor(MulAdd& unit) {
    startCombiner<MulAdd_next, MulAdd_OneSample_next>(unit,
                                                      !unit.isDemandIn(MulAdd::kMul) && !unit.isDemandIn(MulAdd::kAdd));
}

/// The sums expect their operands in the order audio, control, scalar, and none at demand rate.
bool hasFallingRates(const Unit& unit, uint32_t operands) {
    CalcRate previous = CalcRate::audio;
    for (uint32_t input = 1; input <= operands; previous = unit.inRate(input++))
        if (unit.inRate(input) > previous)
            return false;
    return true;
}

struct Sum3 : Combiner<Sum3> {
    static constexpr auto heldFields() { return std::array{&Sum3::mHeldIn1, &Sum3::mHeldIn2}; }

    float mHeldIn1;
    float mHeldIn2;
};

struct Sum4 : Combiner<Sum4> {
    static constexpr auto heldFields() { return std::array{&Sum4::mHeldIn1, &Sum4::mHeldIn2, &Sum4::mHeldIn3}; }

    float mHeldIn1;
    float mHeldIn2;
    float mHeldIn3;
};

constexpr auto sumOfThree = [](float a, float b, float c) { return (a + b) + c; };

void Sum3_OneSample_next(Unit& unit) { unit.out0() = sumOfThree(unit.in0(0), unit.in0(1), unit.in0(2)); }
constexpr auto blockSumOfThree = [](float a, float b, float c) { return oneNaN(sumOfThree(a, b, c)); };

void Sum3_next(Sum3& unit, int n) { combine(unit, n, blockSumOfThree, unit.operand(1, n), unit.operand(2, n)); }

void Sum3_next_firstSamples(Unit& unit, int n) {
    combine(unit, n, blockSumOfThree, Operand{nullptr, unit.in0(1)}, Operand{nullptr, unit.in0(2)});
}

void Sum3_Ctor(Sum3& unit) {
    if (hasFallingRates(unit, 2))
        startCombiner<Sum3_next, Sum3_OneSample_next>(unit, true);
    else
        startCombiner<Sum3_next_firstSamples, Sum3_OneSample_next>(unit, !unit.isDemandIn(1));
}

void Sum4_OneSample_next(Unit& unit) { unit.out0() = sumOfThree(unit.in0(0), unit.in0(1), unit.in0(2)) + unit.in0(3); }

void Sum4_next(Sum4& unit, int n) {
    const auto sumOfFour = [](float a, float b, float c, float d) { return oneNaN((a + b) + (c + d)); };
    combine(unit, n, sumOfFour, unit.operand(1, n), unit.operand(2, n), unit.operand(3, n));
}

void Sum4_Ctor(Sum4& unit) { startCombiner<Sum4_next, Sum4_OneSample_next>(unit, hasFallingRates(unit, 3)); }

} // namespace

void MulAddUnits_Load(UnitInterfaceTable& table) {
    defineUnit<MulAdd, MulAdd_Ctor>(table, "MulAdd", kOwnReach);
    defineUnit<Sum3, Sum3_Ctor>(table, "Sum3", kOwnReach);
    defineUnit<Sum4, Sum4_Ctor>(table, "Sum4", kOwnReach);
}

} // namespace zelkor::units
