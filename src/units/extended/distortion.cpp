// Waveshapers, and reducers of the sample rate and the word length.
#include "units/kit/effect.h"

#include <array>

namespace zelkor::units {
namespace {

struct CrossoverDistortion : Unit {
    enum Input { kAmplitude = kSignal + 1, kSmoothing };

    struct Setting {
        // Above the amplitude only the excess is left: with amplitude 0.5, x = 0.8 gives 0.3 and x
        // = -0.8 gives -0.3. Below it y is negative and follows a parabola that is also zero where
        // |x| equals the amplitude, so the two parts join there. With smoothing 1 the reciprocal
        // is 2, and x = 0.25 gives (-0.25 * 2 + 1) * -0.25 = -0.125.
        float shape(float x) const {
            float y = std::abs(x) - amplitude;
            if (y < 0)
                y = (y * reciprocal + 1) * smoothing * y;
            return x < 0 ? -y : y;
        }

        // The reciprocal is left out, since it is derived from the other two.
        bool operator==(const Setting& other) const {
            return amplitude == other.amplitude && smoothing == other.smoothing;
        }

        float amplitude, smoothing;
        float reciprocal = 1 / std::abs(amplitude * smoothing);
    };

    Setting wanted() const { return {in0(kAmplitude), in0(kSmoothing)}; }

    // All three values are given, so that the default for the reciprocal does not divide by zero.
    Setting mSetting{0, 0, 0};
};

void CrossoverDistortion_next(CrossoverDistortion& unit, int n) {
    const auto target = unit.wanted();
    // The target is stored at once and the ramp runs on a local copy, so rounding in the added
    // steps cannot carry over into the next block.
    auto now = std::exchange(unit.mSetting, target);
    const float amplitudeStep = Ramp<>(unit, now.amplitude, target.amplitude).slope;
    const float smoothingStep = Ramp<>(unit, now.smoothing, target.smoothing).slope;
    const float reciprocalStep = Ramp<>(unit, now.reciprocal, target.reciprocal).slope;
    filterBlock(unit, n, [&](float x) {
        const float y = now.shape(x);
        if (now != target)
            now = {now.amplitude + amplitudeStep, now.smoothing + smoothingStep, now.reciprocal + reciprocalStep};
        return y;
    });
}

void CrossoverDistortion_Ctor(CrossoverDistortion& unit) {
    // Without this the first ramp would start from the zeros of the default setting.
    unit.mSetting = unit.wanted();
    start<CrossoverDistortion_next>(unit);
}

/// True for the samples that a slower clock falls on.
bool advance(float& phase, float step) {
    // A NaN phase fails the comparison and counts as not due.
    if (!((phase += step) >= 1))
        return false;
    // Keeping the fraction preserves the average rate: a step of 0.75 from phase 0 gives no tick,
    // then ticks that leave 0.5, 0.25 and 0. One subtraction is enough only because both callers
    // cap the step at 1.
    --phase;
    return true;
}

struct SmoothDecimator : Unit {
    enum Input { kRate = kSignal + 1, kSmoothing };

    float mPhase;
    std::array<float, 4> mHeld; ///< The oldest first.
};

void SmoothDecimator_next(SmoothDecimator& unit, int n) {
    const auto ratio = static_cast<float>(unit.in0(SmoothDecimator::kRate) / unit.mRate->sampleRate);
    // A ratio of 0.25 gives (0.25 + 1 - 0.75) / 2 = 0.25, 3 gives (3 + 1 - 2) / 2 = 1, and -1
    // gives 0.
    const float step = (std::abs(ratio) + 1 - std::abs(ratio - 1)) * 0.5f; // clipped to [0, 1]
    const float smoothing = unit.in0(SmoothDecimator::kSmoothing);
    float t = unit.mPhase;
    auto held = unit.mHeld;
    filterBlock(unit, n, [&](float x) {
        if (advance(t, step))
            held = {held[1], held[2], held[3], x};
        const auto [y0, y1, y2, y3] = held;
        // A cubic that equals y1 at t = 0 and y2 at t = 1. The phase left by advance() serves as
        // t, so the curve meets the next held sample just as the clock ticks.
        const float curve =
            y1 + 0.5f * t * (y2 - y0 + t * (4 * y2 + 2 * y0 - 5 * y1 - y3 + t * (3 * (y1 - y2) - y0 + y3)));
        // Smoothing 0 gives the bare steps of y0, and 1 gives the full curve.
        return linearInterp(smoothing, y0, curve);
    });
    // The phase only ever has numbers added to it, so one that is not finite would otherwise stay
    // so in all later blocks.
    unit.mPhase = finiteOrZero(t);
    unit.mHeld = held;
}

struct Decimator : Unit {
    enum Input { kRate = kSignal + 1, kBits };

