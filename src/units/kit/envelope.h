// The shapes of an envelope's segments, as recurrences that cost a few operations for each sample.
#pragma once

#include "units/kit/inputs.h"
#include "units/kit/numeric.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

namespace zelkor::units {

enum class Shape : int32_t { step, linear, exponential, sine, quarterSine, curve, squared, cubed, hold };

/// The shape that a number names; linear when it names none.
inline Shape shapeOf(int32_t number) {
    return number >= 0 && number <= static_cast<int32_t>(Shape::hold) ? static_cast<Shape>(number) : Shape::linear;
}

template <std::floating_point Real>
Real signedRoot(Real value) {
    return std::copysign(std::sqrt(std::abs(value)), value);
}

/// An exponential can neither leave 0 nor reach it, so an end at 0 moves a little towards the other end's side.
template <std::floating_point Real>
Real awayFromZero(Real end, Real otherEnd) {
    return end != 0 ? end : static_cast<Real>(otherEnd < 0 ? -0.0001 : 0.0001);
}

namespace detail {

/// Writes `n` values of `level + i * step`, each of which, and each sum on the way to it, is a double. `kWide`: eight
/// at a time in vectors of 32 bytes, which only a kernel for wide vectors should take; a plain kernel would take them
/// apart an element at a time.
template <bool kWide>
inline void fillEvenly(float* out, int n, double level, double step) {
    if constexpr (!kWide) {
        for (int i = 0; i < n; ++i)
            out[i] = static_cast<float>(level + i * step);
        return;
    }
    using Levels [[gnu::vector_size(32)]] = double;
    using Samples [[gnu::vector_size(16)]] = float;
    constexpr int kLanes = 4;
    const Levels first = level + Levels{0, 1, 2, 3} * step;
    Levels low = first, high = first + kLanes * step;
    const auto eight = [&](int i) {
        const Samples lowSamples = __builtin_convertvector(low, Samples),
                      highSamples = __builtin_convertvector(high, Samples);
        std::memcpy(out + i, &lowSamples, sizeof lowSamples);
        std::memcpy(out + i + kLanes, &highSamples, sizeof highSamples);
        low += 2 * kLanes * step;
        high += 2 * kLanes * step;
    };
    if (n == kUsualBlock) {
        // Laid out whole, with no loop to count.
#pragma GCC unroll 8
        for (int i = 0; i < kUsualBlock; i += 2 * kLanes)
            eight(i);
        return;
    }
    int i = 0;
    for (; i + 2 * kLanes <= n; i += 2 * kLanes)
        eight(i);
    if (i == n)
        return;
    if (n < 2 * kLanes) {
        for (; i < n; ++i)
            out[i] = static_cast<float>(level + i * step);
        return;
    }
    // The last eight once more, ending at the last sample: every value of the run is exact, so those that were
    // written already are written again with the same bits.
    low = level + (Levels{0, 1, 2, 3} + static_cast<double>(n - 2 * kLanes)) * step;
    high = low + kLanes * step;
    eight(n - 2 * kLanes);
}

} // namespace detail

/// What is known of a running sum's even run ahead (see `detail::evenRun`): from `level` on, the next `left` sums of
/// `slope` are `level + i * step`. A line that a unit keeps from block to block then looks for its run once a power of
/// two, not in every block.
struct EvenRunAhead {
    double level = 0;
    double slope = 0;
    double step = 0;
    int32_t left = 0;
    /// The run ends where the powers of two do: the sum after its last value is the first beyond them.
    bool leaves = false;
};

/// Writes `n` values of the running sum `level += slope`, and returns the sum after them. `ahead` is what an earlier
/// call left of the run; `horizon` (not less than `n`) is how many sums the line may yet take, so how far ahead it is
/// worth looking. `kWide` as for `fillEvenly`.
template <bool kWide>
inline double fillCarriedLine(float* out, int n, double level, double slope, int64_t horizon, EvenRunAhead& ahead) {
    // Where the sum is a product, bit for bit, it vectorises and each sample has a shorter path. A line that crosses a
    // power of two is written in such runs, with the few sums around each crossing added one at a time.
    constexpr int kShortestRun = 8;
    constexpr int64_t kFarthest = int64_t{1} << 24;
    int i = 0;
    while (i < n) {
        const bool found = ahead.level == level && ahead.slope == slope;
        if (found && ahead.left <= 0 && ahead.leaves) {
            // The sum that leaves the run's powers of two, alone; the next run starts from it.
            out[i++] = static_cast<float>(level);
            level += slope;
            ahead.leaves = false;
            continue;
        }
        // Another level (NaN among them) or slope than the run was found for, or none left: look again.
        if (ahead.left <= 0 || !found) {
            const int64_t most = std::clamp<int64_t>(horizon - i, n - i, kFarthest);
            double step;
            const int run = detail::evenRun(level, slope, static_cast<int>(most), step);
            // A run cut short by the powers of two stops where the sum after its next one would leave them (see
            // `detail::evenRun`). That next one is still a product, and belongs to the run, unless it lies on the
            // power of two itself: the sum on the way down to it is then rounded as the numbers below are.
            const bool leaves =
                run > 0 && run < most && (std::bit_cast<uint64_t>(level + (run + 1) * step) & 0x000fffffffffffff) != 0;
            ahead = {level, slope, step, run + leaves, leaves};
        }
        if (ahead.left >= kShortestRun || ahead.left >= n - i) {
            const int run = std::min(n - i, static_cast<int>(ahead.left));
            detail::fillEvenly<kWide>(out + i, run, level, ahead.step);
            level += run * ahead.step;
            i += run;
            ahead.level = level;
            ahead.left -= run;
        } else {
            for (const int end = std::min(n, i + kShortestRun); i < end; ++i, level += slope)
                out[i] = static_cast<float>(level);
            ahead.left = 0;
            ahead.leaves = false;
        }
    }
    return level;
}

/// `fillCarriedLine` for a line that keeps nothing from one call to the next.
template <bool kWide>
inline double fillLine(float* out, int n, double level, double slope) {
    // As `fillCarriedLine` does, without the bookkeeping, which a call that keeps nothing would pay in every block.
    constexpr int kShortestRun = 8;
    int i = 0;
    while (i < n) {
        double step;
        const int run = detail::evenRun(level, slope, n - i, step);
        if (run >= kShortestRun || run == n - i) {
            detail::fillEvenly<kWide>(out + i, run, level, step);
            level += run * step;
            i += run;
        } else {
            for (const int end = std::min(n, i + kShortestRun); i < end; ++i, level += slope)
                out[i] = static_cast<float>(level);
        }
    }
    return level;
}

/// The course of one segment. Its owner keeps the level and counts the samples. It starts as a step, which stays put.
class EnvelopeSegment {
public:
    Shape shape() const { return mShape; }

