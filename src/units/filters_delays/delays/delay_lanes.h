// Reading a line at several delays side by side: the vectors of a kernel for wide vectors and of a plain one, and the
// four samples around each of their taps, each loaded once and turned into a vector a tap.
#pragma once

#include "units/kit/lanes.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zelkor::units {

/// The vectors of a kernel that works `kLanes` samples at a time: eight for wide vectors, and four, 16 bytes, which
/// every x86-64 has registers for, for a plain kernel.
template <int kLanes>
struct LanesOf {
    using Float = FloatLanes;
    using Int = IntLanes;
    using Word = WordLanes;
    static constexpr Int kSteps = {0, 1, 2, 3, 4, 5, 6, 7};
};
template <>
struct LanesOf<4> {
    using Float [[gnu::vector_size(16)]] = float;
    using Int [[gnu::vector_size(16)]] = int32_t;
    using Word [[gnu::vector_size(16)]] = uint32_t;
    static constexpr Int kSteps = {0, 1, 2, 3};
};
using FourLanes = LanesOf<4>;

template <class Lanes>
[[gnu::always_inline]] inline Lanes lanesAt(const float* samples) {
    Lanes lanes;
    std::memcpy(&lanes, samples, sizeof lanes);
    return lanes;
}

/// Four samples in a row for each lane, from the one at `first` on, as a vector for each of the four.
struct FourInRow {
    FloatLanes oldest, older, newer, newest;
};

/// The same for four lanes.
struct FourInRowOfFour {
    FourLanes::Float oldest, older, newer, newest;
};

[[gnu::always_inline]] inline FourInRowOfFour fourAfter(const float* data, FourLanes::Word first) {
    using Four = FourLanes::Float;
    Four rows[4];
    for (int lane = 0; lane < 4; ++lane)
        std::memcpy(&rows[lane], data + first[lane], sizeof rows[lane]);
    const Four low0 = __builtin_shufflevector(rows[0], rows[1], 0, 4, 1, 5);
    const Four high0 = __builtin_shufflevector(rows[0], rows[1], 2, 6, 3, 7);
    const Four low1 = __builtin_shufflevector(rows[2], rows[3], 0, 4, 1, 5);
    const Four high1 = __builtin_shufflevector(rows[2], rows[3], 2, 6, 3, 7);
    return {__builtin_shufflevector(low0, low1, 0, 1, 4, 5), __builtin_shufflevector(low0, low1, 2, 3, 6, 7),
            __builtin_shufflevector(high0, high1, 0, 1, 4, 5), __builtin_shufflevector(high0, high1, 2, 3, 6, 7)};
}

[[gnu::always_inline]] inline FourInRow fourAfter(const float* data, WordLanes first) {
    using Four [[gnu::vector_size(16)]] = float;
    Four rows[kLaneCount];
    for (int lane = 0; lane < kLaneCount; ++lane)
        std::memcpy(&rows[lane], data + first[lane], sizeof rows[lane]);
    // Lanes k and k + 4 share a vector, so that no float crosses from one half of a register to the other.
    const FloatLanes a = __builtin_shufflevector(rows[0], rows[4], 0, 1, 2, 3, 4, 5, 6, 7);
    const FloatLanes b = __builtin_shufflevector(rows[1], rows[5], 0, 1, 2, 3, 4, 5, 6, 7);
    const FloatLanes c = __builtin_shufflevector(rows[2], rows[6], 0, 1, 2, 3, 4, 5, 6, 7);
    const FloatLanes d = __builtin_shufflevector(rows[3], rows[7], 0, 1, 2, 3, 4, 5, 6, 7);
    const FloatLanes low0 = __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13);
    const FloatLanes high0 = __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15);
    const FloatLanes low1 = __builtin_shufflevector(c, d, 0, 8, 1, 9, 4, 12, 5, 13);
    const FloatLanes high1 = __builtin_shufflevector(c, d, 2, 10, 3, 11, 6, 14, 7, 15);
    return {__builtin_shufflevector(low0, low1, 0, 1, 8, 9, 4, 5, 12, 13),
            __builtin_shufflevector(low0, low1, 2, 3, 10, 11, 6, 7, 14, 15),
            __builtin_shufflevector(high0, high1, 0, 1, 8, 9, 4, 5, 12, 13),
            __builtin_shufflevector(high0, high1, 2, 3, 10, 11, 6, 7, 14, 15)};
}

/// `fourAfter` where lane k's four samples start at `first[0] + k - steps[k]`, each step -1, 0 or 1, and the six
/// vectors in a row from `first[0] - 1` lie inside the line: a delay that moves by less than a sample over a vector.
/// Six loads and a choice between neighbours, in place of a load a lane and the shuffles that turn rows into columns.
template <class Float, class Int, class Word>
[[gnu::always_inline]] inline auto fourAfterNear(const float* data, Word first, Int steps) {
    using Four = std::conditional_t<sizeof(Word) == 16, FourInRowOfFour, FourInRow>;
    const float* const from = data + first[0];
    const Float rows[] = {lanesAt<Float>(from - 1), lanesAt<Float>(from),     lanesAt<Float>(from + 1),
                          lanesAt<Float>(from + 2), lanesAt<Float>(from + 3), lanesAt<Float>(from + 4)};
    const Int later = steps == 1;
    const Int earlier = steps == -1;
    const auto pick = [&](int j) { return later ? rows[j] : earlier ? rows[j + 2] : rows[j + 1]; };
    return Four{pick(0), pick(1), pick(2), pick(3)};
}

/// `fourAfterNear` where the steps go one way: with `up` 1, each step is 0 or 1, as where the delays grow or hold over
/// the vector, and with `up` 0, each is 0 or -1, as where they shrink. Five loads in a row, from `first[0] - up`, and a
/// choice between two neighbours: a lane whose step is `up` takes the earlier one.
template <class Float, class Int, class Word>
[[gnu::always_inline]] inline auto fourAfterNearOneWay(const float* data, Word first, Int steps, int32_t up) {
    using Four = std::conditional_t<sizeof(Word) == 16, FourInRowOfFour, FourInRow>;
    const float* const from = data + first[0] - up;
    const auto row = [=](int j) { return lanesAt<Float>(from + j); };
    const Int earlier = steps == up;
    const auto pick = [&](int j) { return earlier ? row(j) : row(j + 1); };
    return Four{pick(0), pick(1), pick(2), pick(3)};
}

} // namespace zelkor::units
