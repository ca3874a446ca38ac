// The units' generator drawn in lanes, and for synths side by side, against the same generator one word at a time.
#include "engine/random_lanes.h"
#include "engine/random_streams.h"

#include <gmock/gmock.h>

#include <vector>

namespace zelkor::engine {
namespace {

/// The three components as published, each on its own word.
uint32_t steppedComponent(int component, uint32_t s, int steps) {
    // A step is made of masks, shifts and XORs alone, so stepping the XOR of two words gives the
    // XOR of the two stepped words, and zero stays zero. That is what lets a table of single
    // nibbles serve for whole words.
    for (int i = 0; i < steps; ++i) {
        // The masks clear the lowest 1, 3 and 4 bits, so a word below 2, 8 or 16 steps to zero and
        // stays there. For component 1, a word of 7 gives 0 ^ ((28 ^ 7) >> 25) = 0. The starting
        // states therefore begin at {2, 8, 16}.
        if (component == 0)
            s = ((s & 4294967294u) << 12) ^ (((s << 13) ^ s) >> 19);
        else if (component == 1)
            s = ((s & 4294967288u) << 4) ^ (((s << 2) ^ s) >> 25);
        else
            s = ((s & 4294967280u) << 17) ^ (((s << 3) ^ s) >> 11);
    }
    return s;
}

TEST(RandomLanes, JumpTableHoldsEachNibbleSteppedEightTimesForEachLane) {
    // Lane `j` lies 8 * j steps ahead: with p = 2, v = 5 and j = 3 the entry must be 0x500 stepped
    // 24 times. Lane 0 takes no step, so its entry is the nibble in its place.
    for (int c = 0; c < 3; ++c)
        for (int p = 0; p < 8; ++p)
            for (uint32_t v = 0; v < 16; ++v)
                for (int j = 0; j < kDrawLanes; ++j)
                    ASSERT_EQ(kJumpTable[c][p][v][j], steppedComponent(c, v << 4 * p, 8 * j))
                        << "component " << c << ", nibble " << p << " = " << v << ", lane " << j;
}

std::vector<uint32_t> wordsOf(const RGen& generator) { return {generator.s1, generator.s2, generator.s3}; }

/// The seeds whose hash would leave one of the words below its minimum, so that the word is the constant itself.
constexpr uint32_t kMinimumWordSeeds[] = {
    53432001,   396399793,  593581678,  863243679,  1107292779, 1316795674, 1373333447, 1546746994, 1679284208,
    1802534532, 1821773524, 1950378463, 1987264110, 2016727270, 2172911425, 2274058577, 2331693170, 2494620579,
    2702201218, 2908188523, 2979669699, 2986835402, 3562273674, 3606300205, 3802476403, 3919965503};

std::vector<RGen> startingStates() {
    // Each word at its minimum, then with all bits set, then the top bit with just the bits its
    // mask clears, then the minimum with those bits set (2 + 1, 8 + 7, 16 + 15).
    std::vector<RGen> states = {{2, 8, 16}, {~0u, ~0u, ~0u}, {0x80000001, 0x80000007, 0x8000000f}, {3, 15, 31}};
    for (const uint32_t seed : kMinimumWordSeeds) {
        RGen generator;
        RGen_Init(generator, seed);
        // Checks the seed list itself: if the seeding hash changed, these seeds would no longer
        // reach the constants and the case would go untested. It has to be `EXPECT`, because
        // `ASSERT` returns without a value.
        const bool atConstant = generator.s1 == 0x4a1fcf79 || generator.s2 == 0xb86271cc || generator.s3 == 0x6c986d11;
        EXPECT_TRUE(atConstant) << "seed " << seed;
        states.push_back(generator);
    }
    for (uint32_t seed = 0; seed < 100; ++seed) {
        RGen generator;
        // The product wraps at 32 bits, but the factor is odd, so the hundred seeds stay distinct.
        RGen_Init(generator, seed * 0x9e3779b9);
        states.push_back(generator);
    }
    return states;
}

TEST(RandomLanes, DrawTheWordsOfOneDrawAfterAnotherAndLeaveTheGeneratorWhereTheyWould) {
    if (!platform::hasWideVectors())
        GTEST_SKIP() << "This processor has no wide vectors.";
    for (const RGen& start : startingStates()) {
        // Running through each count up to 256 covers draws that end partway through a group of
        // lanes as well as those that fill it.
        for (int count = 1; count <= 256; ++count) {
            RGen plain = start, lanes = start;
            // `drawn` has one word more than is asked for. It keeps its pattern unless the call
            // writes past `count`.
            std::vector<uint32_t> expected(count), drawn(count + 1, 0x5a5a5a5a);
            // A second call goes on from where the first left the generator.
            for (int call = 0; call < 2; ++call) {
                for (uint32_t& word : expected)
                    word = RGen_NextBits(plain);
                RGen_NextWordsInLanes(lanes, drawn.data(), count);
                ASSERT_EQ(std::vector(drawn.begin(), drawn.begin() + count), expected)
                    << "from " << testing::PrintToString(wordsOf(start)) << ", " << count << " words, call " << call;
                ASSERT_EQ(drawn[count], 0x5a5a5a5au) << count << " words";
                // Equal words are not enough: a call that stopped its state at a group's end
                // instead of after `count` words would only go wrong on the next draw.
                ASSERT_EQ(wordsOf(lanes), wordsOf(plain)) << count << " words, call " << call;
            }
        }
    }
}

TEST(RandomStreams, SkipLeavesTheGeneratorWhereThatManyDrawsWould) {
    // The counts must ascend, because `plain` is stepped on from one count to the next and cannot
    // go back. The last has each of the lowest `kSkipPowers` bits set.
    std::vector<uint32_t> counts = {
        0, 1, 2, 3, 7, 8, 64, 127, 128, 129, 200, 1000, 4096, 40000, (1u << kSkipPowers) - 1};
    for (const RGen& start : startingStates()) {
        RGen plain = start;
        uint32_t drawn = 0;
        for (const uint32_t count : counts) {
            for (; drawn < count; ++drawn)
                RGen_NextBits(plain);
            ASSERT_EQ(wordsOf(RGen_Skipped(start, count)), wordsOf(plain))
                << "from " << testing::PrintToString(wordsOf(start)) << ", " << count << " draws";
        }
    }
}

/// `perLane` rows of the streams of `count` lanes over `generators`, each lane's words in a row of its own, and the
/// generators stored.
ZELKOR_WIDE_VECTORS std::vector<std::vector<uint32_t>> drawnInStreams(RGen* const* generators, int count,
                                                                      uint32_t perLane) {
    // There is a row for each lane, also for those from `count` on; the caller compares only the
    // first `count`.
    std::vector<std::vector<uint32_t>> lanes(kDrawLanes);
    RGenStreams streams(generators, count, perLane);
    for (uint32_t i = 0; i < perLane; ++i) {
        const random_lanes::Lanes words = streams.next();
        for (int lane = 0; lane < kDrawLanes; ++lane)
            lanes[lane].push_back(words[lane]);
    }
    // The caller compares the generators afterwards, so they must be written back once the last
    // words are drawn.
    streams.store();
    return lanes;
}

// The expected words come from drawing lane after lane, each taking `perLane` words in one go.
// With sharing {0, 0, 1, 1, 1, 2, 0, 2} and 37 words, lane 6 is the third on generator 0 and so
// gets its words 74 to 110, counted from 0.
TEST(RandomStreams, GiveEachLaneTheDrawsOfItsSynthAfterThoseBeforeItWithTheSameGenerator) {
    if (!platform::hasWideVectors())
        GTEST_SKIP() << "This processor has no wide vectors.";
    const std::vector<RGen> states = startingStates();
    // Which of three generators each lane's synth draws from.
    const std::vector<std::vector<int>> sharings = {{0, 0, 0, 0, 0, 0, 0, 0},
                                                    {0, 1, 2, 0, 1, 2, 0, 1},
                                                    {0, 0, 1, 1, 1, 2, 0, 2},
                                                    {2, 1, 0, 0, 0, 0, 0, 0},
                                                    {0},
                                                    {1, 1}};
    // Of the 130 states this takes 8 triples, starting at 0, 17 and so on up to 119.
    for (size_t from = 0; from + 3 <= states.size(); from += 17) {
        for (const std::vector<int>& sharing : sharings) {
            // Each sharing is also tried cut short, and only the first `count` pointers are set.
            for (int count = 1; count <= static_cast<int>(sharing.size()); ++count) {
                for (const uint32_t perLane : {1u, 2u, 37u, 64u, 128u, (1u << kSkipPowers) - 1}) {
                    RGen plain[3] = {states[from], states[from + 1], states[from + 2]};
                    RGen drawing[3] = {plain[0], plain[1], plain[2]};
                    RGen* generators[kDrawLanes];
                    std::vector<std::vector<uint32_t>> expected;
                    for (int lane = 0; lane < count; ++lane) {
                        generators[lane] = &drawing[sharing[lane]];
                        std::vector<uint32_t>& words = expected.emplace_back();
                        for (uint32_t i = 0; i < perLane; ++i)
                            words.push_back(RGen_NextBits(plain[sharing[lane]]));
                    }
                    const std::vector<std::vector<uint32_t>> drawn = drawnInStreams(generators, count, perLane);
                    // A lambda, so that the text is built only when an assertion fails.
                    const auto context = [&] {
                        return testing::PrintToString(sharing) + ", " + std::to_string(count) + " lanes of " +
                               std::to_string(perLane);
                    };
                    for (int lane = 0; lane < count; ++lane)
                        ASSERT_EQ(drawn[lane], expected[lane]) << context() << ", lane " << lane;
                    // A generator must have moved by `perLane` draws for each lane that shares it,
                    // and one that no lane uses must be unchanged.
                    for (int g = 0; g < 3; ++g)
                        ASSERT_EQ(wordsOf(drawing[g]), wordsOf(plain[g])) << context() << ", generator " << g;
                }
            }
        }
    }
}

} // namespace
} // namespace zelkor::engine
