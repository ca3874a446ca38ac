// Two and four loudspeakers, rotation and crossfades. A position runs from -1 (left, back) to 1 (right, front).
#include "units/extended/pan/panner.h"

namespace zelkor::units {
namespace {

// The two gains are a quarter cycle of the sine read from opposite ends, so their squares add up
// to about the square of the level. Position -1 gives the whole level and 0; position 0 gives
// about 0.707 of the level to both.
struct EqualPower {
    static constexpr uint32_t kControls = 2;
    static constexpr RampEnd kRampEnd = RampEnd::target;

    static Frame<2> gains(float position, float level) {
        constexpr int32_t kRight = kSineSize / 4;
        // Adding 0.5 rounds to the nearest table step. The clamp holds positions beyond -1 and 1
        // at the ends and keeps both reads within the first quarter of the table.
        const int32_t index = std::clamp(toInt(position * (kRight / 2) + kRight / 2 + 0.5f), 0, kRight);
        return {level * builtInSine()[kRight - index], level * builtInSine()[index]};
    }
};

struct Pan2 : EqualPower, Distribute {};

struct Balance2 : EqualPower {
    static constexpr uint32_t kSignals = 2;

    static Frame<2> mix(Frame<2> in, Frame<2> gains) { return {in[0] * gains[0], in[1] * gains[1]}; }
};

struct XFade2 : EqualPower {
    static constexpr uint32_t kSignals = 2;

    // Both signals go to one output, so halfway each is at about 0.707 of the level.
    static Frame<1> mix(Frame<2> in, Frame<2> gains) { return {in[0] * gains[0] + in[1] * gains[1]}; }
};

struct LinPan2 : Distribute {
    static constexpr uint32_t kControls = 2;
    static constexpr RampEnd kRampEnd = RampEnd::target;

    static Frame<2> gains(float position, float level) {
        // The position is not clamped: at 3 the right gain is twice the level and the left one is
        // minus the level.
        const float right = level * (position * 0.5f + 0.5f);
        // The left gain is what remains, so the two add up to the level: level 0.8 at position 0.5
        // gives 0.2 and 0.6.
        return {level - right, right};
    }
};

/// For a law of a position and a level, when the position is audio rate.
template <class Law>
[[gnu::flatten]] void StereoPanner_next_aa(Panner<Law>& unit, int n) {
    const float* position = unit.in(Law::kSignals);
    const float target = unit.in0(Law::kSignals + 1);
    // Only the level is kept between blocks here. The gains follow the position sample by sample,
    // so `mGains` and the stored position play no part.
    float& stored = unit.mControls[1];
    if (target == stored)
        return mixBlock<Law>(unit, n, [=](int i) { return Law::gains(position[i], target); });
    Ramp<> level = gainRamp(unit, stored, target);
    // Captured by reference, because each call moves the ramp on. It must be called once for each
    // sample, in order.
    mixBlock<Law>(unit, n, [&](int i) { return Law::gains(position[i], level.useThenStep()); });
    stored = level.reachedOr(target);
}

template <class Law>
void StereoPanner_Ctor(Panner<Law>& unit) {
    // Only a position at audio rate needs gains for each sample. At other rates `Panner_next`
    // compares the controls once a block and ramps the gains themselves.
    unit.isAudioIn(Law::kSignals) ? Panner_Ctor<Law, StereoPanner_next_aa<Law>>(unit) : Panner_Ctor(unit);
}

template <class Law>
void FactoredStereoPanner_Ctor(Panner<Law>& unit) {
    // With a position at audio rate, `Panner_nextFactored` counts no block as steady: it writes
    // the product over the signal, then runs `StereoPanner_next_aa`.
    unit.isAudioIn(Law::kSignals) ? FactoredPanner_Ctor<Law, StereoPanner_next_aa<Law>>(unit)
                                  : FactoredPanner_Ctor<Law>(unit);
}

struct LinXFade2 {
    static constexpr uint32_t kSignals = 2;
    static constexpr uint32_t kControls = 1;
    static constexpr RampEnd kRampEnd = RampEnd::reached;

