// Vectors of samples side by side, for kernels that compute several samples at once with the bits of one at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace zelkor::units {

// Whatever takes or returns one of these vectors must be `always_inline`: a plain function and a wide one would pass
// it in different places. That is what this warning is about.
#pragma GCC diagnostic ignored "-Wpsabi"
inline constexpr int kLaneCount = 8;
using FloatLanes [[gnu::vector_size(4 * kLaneCount)]] = float;
using IntLanes [[gnu::vector_size(4 * kLaneCount)]] = int32_t;
using WordLanes [[gnu::vector_size(4 * kLaneCount)]] = uint32_t;
/// Half of the lanes as doubles, as wide as a register of wide vectors, and a choice among them; and as floats.
inline constexpr int kHalfLaneCount = kLaneCount / 2;
using DoubleHalf [[gnu::vector_size(8 * kHalfLaneCount)]] = double;
using HalfMask [[gnu::vector_size(8 * kHalfLaneCount)]] = int64_t;
using FloatHalf [[gnu::vector_size(4 * kHalfLaneCount)]] = float;

/// `kLaneCount` floats from `samples`, wherever they lie.
[[gnu::always_inline]] inline FloatLanes loadLanes(const float* samples) {
    FloatLanes lanes;
    std::memcpy(&lanes, samples, sizeof lanes);
    return lanes;
}

[[gnu::always_inline]] inline void storeLanes(float* samples, FloatLanes lanes) {
    std::memcpy(samples, &lanes, sizeof lanes);
}

/// `storeLanes` as a store of floats, which the compiler knows leaves anything of another type as it was, so that a
/// loop that stores a vector at each step need not load again what it read before, such as a table's address.
[[gnu::always_inline]] inline void storeFloatLanes(float* samples, FloatLanes lanes) {
    using Floats [[gnu::vector_size(sizeof lanes), gnu::aligned(alignof(float))]] = float;
    *reinterpret_cast<Floats*>(samples) = lanes;
}

/// Turns eight vectors of eight into their columns: lane j of vector k becomes lane k of vector j.
[[gnu::always_inline]] inline void transposeLanes(FloatLanes (&rows)[kLaneCount]) {
    const auto pairs = [](FloatLanes a, FloatLanes b, bool high) {
        return high ? __builtin_shuffle(a, b, IntLanes{2, 10, 3, 11, 6, 14, 7, 15})
                    : __builtin_shuffle(a, b, IntLanes{0, 8, 1, 9, 4, 12, 5, 13});
    };
    const auto quads = [](FloatLanes a, FloatLanes b, bool high) {
        return high ? __builtin_shuffle(a, b, IntLanes{2, 3, 10, 11, 6, 7, 14, 15})
                    : __builtin_shuffle(a, b, IntLanes{0, 1, 8, 9, 4, 5, 12, 13});
    };
    const auto halves = [](FloatLanes a, FloatLanes b, bool high) {
        return high ? __builtin_shuffle(a, b, IntLanes{4, 5, 6, 7, 12, 13, 14, 15})
                    : __builtin_shuffle(a, b, IntLanes{0, 1, 2, 3, 8, 9, 10, 11});
    };
    FloatLanes t[kLaneCount], u[kLaneCount];
    // Unrolled, so that the rows stay in registers.
#pragma GCC unroll 4
    for (int k = 0; k < kLaneCount; k += 2) {
        t[k] = pairs(rows[k], rows[k + 1], false);
        t[k + 1] = pairs(rows[k], rows[k + 1], true);
    }
#pragma GCC unroll 2
    for (int k = 0; k < kLaneCount; k += 4) {
        u[k] = quads(t[k], t[k + 2], false);
        u[k + 1] = quads(t[k], t[k + 2], true);
        u[k + 2] = quads(t[k + 1], t[k + 3], false);
        u[k + 3] = quads(t[k + 1], t[k + 3], true);
    }
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        rows[j] = halves(u[j], u[j + 4], false);
        rows[j + 4] = halves(u[j], u[j + 4], true);
    }
}

/// The lanes of a block of lanes as they come.
inline constexpr auto kLanesInOrder = [](FloatLanes lanes) { return lanes; };