    /// Sets out for `to`, which is `length` samples away, and returns the first level: not every shape starts at
    /// `from`. A curve gets there exactly after `curveLength` samples.
    double begin(Shape shape, double from, double to, double length, double curve, double curveLength) {
        mShape = shape == Shape::curve && std::abs(curve) < 0.001 ? Shape::linear : shape;
        mAhead = {};
        switch (mShape) {
        case Shape::step: return to;
        case Shape::linear: mGrow = (to - from) / length; break;
        case Shape::exponential:
            from = awayFromZero(from, to);
            mGrow = std::pow(awayFromZero(to, from) / from, 1 / length);
            break;
        case Shape::sine: return beginSine(from, to, kPi / length);
        case Shape::quarterSine: return beginQuarterSine(from, to, kPi / 2 / length);
        case Shape::curve:
            mB1 = (to - from) / (1 - std::exp(curve));
            mA2 = from + mB1;
            mGrow = std::exp(curve / curveLength);
            break;
        case Shape::squared: beginRoots(signedRoot(from), signedRoot(to), length); break;
        case Shape::cubed: beginRoots(std::cbrt(from), std::cbrt(to), length); break;
        case Shape::hold: break;
        }
        return from;
    }

    double begin(Shape shape, double from, double to, double length, double curve) {
        return begin(shape, from, to, length, curve, length);
    }