    float mPhase;
    float mHeld;
};

void Decimator_next(Decimator& unit, int n) {
    const float bits = unit.in0(Decimator::kBits), rate = unit.in0(Decimator::kRate);
    // For these word lengths the quantum is 0, which cancels the correction below, and x is held
    // unrounded.
    const bool exact = bits >= 31 || bits < 1;
    const float quantum = exact ? 0 : std::pow(0.5f, bits - 0.999f), inverse = exact ? 1 : 1 / quantum;
    const auto sampleRate = static_cast<float>(toInt(unit.mRate->sampleRate));
    const float step = rate >= sampleRate ? 1 : rate / sampleRate;
    float phase = unit.mPhase, held = unit.mHeld;
    filterBlock(unit, n, [&](float x) {
        if (advance(phase, step)) {
            const float quanta = (x + (x < 0 ? -quantum : quantum) * 0.5f) * inverse;
            // Infinity minus its own truncation would be NaN, so when the scaled value overflows
            // the correction is zero and x is held as it is.
            held = x - (std::isinf(quanta) ? 0 : quanta - std::trunc(quanta)) * quantum;
        }
        return held;
    });
    unit.mPhase = finiteOrZero(phase);
    unit.mHeld = held;
}

struct SineShaper : Unit {
    enum Input { kLimit = kSignal + 1 };
};

void SineShaper_next(SineShaper& unit, int n) {
    const float limit = unit.in0(SineShaper::kLimit), inverse = 1 / limit;
    filterBlock(unit, n, [=](float x) { return std::sin(x * inverse) * limit; });
}

/// Scales some half-waves, chosen at random, and leaves the others.
struct Disintegrator : Unit {
    enum Input { kProbability = kSignal + 1, kMultiplier };
    static constexpr uint32_t kLargestDraw = 0x7fff;

    // The state belongs to the World, so all units of this kind draw from one sequence and each
    // draw moves it for the others. The unsigned product wraps at 32 bits. The result is taken
    // from bits 16 to 30, as the low bits of such a generator repeat after short periods.
    float draw() const {
        uint32_t& state = mWorld->mDisintegratorRandom;
        state = state * 1103515245 + 12345;
        return static_cast<float>(state >> 16 & kLargestDraw);
    }

    float mPrevious;
    bool mActive;
};

void Disintegrator_next(Disintegrator& unit, int n) {
    // Scaled to the range of draw(), so that no division is needed per draw. Probability 0.5 gives
    // 16383.5, which exceeds the 16384 draws from 0 to 16383, half of all. Probability 0 exceeds
    // none, because the comparison is strict.
    const float odds = unit.in0(Disintegrator::kProbability) * Disintegrator::kLargestDraw;
    const float multiplier = unit.in0(Disintegrator::kMultiplier);
    float previous = unit.mPrevious;
    filterBlock(unit, n, [&](float x) {
        // A new draw is made only when the sign flips between neighbouring samples; until then the
        // last decision holds, also across blocks.
        if ((previous > 0 && x < 0) || (previous < 0 && x > 0))
            unit.mActive = odds > unit.draw();
        previous = x;
        return unit.mActive ? x * multiplier : x;
    });
    unit.mPrevious = previous;
}

} // namespace

void DistortionUnits_Load(UnitInterfaceTable& table) {
    defineUnit<CrossoverDistortion, CrossoverDistortion_Ctor>(table, "CrossoverDistortion", kOwnReach);
    defineUnit<SmoothDecimator, start<SmoothDecimator_next>>(table, "SmoothDecimator", kOwnReach);
    defineUnit<Decimator, start<Decimator_next>>(table, "Decimator", kOwnReach);
    defineUnit<SineShaper, start<SineShaper_next>>(table, "SineShaper", kOwnReach);
    defineUnit<Disintegrator, start<Disintegrator_next>>(table, "Disintegrator");
}

} // namespace zelkor::units
