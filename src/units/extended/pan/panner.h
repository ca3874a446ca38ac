// The one kernel of the panners with a fixed number of outputs. Their inputs are some signals, then some controls, and
// a law says the rest:
//
//     static constexpr uint32_t kSignals, kControls;
//     static constexpr RampEnd kRampEnd;
//     static Frame<kGains> gains(float control...);
//     static Frame<kOutputs> mix(Frame<kSignals> in, Frame<kGains> gains);
#pragma once

#include "units/extended/pan/family.h"
#include "units/kit/wavetable.h"

#include <array>
#include <tuple>

namespace zelkor::units {

template <size_t kSize>
using Frame = std::array<float, kSize>;

/// Which gains a unit goes on with after a ramp. The two differ by rounding.
enum class RampEnd { target, reached };

/// The array of `element(0)`, `element(1)` and so on, without a loop that could stand in the vectoriser's way.
template <size_t kSize, class Element>
[[gnu::always_inline]] inline auto arrayOf(Element element) {
    return [&]<size_t... kIndex>(std::index_sequence<kIndex...>) { return std::array{element(kIndex)...}; }
    (std::make_index_sequence<kSize>());
}

inline Ramp<> gainRamp(const Unit& unit, float from, float to) {
    return {from, static_cast<float>((to - from) * unit.mRate->slopeFactor)};
}

struct SineAndCosine {
    float sine, cosine;
};

/// Of an angle in steps of the sine table, truncated.
inline SineAndCosine lookUpAngle(float steps) {
    const auto index = static_cast<uint32_t>(toInt(steps));
    return {builtInSine()[index % kSineSize], builtInSine()[(index + kSineSize / 4) % kSineSize]};
}

inline constexpr float kHalfTurn = kSineSize / 2;
inline constexpr float kQuarterTurn = kSineSize / 4;

/// The law of a unit that gives one signal to all outputs, each at its own gain.
struct Distribute {
    static constexpr uint32_t kSignals = 1;

    template <size_t kOutputs>
    static Frame<kOutputs> mix(Frame<1> in, Frame<kOutputs> gains) {
        return arrayOf<kOutputs>([&](size_t output) { return in[0] * gains[output]; });
    }
};

template <class Law>
struct Panner : Unit {
    using Controls = Frame<Law::kControls>;
    using Gains = decltype(std::apply(Law::gains, Controls{}));

    Controls readControls() const {
        return arrayOf<Law::kControls>([this](size_t control) { return in0(Law::kSignals + control); });
    }