    /// Stays at whatever level has been reached.
    void stop() { mShape = Shape::step; }

    /// The level one sample after `level`.
    double advance(double level) {
        return withRecurrence([=](auto next) { return next(level); });
    }

    /// Whether the next `n` samples from `level` lie in the even run that an earlier block found, so that
    /// `fillEvenRun` may write them.
    bool runsEvenlyFor(int n, double level) const {
        return mShape == Shape::linear && mAhead.left >= n && mAhead.level == level && mAhead.slope == mGrow;
    }

    /// What `fill` does where `runsEvenlyFor(n, level)`, without looking at the shape or the run again.
    template <bool kWide>
    double fillEvenRun(float* out, int n, double level) {
        detail::fillEvenly<kWide>(out, n, level, mAhead.step);
        level += n * mAhead.step;
        mAhead.level = level;
        mAhead.left -= n;
        return level;
    }

    /// Writes `n` samples, of which `level` is the first, and returns the level after them. `horizon`: how many
    /// samples the segment has left, `n` or more. `kWide` as for `fillLine`.
    template <bool kWide>
    double fill(float* out, int n, double level, int64_t horizon = 0) {
        if (mShape == Shape::linear)
            return fillCarriedLine<kWide>(out, n, level, mGrow, horizon, mAhead);
        return withRecurrence([=](auto next) mutable {
            for (int i = 0; i < n; ++i, level = next(level))
                out[i] = static_cast<float>(level);
            return level;
        });
    }

private:
    double beginSine(double from, double to, double w) {
        mA2 = (to + from) / 2;
        mB1 = 2 * std::cos(w);
        mY1 = (to - from) / 2;
        mY2 = std::sin(kPi / 2 - w) * mY1;
        return mA2 - mY1;
    }

    double beginQuarterSine(double from, double to, double w) {
        const bool rising = to >= from;
        mA2 = rising ? from : to;
        mB1 = 2 * std::cos(w);
        mY1 = rising ? 0 : from - to;
        mY2 = rising ? -std::sin(w) * (to - from) : (from - to) * std::cos(w);
        return mA2 + mY1;
    }

    void beginRoots(double fromRoot, double toRoot, double length) {
        mY1 = fromRoot;
        mGrow = (toRoot - fromRoot) / length;
    }

    double oscillate() { return mY1 = mB1 * mY1 - std::exchange(mY2, mY1); }

    /// Calls `use` with this shape's function from one level to the next.
    template <class Use>
    double withRecurrence(Use use) {
        switch (mShape) {
        case Shape::linear: return use([this](double level) { return level + mGrow; });
        case Shape::exponential: return use([this](double level) { return level * mGrow; });
        case Shape::sine: return use([this](double) { return mA2 - oscillate(); });
        case Shape::quarterSine: return use([this](double) { return mA2 + oscillate(); });
        case Shape::curve: return use([this](double) { return mA2 - (mB1 *= mGrow); });
        case Shape::squared:
            return use([this](double) {
                mY1 += mGrow;
                return std::abs(mY1) * mY1;
            });
        case Shape::cubed:
            return use([this](double) {
                mY1 += mGrow;
                return mY1 * mY1 * mY1;
            });
        default: return use([](double level) { return level; });
        }
    }

    Shape mShape = Shape::step;
    double mGrow = 0; ///< For each sample: an increment, or the ratio of an exponential or a curve.
    double mA2 = 0;   ///< The level that the sines swing about, or that a curve is measured from.
    double mB1 = 0;   ///< The sines' coefficient, or a curve's running term.
    double mY1 = 0;   ///< The sines' last value, or the running root.
    double mY2 = 0;
    EvenRunAhead mAhead; ///< Of a linear segment.
};

} // namespace zelkor::units
