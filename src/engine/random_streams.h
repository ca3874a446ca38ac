// The units' generator drawn for up to eight synths side by side, for kernels built for wide vectors: lane j holds the
// words that synth j draws, as it would draw them after the synths before it, and the generators are left where the
// synths' draws one after another leave them.
//
// Synths usually share one generator, so synth j's words begin where synth j - 1's end: its lane starts from the
// generator skipped ahead by the draws of j synths. Each component's step is linear over the bits of its word, so 2^p
// steps are one fixed linear map, which a table gives nibble by nibble; a skip by any count below 2^kSkipPowers is the
// maps of its set bits in turn. For the draws of the usual block, a table gives all eight starts at once, as the
// lanes of one synth's groups have theirs.
#pragma once

#include "engine/random.h"
#include "engine/random_lanes.h"

#include <algorithm>
#include <array>
#include <bit>

namespace zelkor::engine {

// `RGenStreams` takes and gives vectors, and is `always_inline` so that it is compiled only as part of a kernel for
// wide vectors.
#pragma GCC diagnostic ignored "-Wpsabi"

/// Skips by counts below 2^kSkipPowers.
inline constexpr int kSkipPowers = 16;

/// For component c, nibble position p (bits 4p to 4p + 3) and nibble value v: the word v << 4p stepped 2^power times.
using SkipTable = std::array<std::array<std::array<std::array<uint32_t, 16>, 8>, 3>, kSkipPowers>;

namespace random_streams {

/// Where each of the 32 unit words of a component goes after the steps that `columns` stand for, applied twice.
constexpr std::array<uint32_t, 32> squared(const std::array<uint32_t, 32>& columns) {
    std::array<uint32_t, 32> twice{};
    for (int bit = 0; bit < 32; ++bit)
        twice[bit] = random_lanes::apply(columns, columns[bit]);
    return twice;
}

constexpr SkipTable makeSkipTable() {
    SkipTable table{};
    for (int c = 0; c < 3; ++c) {
        std::array<uint32_t, 32> columns = random_lanes::columnsAfter(kTaus88[c], 1);
        for (int power = 0; power < kSkipPowers; ++power) {
            for (int p = 0; p < 8; ++p)
                for (uint32_t v = 0; v < 16; ++v)
                    table[power][c][p][v] = random_lanes::apply(columns, v << 4 * p);
            columns = squared(columns);
        }
    }
    return table;
}

} // namespace random_streams

alignas(64) inline constexpr SkipTable kSkipTable = random_streams::makeSkipTable();

/// The generator as `steps` calls of `RGen_NextBits` would leave it, for `steps` below 2^kSkipPowers.
inline RGen RGen_Skipped(const RGen& generator, uint32_t steps) {
    uint32_t words[3] = {generator.s1, generator.s2, generator.s3};
    for (uint32_t left = steps; left != 0; left &= left - 1) {
        const auto& table = kSkipTable[std::countr_zero(left)];
        // Unrolled, so that the three components' loads and exclusive ors overlap.
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            uint32_t images[8];
#pragma GCC unroll 8
            for (int p = 0; p < 8; ++p)
                images[p] = table[c][p][words[c] >> 4 * p & 15];
            words[c] =
                (images[0] ^ images[1]) ^ (images[2] ^ images[3]) ^ ((images[4] ^ images[5]) ^ (images[6] ^ images[7]));
        }
    }
    return {words[0], words[1], words[2]};
}

/// Where each synth of a block of 64 samples draws one word a sample or two, the lanes' starts come from a table at
/// once, in place of the skips.
alignas(32) inline constexpr JumpTable kStreamJumpsOfOne = random_lanes::makeJumpTable(64);
alignas(32) inline constexpr JumpTable kStreamJumpsOfTwo = random_lanes::makeJumpTable(128);

/// The draws of `count` synths side by side, one in each lane, each of which draws `perLane` words from the generator
/// of `generators[lane]`: lane j gives the words that its synth would draw after every synth before it that has the
/// same generator; lanes from `count` on draw words that no synth takes. A caller draws `perLane` words with `next` and
/// then calls `store`, which leaves each generator where the synths' draws one after another would leave it. For
/// `perLane` below 2^kSkipPowers.
class RGenStreams {
public:
    using Lanes = random_lanes::Lanes;

    [[gnu::always_inline]] RGenStreams(RGen* const* generators, int count, uint32_t perLane)
        : mGenerators(generators), mCount(count) {
        const bool shared = std::all_of(generators, generators + count, [&](RGen* g) { return g == generators[0]; });
        const JumpTable* jumps = perLane == 64 ? &kStreamJumpsOfOne : perLane == 128 ? &kStreamJumpsOfTwo : nullptr;
        if (shared && jumps) {
            const RGen& start = *generators[0];
            mS1 = random_lanes::jump((*jumps)[0], start.s1);
            mS2 = random_lanes::jump((*jumps)[1], start.s2);
            mS3 = random_lanes::jump((*jumps)[2], start.s3);
            return;
        }
        RGen starts[kDrawLanes];
        for (int lane = 0; lane < count; ++lane) {
            int before = lane - 1;
            while (before >= 0 && generators[before] != generators[lane])
                --before;
            starts[lane] = before >= 0 ? RGen_Skipped(starts[before], perLane) : *generators[lane];
        }
        for (int lane = count; lane < kDrawLanes; ++lane)
            starts[lane] = starts[count - 1];
        for (int lane = 0; lane < kDrawLanes; ++lane) {
            mS1[lane] = starts[lane].s1;
            mS2[lane] = starts[lane].s2;
            mS3[lane] = starts[lane].s3;
        }
    }

    /// One draw in every lane.
    [[gnu::always_inline]] Lanes next() {
        kTaus88[0].step(mS1);
        kTaus88[1].step(mS2);
        kTaus88[2].step(mS3);
        return mS1 ^ mS2 ^ mS3;
    }

    /// Each generator as its last synth's draws leave it.
    [[gnu::always_inline]] void store() const {
        for (int lane = 0; lane < mCount; ++lane)
            *mGenerators[lane] = {mS1[lane], mS2[lane], mS3[lane]};
    }

private:
    RGen* const* mGenerators;
    int mCount;
    Lanes mS1{}, mS2{}, mS3{};
};

} // namespace zelkor::engine
