// First-order B-format: W is the same in all directions, X points to the front, Y to the left and Z up. An azimuth is
// in half turns, clockwise; an elevation is in quarter turns.
#include "units/extended/pan/panner.h"

namespace zelkor::units {
namespace {

constexpr float kOmniGain = 0.70710677f;

struct PanB : Distribute {
    static constexpr uint32_t kControls = 3;
    static constexpr RampEnd kRampEnd = RampEnd::reached;

    static Frame<4> gains(float azimuth, float elevation, float level) {
        const auto [sine, cosine] = lookUpAngle(azimuth * kHalfTurn);
        const auto [height, reach] = lookUpAngle(elevation * kQuarterTurn);
        return {level * kOmniGain, reach * cosine * level, reach * -sine * level, level * height};
    }
};

struct Horizontal {
    static constexpr uint32_t kControls = 2;
    static constexpr RampEnd kRampEnd = RampEnd::reached;

    static Frame<3> gains(float azimuth, float level) {
        const auto [sine, cosine] = lookUpAngle(azimuth * kHalfTurn);
        return {level * kOmniGain, level * cosine, level * -sine};
    }
};

struct PanB2 : Horizontal, Distribute {};

/// The second signal lies opposite the first.
struct BiPanB2 : Horizontal {
    static constexpr uint32_t kSignals = 2;

    static Frame<3> mix(Frame<2> in, Frame<3> gains) {
        const auto [a, b] = in;
        return {(a + b) * gains[0], (a - b) * gains[1], (a - b) * gains[2]};
    }
};

struct DecodeB2 : Unit {
    enum Input { kW, kX, kY, kOrientation };

    SineAndCosine mStep;  ///< From one loudspeaker to the next.
    SineAndCosine mFirst; ///< The gains of Y and X for the first.
};

void DecodeB2_next(DecodeB2& unit, int n) {
    const float* w = unit.in(DecodeB2::kW);
    const float* x = unit.in(DecodeB2::kX);
    const float* y = unit.in(DecodeB2::kY);
    const SineAndCosine step = unit.mStep;
    SineAndCosine gain = unit.mFirst;
    for (uint32_t output = 0; output < unit.mNumOutputs; ++output) {
        fillBlock(unit.out(output), n, [=](int i) { return x[i] * gain.cosine + w[i] * kOmniGain + y[i] * gain.sine; });
        gain = {step.cosine * gain.sine - step.sine * gain.cosine, step.cosine * gain.cosine + step.sine * gain.sine};
    }
}

void DecodeB2_Ctor(DecodeB2& unit) {
    const float step = static_cast<float>(kTwoPi) / static_cast<float>(unit.mNumOutputs);
    const float first = step * unit.in0(DecodeB2::kOrientation);
    unit.mStep = {std::sin(step), std::cos(step)};
    unit.mFirst = {std::sin(first) * 0.5f, std::cos(first) * 0.5f};
    setWideCalc<DecodeB2_next>(unit);
    computeFirstSample(unit);
}

} // namespace

void defineBFormatUnits(UnitInterfaceTable& table) {
    definePanner<PanB>(table, "PanB", Writes{4}, kOwnReach);
    definePanner<PanB2>(table, "PanB2", Buffers::separate, Writes{3}, kOwnReach);
    definePanner<BiPanB2>(table, "BiPanB2", Writes{3}, kOwnReach);
    defineUnit<DecodeB2, DecodeB2_Ctor>(table, "DecodeB2", Buffers::separate, kEveryOutput, kNoFolding, kOwnReach);
}

} // namespace zelkor::units