/// As `tickAcross` below, where the eight signals may come from a block of lanes, sample i of lane j at
/// `[i * kLaneCount + j]`, each sample's lanes put in the order that `order` gives them (`kTakes`, from `taken`), and
/// may go to one, each sample's lanes put back by `unorder` (`kHands`, to `handed`), in place of `in` and `to`.
///
/// A `tick(x, at)` is also given the sample's place in a period of `kRows` times eight samples: a
/// `std::integral_constant` wherever the samples go eight at a time, so that what a tick does at some places of the
/// period only (a step every three samples, say, in a period of 24) costs no test there, and an `int` for the samples
/// that go one at a time. A `tick(x)` is not.
template <bool kTakes, bool kHands, int kRows = 1, class Tick, class Order, class Unorder>
[[gnu::always_inline]] inline void tickLanes(const float* const (&in)[kLaneCount], const float* taken, Order order,
                                             float* const (&to)[kLaneCount], float* handed, Unorder unorder, int n,
                                             Tick tick) {
    constexpr int kPeriod = kRows * kLaneCount;
    const auto tickAt = [&](FloatLanes & x, auto at) __attribute__((always_inline)) {
        if constexpr (std::is_invocable_v<Tick&, FloatLanes&, int>)
            tick(x, at);
        else
            tick(x);
    };
    // Eight samples from `i`, which lies at `kAt` in the period.
    const auto eight = [&]<int kAt>(int i, std::integral_constant<int, kAt>) __attribute__((always_inline)) {
        FloatLanes x[kLaneCount];
        if constexpr (kTakes) {
#pragma GCC unroll 8
            for (int k = 0; k < kLaneCount; ++k)
                x[k] = order(loadLanes(taken + (i + k) * kLaneCount));
        } else {
#pragma GCC unroll 8
            for (int lane = 0; lane < kLaneCount; ++lane)
                x[lane] = loadLanes(in[lane] + i);
            transposeLanes(x);
        }
        [&]<int... k>(std::integer_sequence<int, k...>) __attribute__((always_inline)) {
            ((tickAt(x[k], std::integral_constant<int, kAt + k>{}),
              kHands ? storeLanes(handed + (i + k) * kLaneCount, unorder(x[k])) : void()),
             ...);
        }
        (std::make_integer_sequence<int, kLaneCount>{});
        if constexpr (!kHands) {
            transposeLanes(x);
#pragma GCC unroll 8
            for (int lane = 0; lane < kLaneCount; ++lane)
                storeLanes(to[lane] + i, x[lane]);
        }
    };
    const int whole = n / kLaneCount * kLaneCount;
    int i = 0;
    for (; i + kPeriod <= whole; i += kPeriod)
        [&]<int... row>(std::integer_sequence<int, row...>) __attribute__((always_inline)) {
            (eight(i + row * kLaneCount, std::integral_constant<int, row * kLaneCount>{}), ...);
        }
    (std::make_integer_sequence<int, kRows>{});
    // What is left of a period: fewer than `kRows` rows, each in its place.
    [&]<int... row>(std::integer_sequence<int, row...>) __attribute__((always_inline)) {
        ((i < whole ? (eight(i, std::integral_constant<int, row * kLaneCount>{}), i += kLaneCount) : 0), ...);
    }
    (std::make_integer_sequence<int, kRows - 1>{});
    for (; i < n; ++i) {
        FloatLanes y;
        if constexpr (kTakes)
            y = order(loadLanes(taken + i * kLaneCount));
        else
            y = FloatLanes{in[0][i], in[1][i], in[2][i], in[3][i], in[4][i], in[5][i], in[6][i], in[7][i]};
        tickAt(y, i % kPeriod);
        if constexpr (kHands) {
            storeLanes(handed + i * kLaneCount, unorder(y));
        } else {
#pragma GCC unroll 8
            for (int lane = 0; lane < kLaneCount; ++lane)
                to[lane][i] = y[lane];
        }
    }
}

/// Runs `tick(x)` on every sample of `n` in eight signals at once, where x holds one sample of each, lane j of it
/// from `in[j]`, and writes what `tick` leaves in lane j to `to[j]`: eight samples at a time, turned round in
/// registers, and the rest one at a time.
template <class Tick>
[[gnu::always_inline]] inline void tickAcross(const float* const (&in)[kLaneCount], float* const (&to)[kLaneCount],
                                              int n, Tick tick) {
    tickLanes<false, false>(in, nullptr, kLanesInOrder, to, nullptr, kLanesInOrder, n, tick);
}

/// Lane `lane` of a block of lanes (see `tickLanes`) as `n` samples of one signal, and back.
[[gnu::always_inline]] inline void copyFromLane(float* to, const float* block, int lane, int n) {
    for (int i = 0; i < n; ++i)
        to[i] = block[i * kLaneCount + lane];
}
[[gnu::always_inline]] inline void copyToLane(float* block, int lane, const float* from, int n) {
    for (int i = 0; i < n; ++i)
        block[i * kLaneCount + lane] = from[i];
}

