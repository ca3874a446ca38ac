// The ways a kernel reads an input. A kernel is a template over them, and its constructor picks the instance once:
//
//     byRates<kFrequency, kWidth>(unit, [&]<class Frequency, class Width> {
//         start<Pulse_next<Frequency, Width>>(unit);
//     });
#pragma once

#include "units/kit/define.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <concepts>
#include <type_traits>
#include <utility>

namespace zelkor::units {

/// A new value at every sample.
struct PerSample {
    static constexpr bool kVaries = true;

    explicit PerSample(const float* block) : samples(block) {}
    PerSample(const Unit& unit, uint32_t input) : samples(unit.in(input)) {}
    float operator[](int i) const { return samples[i]; }

    const float* samples;
};

/// The input's first sample, for the whole call.
struct Held {
    static constexpr bool kVaries = false;

    explicit Held(float held) : value(held) {}
    Held(const Unit& unit, uint32_t input) : value(unit.in0(input)) {}
    float operator[](int) const { return value; }

    float value;
};

/// Calls `choose` with one type for each of `Inputs`: `PerSample` for an audio-rate input, `Held` for any other.
template <uint32_t First, uint32_t... Others, class Choose>
void byRates(const Unit& unit, Choose&& choose) {
    const auto chooseOthers = [&]<class Reader> {
        if constexpr (sizeof...(Others) == 0)
            choose.template operator()<Reader>();
        else
            byRates<Others...>(unit, [&]<class... Readers> { choose.template operator()<Reader, Readers...>(); });
    };
    if (unit.isAudioIn(First))
        chooseOthers.template operator()<PerSample>();
    else
        chooseOthers.template operator()<Held>();
}

/// A value on its way to a target, as a running sum.
template <class Real = float>
struct Ramp {
    /// Reaches `to` after one block of the unit's.
    Ramp(const Unit& unit, Real from, Real to)
        : value(from), slope(static_cast<Real>(unit.mRate->slopeFactor) * (to - from)) {}
    Ramp(Real from, Real step) : value(from), slope(step) {}
    Ramp() = default; ///< Unset.

    Real useThenStep() {
        const Real used = value;
        value += slope;
        return used;
    }
    Real stepThenUse() { return value += slope; }

    /// Where the sum has got to. A NaN or an infinity would stay in it for ever, so it then jumps to the target.
    Real reachedOr(Real target) const { return std::isfinite(value) ? value : target; }

    Real value;
    Real slope;
};

namespace detail {

inline uint64_t signAndExponent(double x) { return std::bit_cast<uint64_t>(x) >> 52; }

/// How many of the next `most` values of the running sum `level += slope` are `level + i * step`: the sums stay between
/// the same two powers of two, where the numbers are evenly spaced, so every addition rounds the slope to the same
/// `step`. Only the first of a series of ties can differ, which the second addition shows. 0 where there is no such
/// run. The first two sums are taken in `Real`, as the running sum takes them; the rest is worked out in doubles, in
/// which a float's products by a count are exact.
template <std::floating_point Real>
inline int evenRun(Real level, Real slope, int most, Real& step) {
    const Real second = level + slope;
    step = second - level;
    if (level == 0 || (second + slope) - second != step)
        return 0;
    if constexpr (std::is_same_v<Real, double>) {
        // Between two powers of two a double's bits count the evenly spaced numbers: the two sums' bits differ by the
        // step in units in the last place, and the level's mantissa says how many units lie between it and either
        // power. Among the subnormals, or where the second sum has left, the checks below decide.
        constexpr uint64_t kMantissa = 0x000fffffffffffff, kExponent = 0x7ff0000000000000;
        const uint64_t from = std::bit_cast<uint64_t>(level), to = std::bit_cast<uint64_t>(second);
        if ((from >> 52) == (to >> 52) && (from & kExponent) != 0) {
            if (from == to)
                return most;
            const bool outward = to > from;
            const uint64_t units = outward ? to - from : from - to;
            const uint64_t room = outward ? kMantissa - (from & kMantissa) : from & kMantissa;
            // r values and the sum after them fit while (r + 1) * units <= room; the second sum's does.
            return static_cast<int>(std::min<uint64_t>(room / units - 1, static_cast<uint64_t>(std::max(most, 0))));
        }
    }
    const double start = level, stride = step;
    // Whether r values, and the sum after them, lie between those powers of two; once false, it stays false.
    const auto fits = [=](int r) { return signAndExponent(start + (r + 1) * stride) == signAndExponent(start); };
    if (fits(most))
        return most;
    // The steps to the power of two ahead give a first guess, which the checks then settle.
    const double magnitude = std::abs(start);
    const double lowerPower = std::bit_cast<double>(std::bit_cast<uint64_t>(magnitude) & 0x7ff0000000000000);
    const double ahead = (stride > 0) == (start > 0) ? 2 * lowerPower : lowerPower;
    const double steps = std::abs(ahead - magnitude) / std::abs(stride);
    int run = steps < most ? static_cast<int>(steps) : most;
    while (run > 0 && !fits(run))
        --run;
    while (run < most && fits(run + 1))
        ++run;
    return run;
}

} // namespace detail

/// Where the ramp's next `n` values are products (see `detail::evenRun`), hands `use` the value at each sample,
/// `at(i)`, which waits for no other, leaves the ramp where its sum gets to after them and answers true. A ramp whose
/// steps are too small to move it holds its value. Otherwise it answers false and leaves the ramp as it was, for the
/// caller to take its sums one after another.
template <class Use>
[[gnu::always_inline]] inline bool rampAsProducts(Ramp<float>& ramp, int n, Use use) {
    float step = 0;
    if (detail::evenRun(ramp.value, ramp.slope, n, step) != n)
        return false;
    if (step == 0) {
        use([held = ramp.value](int) { return held; });
        return true;
    }
    const double start = ramp.value, stride = step;
    use([=](int i) { return static_cast<float>(start + i * stride); });
    ramp.value = static_cast<float>(start + n * stride);
    return true;
}

/// The values of ramps side by side, each `start + i * stride`: `at(i)` gives the array of them at sample i, `at(k, i)`
/// that of ramp k alone.
template <size_t kCount>
struct RampProducts {
    std::array<float, kCount> operator()(int i) const {
        std::array<float, kCount> at{};
        for (size_t k = 0; k < kCount; ++k)
            at[k] = (*this)(k, i);
        return at;
    }
    float operator()(size_t k, int i) const { return static_cast<float>(starts[k] + i * strides[k]); }

