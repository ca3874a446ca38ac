// The units' generator drawn eight streams at once, for kernels built for wide vectors: the same words in the same
// order as one `RGen_NextBits` after another, and the generator left where those calls would leave it.
//
// Each component's step is linear over the bits of its word (masks, shifts and exclusive ors), so k steps are one fixed
// linear map. A group of 64 draws is eight runs of 8: run j starts from the word stepped 8j times, which a table gives
// nibble by nibble, and then the eight runs take their 8 ordinary steps side by side. A transpose puts the words in
// order, and run 7's last state is the generator's.
#pragma once

#include "engine/random.h"
#include "platform/cpu.h"

#include <array>
#include <cstring>
#include <utility>

namespace zelkor::engine {

inline constexpr int kDrawLanes = 8;
/// The draws of one pass of the lanes: `kDrawLanes` runs of `kDrawLanes`.
inline constexpr int kDrawGroup = kDrawLanes * kDrawLanes;

/// For nibble position p (bits 4p to 4p + 3), nibble value v and lane j: the word v << 4p stepped 8j times. The
/// exclusive or over a word's eight nibbles is that word stepped 8j times.
using ComponentJumps = std::array<std::array<std::array<uint32_t, kDrawLanes>, 16>, 8>;
/// One for each component.
using JumpTable = std::array<ComponentJumps, 3>;

namespace random_lanes {

/// The component's 32 unit words after `steps` steps: column b is where bit b goes.
constexpr std::array<uint32_t, 32> columnsAfter(const Taus88Component& component, int steps) {
    std::array<uint32_t, 32> columns{};
    for (int bit = 0; bit < 32; ++bit) {
        uint32_t word = 1u << bit;
        for (int i = 0; i < steps; ++i)
            component.step(word);
        columns[bit] = word;
    }
    return columns;
}

constexpr uint32_t apply(const std::array<uint32_t, 32>& columns, uint32_t word) {
    uint32_t image = 0;
    for (int bit = 0; bit < 32; ++bit)
        image ^= (word >> bit & 1) ? columns[bit] : 0;
    return image;
}

/// The map of `steps` steps, applied j times to each nibble word.
constexpr JumpTable makeJumpTable(int steps) {
    JumpTable table{};
    for (int c = 0; c < 3; ++c) {
        const std::array<uint32_t, 32> eight = columnsAfter(kTaus88[c], steps);
        for (int p = 0; p < 8; ++p) {
            for (uint32_t v = 0; v < 16; ++v) {
                uint32_t word = v << 4 * p;
                for (int j = 0; j < kDrawLanes; ++j) {
                    table[c][p][v][j] = word;
                    word = apply(eight, word);
                }
            }
        }
    }
    return table;
}

} // namespace random_lanes

alignas(32) inline constexpr JumpTable kJumpTable = random_lanes::makeJumpTable(kDrawLanes);

namespace random_lanes {

using Lanes [[gnu::vector_size(sizeof(uint32_t) * kDrawLanes)]] = uint32_t;

ZELKOR_WIDE_VECTORS inline Lanes load(const uint32_t* words) {
    Lanes lanes;
    std::memcpy(&lanes, words, sizeof lanes);
    return lanes;
}

/// Lane j: `word` stepped 8j times.
ZELKOR_WIDE_VECTORS inline Lanes jump(const ComponentJumps& table, uint32_t word) {
    Lanes lanes = load(table[0][word & 15].data());
#pragma GCC unroll 8
    for (int p = 1; p < 8; ++p)
        lanes ^= load(table[p][word >> 4 * p & 15].data());
    return lanes;
}

/// Row i of the result is column i of the rows.
ZELKOR_WIDE_VECTORS inline void transpose(std::array<Lanes, kDrawLanes>& rows) {
    auto& r = rows;
    Lanes a[kDrawLanes], b[kDrawLanes];
#pragma GCC unroll 8
    for (int i = 0; i < kDrawLanes; i += 2) {
        a[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        a[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
#pragma GCC unroll 8
    for (int i = 0; i < kDrawLanes; i += 4) {
#pragma GCC unroll 8
        for (int k = 0; k < 2; ++k) {
            b[i + 2 * k] = __builtin_shufflevector(a[i + k], a[i + k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            b[i + 2 * k + 1] = __builtin_shufflevector(a[i + k], a[i + k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    }
#pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
        r[i] = __builtin_shufflevector(b[i], b[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[i + 4] = __builtin_shufflevector(b[i], b[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

} // namespace random_lanes

/// `RGen_NextBits` for `groups` whole groups of `kDrawGroup`, in lanes. Each group is handed to `take(group, rows)`,
/// in which `rows[j]` holds the group's words 8j to 8j + 7 in order.
template <class Take>
ZELKOR_WIDE_VECTORS inline void RGen_NextGroupsInLanes(RGen& home, int groups, Take&& take) {
    using namespace random_lanes;
    RGen generator = home;
    for (int group = 0; group < groups; ++group) {
        Lanes s1 = jump(kJumpTable[0], generator.s1);
        Lanes s2 = jump(kJumpTable[1], generator.s2);
        Lanes s3 = jump(kJumpTable[2], generator.s3);
        std::array<Lanes, kDrawLanes> rows;
#pragma GCC unroll 8
        for (Lanes& row : rows) {
            kTaus88[0].step(s1);
            kTaus88[1].step(s2);
            kTaus88[2].step(s3);
            row = s1 ^ s2 ^ s3;
        }
        transpose(rows);
        take(group, std::as_const(rows));
        generator = {s1[kDrawLanes - 1], s2[kDrawLanes - 1], s3[kDrawLanes - 1]};
    }
    home = generator;
}

/// `RGen_NextBits` `count` times into `words`: whole groups of `kDrawGroup` in lanes, the rest one at a time.
ZELKOR_WIDE_VECTORS inline void RGen_NextWordsInLanes(RGen& home, uint32_t* words, int count) {
    const int groups = count / kDrawGroup;
    RGen_NextGroupsInLanes(home, groups, [words](int group, const std::array<random_lanes::Lanes, kDrawLanes>& rows) {
#pragma GCC unroll 8
        for (int j = 0; j < kDrawLanes; ++j)
            std::memcpy(words + kDrawGroup * group + kDrawLanes * j, &rows[j], sizeof rows[j]);
    });
    RGen generator = home;
    for (int i = groups * kDrawGroup; i < count; ++i)
        words[i] = RGen_NextBits(generator);
    home = generator;
}

} // namespace zelkor::engine