    // One gain serves both signals: -1 gives 0, 0 gives 0.5 and 1 gives 1, and `mix` blends by it.
    static Frame<1> gains(float position) { return {clampBetween(position, -1, 1) * 0.5f + 0.5f}; }
    static Frame<1> mix(Frame<2> in, Frame<1> gains) { return {linearInterp(gains[0], in[0], in[1])}; }
};

[[gnu::flatten]] void LinXFade2_next_a(Panner<LinXFade2>& unit, int n) {
    const float* position = unit.in(LinXFade2::kSignals);
    mixBlock<LinXFade2>(unit, n, [=](int i) { return LinXFade2::gains(position[i]); });
}

/// A position beyond either end counts as a change in every block, which takes the ramp all the way to that end.
void LinXFade2_next_k(Panner<LinXFade2>& unit, int n) {
    Panner_next(unit, n);
    // This must follow `Panner_next`, which stores the raw position when it ramps. A position of
    // 1.5 is kept as 1, so it differs again in the next block.
    unit.mControls[0] = clampBetween(unit.mControls[0], -1, 1);
}

void LinXFade2_Ctor(Panner<LinXFade2>& unit) {
    switch (unit.inRate(LinXFade2::kSignals)) {
    case CalcRate::audio: return Panner_Ctor<LinXFade2, LinXFade2_next_a>(unit);
    case CalcRate::control: return Panner_Ctor<LinXFade2, LinXFade2_next_k>(unit);
    default: return Panner_Ctor(unit);
    }
}

struct Rotate2 {
    static constexpr uint32_t kSignals = 2;
    static constexpr uint32_t kControls = 1;
    static constexpr RampEnd kRampEnd = RampEnd::target;

    static Frame<2> gains(float halfTurns) {
        // An input of 0.5 is a quarter turn: sine 1 and cosine 0, so the outputs are y and -x.
        const auto [sine, cosine] = lookUpAngle(halfTurns * kHalfTurn);
        return {sine, cosine};
    }

    static Frame<2> mix(Frame<2> in, Frame<2> gains) {
        const auto [x, y] = in;
        const auto [sine, cosine] = gains;
        return {x * cosine + y * sine, y * cosine - x * sine};
    }
};

struct Pan4 : Distribute {
    static constexpr uint32_t kControls = 3;
    static constexpr RampEnd kRampEnd = RampEnd::reached;

    /// A point outside the square moves towards the centre until it meets the edge.
    static Frame<2> intoSquare(float x, float y) {
        if (!(std::abs(x) > 1 || std::abs(y) > 1))
            return {x, y};
        // The larger coordinate divides both, which keeps the direction from the centre: (1, 2)
        // becomes (3 / 2 - 1, 1), that is (0.5, 1).
        if (y > std::abs(x))
            return {(y + x) / y - 1, 1};
        if (y < -std::abs(x))
            return {(x - y) / -y - 1, -1};
        // On the diagonals, too, the sign of x picks the side.
        if (x > 0)
            return {1, (y + x) / x - 1};
        return {-1, (y - x) / -x - 1};
    }

    static Frame<4> gains(float anyX, float anyY, float level) {
        const auto [x, y] = intoSquare(anyX, anyY);
        // The level goes into one of the two pairs only; in both it would be squared by the
        // products below. In the centre each output gets about half the level.
        const auto [left, right] = EqualPower::gains(x, 1);
        const auto [back, front] = EqualPower::gains(y, level);
        return {front * left, front * right, back * left, back * right};
    }
};

} // namespace

void definePanners(UnitInterfaceTable& table) {
    // The signal may take a factor, in place of a product before the panner.
    constexpr Folding kSignalFactor{.firstFactorInput = 0, .factorInputs = 1};
    // `kSignalFactor` needs the factored constructor, which installs the kernel that applies the
    // factor.
    defineUnit<Panner<Pan2>, FactoredStereoPanner_Ctor<Pan2>>(table, "Pan2", Writes{2}, kSignalFactor, kOwnReach);
    definePanner<Pan4>(table, "Pan4", Writes{4}, kOwnReach);
    defineUnit<Panner<LinPan2>, StereoPanner_Ctor<LinPan2>>(table, "LinPan2", Writes{2}, kOwnReach);
    defineUnit<Panner<Balance2>, StereoPanner_Ctor<Balance2>>(table, "Balance2", Buffers::separate, Writes{2},
                                                              kNoFolding, kOwnReach);
    definePanner<Rotate2>(table, "Rotate2", Writes{2}, kOwnReach);
    defineUnit<Panner<XFade2>, StereoPanner_Ctor<XFade2>>(table, "XFade2", kOwnReach);
    defineUnit<Panner<LinXFade2>, LinXFade2_Ctor>(table, "LinXFade2", kOwnReach);
}

} // namespace zelkor::units