    std::array<double, kCount> starts{}, strides{};
};

/// `rampAsProducts` for ramps side by side, as a unit's gains: where every one of them gives its next `n` values as
/// products, hands `use` their values (`RampProducts`), leaves each ramp where its sum gets to and answers true;
/// otherwise it answers false and leaves them all as they were. A ramp that holds at +0 counts too, as the sums of +0
/// and zeros are +0.
template <size_t kCount, class Use>
[[gnu::always_inline]] inline bool rampsAsProducts(std::array<Ramp<float>, kCount>& ramps, int n, Use use) {
    RampProducts<kCount> at;
    for (size_t k = 0; k < kCount; ++k) {
        const Ramp<float>& ramp = ramps[k];
        float step = 0;
        const bool heldAtZero = ramp.slope == 0 && std::bit_cast<uint32_t>(ramp.value) == 0;
        if (!heldAtZero && detail::evenRun(ramp.value, ramp.slope, n, step) != n)
            return false;
        at.starts[k] = ramp.value;
        at.strides[k] = step;
    }
    use(std::as_const(at));
    for (size_t k = 0; k < kCount; ++k)
        ramps[k].value = at(k, n);
    return true;
}

/// Finds triggers: a rise from zero or below to above zero.
struct EdgeDetector {
    bool rises(float level) {
        const bool rose = level > 0 && previous <= 0;
        previous = level;
        return rose;
    }

    float previous = 0;
};

/// `out[i] = sample(i)` for a whole call, vectorised. `sample(i)` may read `out[i]`, under any name, but no other
/// element of `out`.
template <class Sample>
[[gnu::always_inline]] inline void fillBlock(float* out, int n, Sample sample) {
#ifndef __clang__
#pragma GCC ivdep
#endif
    for (int i = 0; i < n; ++i)
        out[i] = sample(i);
}

/// The length of a block unless a client asks for another.
inline constexpr int kUsualBlock = 64;

/// The arrays are either the same one or apart.
inline void copyFloats(int count, float* destination, const float* source) {
    if (destination != source)
        fillBlock(destination, count, [=](int i) { return source[i]; });
}

inline void copyInputToOutput(Unit& unit, int n) { copyFloats(n, unit.out(), unit.in(0)); }

inline void ZeroOutput_next(Unit& unit, int n) { std::fill_n(unit.out(), n, 0.0f); }

/// The rest of a 64-sample block whose first four samples are `group`: it writes `group` over `out[0]` to `out[59]`, so
/// that a caller passes the position just after those four. For the blocks that hold one value throughout.
inline void fillBlock64(float* out, const float (&group)[4]) {
    for (int i = 0; i < 60; i += 4)
        std::copy_n(group, 4, out + i);
}

/// A ramp as four running sums side by side, which round otherwise than one. `n` is a multiple of 4.
inline void rampFill(float* out, float start, float step, int n) {
    float lanes[4] = {start, step + start, (step + step) + start, ((step + step) + step) + start};
    for (int i = 0; i < n; i += 4) {
        for (int lane = 0; lane < 4; ++lane) {
            out[i + lane] = lanes[lane];
            lanes[lane] += 4 * step;
        }
    }
}

} // namespace zelkor::units