/// Runs `tick()` once for each of `n` samples; it gives a sample of each of eight signals, lane j for `to[j]`, of which
/// the first `count` are written: eight samples at a time, turned round in registers, and the rest one at a time.
template <class Tick>
[[gnu::always_inline]] inline void generateAcross(float* const (&to)[kLaneCount], int count, int n, Tick tick) {
    const int whole = n / kLaneCount * kLaneCount;
    for (int i = 0; i < whole; i += kLaneCount) {
        FloatLanes rows[kLaneCount];
#pragma GCC unroll 8
        for (int k = 0; k < kLaneCount; ++k)
            rows[k] = tick();
        transposeLanes(rows);
#pragma GCC unroll 8
        for (int lane = 0; lane < kLaneCount; ++lane)
            if (lane < count)
                storeLanes(to[lane] + i, rows[lane]);
    }
    for (int i = whole; i < n; ++i) {
        const FloatLanes y = tick();
        for (int lane = 0; lane < count; ++lane)
            to[lane][i] = y[lane];
    }
}

/// Where a lane kernel writes a lane's `n` samples: straight to `out` when the lane stands for a synth and `out` does
/// not overlap the lane's `input`, and otherwise to `held`, from which they are copied once the lane is known to have
/// met no NaN.
[[gnu::always_inline]] inline float* laneTarget(bool isSynth, float* out, const float* input, int n, float* held) {
    const auto start = reinterpret_cast<uintptr_t>(out), from = reinterpret_cast<uintptr_t>(input),
               length = sizeof(float) * static_cast<uintptr_t>(n);
    return isSynth && start - from >= length && from - start >= length ? out : held;
}

/// Copies `n` samples, eight at a time and then one at a time.
[[gnu::always_inline]] inline void copyInLanes(float* to, const float* from, int n) {
    const int whole = n / kLaneCount * kLaneCount;
    for (int i = 0; i < whole; i += kLaneCount)
        storeLanes(to + i, loadLanes(from + i));
    for (int i = whole; i < n; ++i)
        to[i] = from[i];
}

/// 0 in place of each NaN or infinity.
[[gnu::always_inline]] inline FloatLanes finiteOrZero(FloatLanes lanes) {
    IntLanes bits;
    std::memcpy(&bits, &lanes, sizeof bits);
    return (bits & 0x7fffffff) < 0x7f800000 ? lanes : 0.0f;
}

/// `std::countr_zero` of each word, 32 for 0: the exponent of the word's lowest bit, which a conversion to a float
/// gives exactly (the top bit alone converts to -2^31).
[[gnu::always_inline]] inline WordLanes countrZeroInLanes(WordLanes words) {
    const FloatLanes lowest = __builtin_convertvector(__builtin_convertvector(words & -words, IntLanes), FloatLanes);
    WordLanes bits;
    std::memcpy(&bits, &lowest, sizeof bits);
    const WordLanes exponents = bits >> 23 & 0xff;
    return exponents == 0 ? 32u : exponents - 127;
}

/// The lanes folded into one by `pick`, which picks between two vectors lane by lane (a minimum, say) and must be
/// always inlined, as a function of these vectors must: three steps, each between halves of what the last left, so
/// only for a `pick` whose order does not matter.
template <class Lanes, class Pick>
[[gnu::always_inline]] inline auto foldLanes(Lanes lanes, Pick pick) {
    static_assert(sizeof lanes == sizeof(FloatLanes) && sizeof lanes[0] == sizeof(float));
    lanes = pick(lanes, __builtin_shufflevector(lanes, lanes, 4, 5, 6, 7, 0, 1, 2, 3));
    lanes = pick(lanes, __builtin_shufflevector(lanes, lanes, 2, 3, 0, 1, 6, 7, 4, 5));
    lanes = pick(lanes, __builtin_shufflevector(lanes, lanes, 1, 0, 3, 2, 5, 4, 7, 6));
    return lanes[0];
}

/// The least and the greatest lane, of integers or of floats none of which is NaN.
template <class Lanes>
[[gnu::always_inline]] inline auto lowestLane(Lanes lanes) {
    return foldLanes(
        lanes, [](Lanes a, Lanes b) __attribute__((always_inline)) { return a < b ? a : b; });
}
template <class Lanes>
[[gnu::always_inline]] inline auto highestLane(Lanes lanes) {
    return foldLanes(
        lanes, [](Lanes a, Lanes b) __attribute__((always_inline)) { return a > b ? a : b; });
}

/// Whether any lane of a comparison's result is true.
template <class Lanes>
[[gnu::always_inline]] inline bool anyLane(Lanes mask) {
    uint64_t words[sizeof mask / 8];
    std::memcpy(words, &mask, sizeof mask);
    uint64_t any = 0;
    for (const uint64_t word : words)
        any |= word;
    return any != 0;
}

} // namespace zelkor::units