    Controls mControls;
    Gains mGains;
    /// Where the unit multiplies its signal by a factor as it reads it (see `Panner_nextFactored`): the kernel that it
    /// would run without one.
    UnitCalcFunc mUnfactored = nullptr;
};

/// Mixes sample i with the gains `gainsAt(i)`. It reads a whole frame before it writes one.
template <class Law, class GainsAt>
[[gnu::always_inline]] inline void mixBlock(const Unit& unit, int n, GainsAt gainsAt) {
    constexpr size_t kOutputs = std::tuple_size_v<decltype(Law::mix(Frame<Law::kSignals>{}, gainsAt(0)))>;
    const auto in = arrayOf<Law::kSignals>([&](size_t signal) { return unit.in(signal); });
    const auto out = arrayOf<kOutputs>([&](size_t output) { return unit.out(output); });
#ifndef __clang__
#pragma GCC ivdep
#endif
    for (int i = 0; i < n; ++i) {
        const auto mixed = Law::mix(arrayOf<Law::kSignals>([&](size_t signal) { return in[signal][i]; }), gainsAt(i));
        arrayOf<kOutputs>([&](size_t output) { return out[output][i] = mixed[output]; });
    }
}

template <class Law>
[[gnu::always_inline]] inline void rampGains(Panner<Law>& unit, int n) {
    unit.mControls = unit.readControls();
    const auto target = std::apply(Law::gains, unit.mControls);
    constexpr size_t kGains = std::tuple_size_v<decltype(target)>;
    auto ramps = arrayOf<kGains>([&](size_t gain) { return gainRamp(unit, unit.mGains[gain], target[gain]); });
    // Mostly the gains stay between two powers of two over a block, where each is a product that waits for no other.
    // Of more than two, the products are not worked out for several samples at once, and cost more than the sums.
    const auto mixRamped = [&](auto at) { mixBlock<Law>(unit, n, at); };
    if (kGains > 2 || !rampsAsProducts(ramps, n, mixRamped))
        mixBlock<Law>(unit, n,
                      [&](int) { return arrayOf<kGains>([&](size_t gain) { return ramps[gain].useThenStep(); }); });
    for (size_t gain = 0; gain < kGains; ++gain)
        unit.mGains[gain] = Law::kRampEnd == RampEnd::target ? target[gain] : ramps[gain].reachedOr(target[gain]);
}

/// Reads the controls once in a block.
template <class Law>
[[gnu::flatten]] void Panner_next(Panner<Law>& unit, int n) {
    for (uint32_t control = 0; control < Law::kControls; ++control) {
        if (unit.in0(Law::kSignals + control) != unit.mControls[control]) [[unlikely]]
            return rampGains(unit, n);
    }
    mixBlock<Law>(unit, n, [gains = unit.mGains](int) { return gains; });
}

template <class Law, auto Calc = Panner_next<Law>>
void Panner_Ctor(Panner<Law>& unit) {
    unit.mControls = unit.readControls();
    unit.mGains = std::apply(Law::gains, unit.mControls);
    setWideCalc<Calc>(unit);
    computeFirstSample(unit);
}

/// A unit of one signal that may multiply it by a constant or by another signal as it reads it (see `Folding`), in
/// place of a product before it of which one side never holds a NaN. While the controls hold and no gain is NaN, it
/// mixes the product as it reads it: the product comes first, as it would alone, and a product that is NaN meets no
/// other NaN, so the bits do not depend on the order of the operands. Otherwise it writes the product over the
/// signal, which nothing reads after the product, and runs the kernel of a unit without a factor, as the unit would
/// have after the product. Without a factor (a trace undoes the folding for one block) it is that kernel.
template <class Law>
[[gnu::flatten]] void Panner_nextFactored(Panner<Law>& unit, int n) {
    static_assert(Law::kSignals == 1);
    const float* by = inputSignalFactor(unit, 0);
    const float* factor = inputFactor(unit, 0);
    if (!by && !factor)
        return unit.mUnfactored(unit, n);
    bool steady = !unit.isAudioIn(Law::kSignals);
    for (uint32_t control = 0; control < Law::kControls; ++control)
        steady = steady && unit.in0(Law::kSignals + control) == unit.mControls[control];
    for (const float gain : unit.mGains)
        steady = steady && !std::isnan(gain);
    float* const signal = unit.mInput[0]->mBuffer;
    if (!steady) {
        if (by)
            fillBlock(signal, n, [=](int i) { return signal[i] * by[i]; });
        else
            fillBlock(signal, n, [=, constant = *factor](int i) { return signal[i] * constant; });
        return unit.mUnfactored(unit, n);
    }
    constexpr size_t kOutputs = std::tuple_size_v<decltype(Law::mix(Frame<1>{}, unit.mGains))>;
    const auto out = arrayOf<kOutputs>([&](size_t output) { return unit.out(output); });
    const auto mixFrom = [&, gains = unit.mGains](auto read) {
#ifndef __clang__
#pragma GCC ivdep
#endif
        for (int i = 0; i < n; ++i) {
            const auto mixed = Law::mix({read(i)}, gains);
            arrayOf<kOutputs>([&](size_t output) { return out[output][i] = mixed[output]; });
        }
    };
    if (by)
        return mixFrom([=](int i) { return signal[i] * by[i]; });
    mixFrom([=, constant = *factor](int i) { return signal[i] * constant; });
}

/// `Panner_Ctor` for a unit that may take a factor on its signal. One that has one at its start takes
/// `Panner_nextFactored`; any other keeps its kernel. Its first sample is computed without the factor: the folded
/// product has left its own first sample where the unit reads.
template <class Law, auto Calc = Panner_next<Law>>
void FactoredPanner_Ctor(Panner<Law>& unit) {
    Panner_Ctor<Law, Calc>(unit);
    if (inputFactor(unit, 0) || inputSignalFactor(unit, 0)) {
        unit.mUnfactored = unit.mCalcFunc;
        setWideCalc<Panner_nextFactored<Law>>(unit);
    }
}

template <class Law>
void definePanner(UnitInterfaceTable& table, std::string_view name, Buffers buffers, Writes writes,
                  const SideBySide& sideBySide = {}) {
    defineUnit<Panner<Law>, Panner_Ctor<Law>>(table, name, buffers, writes, kNoFolding, sideBySide);
}
template <class Law>
void definePanner(UnitInterfaceTable& table, std::string_view name, Writes writes, const SideBySide& sideBySide = {}) {
    definePanner<Law>(table, name, Buffers::shared, writes, sideBySide);
}

} // namespace zelkor::units
