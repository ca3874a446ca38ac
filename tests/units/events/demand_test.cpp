/*
 * Plays small synth definitions through the engine and compares what demand-rate sources, and the
 * units that pull them, give with sequences worked out by hand or by a simple model. Sequence
 * tests go through `expectSequence`, which drives a source by `Demand` with a reset halfway and
 * then by `pull`, one value per block, past its end. Where one test plays several drivers, each
 * goes into its own `Def`, so that earlier drivers do not play along. Within a fixture test the
 * rig is shared, so its log, buffers and random generator carry over from one play to the next.
 */
#include "engine/world.h"
#include "fixtures.h"
#include "support/kernels.h"
#include "units/kit/demand.h"

#include <algorithm>
#include <set>

namespace zelkor::test {
namespace {

// As a repeat count or a length, this leaves a source without an end of its own.
constexpr float kForEver = INFINITY;

class Demand : public testing::Test {
protected:
    Port d(const char* unit, const Ports& inputs) { return def.dr(unit, inputs); }
    // The leading 1 is the repeat count: `once({1, 2})` is a `Dseq` of {1, 1, 2}, which gives 1
    // and 2 and then ends until it is reset. The list is taken by value, so the insertion does not
    // reach the caller's list.
    Port once(Ports items) {
        items.insert(items.begin(), 1);
        return d("Dseq", items);
    }

    /// The source's first values, NaN included.
    Samples pull(Port source, int count) { return rig.play(def, source, count * rig.blockSize()); }

    /// The source gives these values and ends, and gives them all again after a reset.
    void expectSequence(Port source, Samples values) {
        Samples twice = values;
        twice.insert(twice.end(), values.begin(), values.end());
        const int count = static_cast<int>(values.size());
        // Triggers rise at every odd sample, 2 * count of them. The reset rises at sample 2 *
        // count + 1, together with the first trigger of the second run, and stays high, so it
        // resets once. For three values the triggers are at 1, 3, 5, 7, 9 and 11 and the reset is
        // at 7.
        const Port triggers = def.audioFeed(tabulate(4 * count, [](int i) { return i % 2; }));
        const Port reset = def.audioFeed(tabulate(2 * count + 2, [=](int i) { return i > 2 * count; }));
        // The driver goes into a copy, so that the `pull` below plays the source without it.
        Def driven = def;
        const Samples out = rig.play(driven, driven.ar("Demand", {triggers, reset, source}), 4 * count);
        EXPECT_TRUE(near(tabulate(2 * count, [&](int i) { return out[2 * i + 1]; }), twice));

        // Two values past the end must both be NaN: an ended source stays ended and does not start
        // over by itself.
        values.insert(values.end(), 2, NAN);
        EXPECT_TRUE(near(pull(source, count + 2), values));
    }

    /// The draws that the next synth will make.
    engine::RGen generator() { return rig.world().mRGens[0]; }

    // A pull takes one block, so with 4 samples a block n values need 4n samples.
    EngineRig rig{{.blockSize = 4, .sampleRate = kEvenRate}};
    Def def;
};

TEST_F(Demand, ListsGiveTheirSequencesNestedAndReset) {
    // A repeat count is rounded: 1.5 gives two passes.
    expectSequence(d("Dseq", {1.5, 1, 2, 3}), {1, 2, 3, 1, 2, 3});
    // The inner list with a NaN count gives nothing and is passed over, and `once({1, 2})` must be
    // reset for the second pass.
    expectSequence(d("Dseq", {2, once({1, 2}), d("Dseq", {NAN, 5}), 9}), {1, 2, 9, 1, 2, 9});
    // `Dser` counts items, not values. Its five items are 1, the list, 4, 1 and the list again,
    // which makes seven values.
    expectSequence(d("Dser", {5, 1, once({2, 3}), 4}), {1, 2, 3, 4, 1, 2, 3});
    expectSequence(d("Drand", {2, once({1, 2})}), {1, 2, 1, 2});
    // With a single item `Dxrand` has no other to move to, so it repeats that one.
    expectSequence(d("Dxrand", {2, 7}), {7, 7});
    // The inputs are the repeats, the number of items, the weights and then the items. An item of
    // weight 0 is passed over, and when all weights are 0 the first item is taken.
    expectSequence(d("Dwrand", {2, 2, 0, 1, 5, once({6, 7})}), {6, 7, 6, 7});
    expectSequence(d("Dwrand", {2, 2, 0, 0, 5, 6}), {5, 5});
}

TEST_F(Demand, SeriesAndAdaptersGiveTheirSequences) {
    expectSequence(d("Dseries", {4, 1, 2}), {1, 3, 5, 7});
    expectSequence(d("Dgeom", {3, 1, 2}), {1, 2, 4});
    // Both bounds round to 3, so the random draw has a single outcome.
    expectSequence(d("Diwhite", {2, 2.6, 3.4}), {3, 3});
    // The index is rounded and wrapped over the three items: 0 takes 1 from the list, -1 wraps to
    // the last item, 3 wraps to the list and takes its 2, and 0.6 rounds to the middle item.
    expectSequence(d("Dswitch1", {once({0, -1, 3, 0.6}), once({1, 2}), 5, 6}), {1, 6, 2, 5});
    // A count of 0 still lets its value through once.
    expectSequence(d("Dstutter", {once({3, 0}), once({1, 2})}), {1, 1, 1, 2});
    expectSequence(d("Ddup", {2, once({1, 2})}), {1, 1, 2, 2});
    // `Dconst` cuts the value that would pass the total: 3 + 3 leaves 2 of 8. In the next line a
    // second 3.75 would reach 7.5, within the tolerance of 0.5, so it is stretched to 4.25 and the
    // sum is 8.
    expectSequence(d("Dconst", {8, once({3, 3, 3, 3}), 0}), {3, 3, 2});
    expectSequence(d("Dconst", {8, 3.75, 0.5}), {3.75, 4.25});
    // Unlike `Dswitch1`, `Dswitch` runs the chosen list to its end before it takes the next index.
    expectSequence(d("Dswitch", {once({1, 0}), once({1, 2}), once({3, 4})}), {3, 4, 1, 2});
    EXPECT_EQ(rig.takeLog(), Lines{"...\n"});

    // The step is pulled along with the series and held once its source has ended: 0, then +1,
    // then +10, and +10 again.
    EXPECT_EQ(pull(d("Dseries", {kForEver, 0, once({1, 10})}), 4), (Samples{0, 1, 11, 21}));
    // `Dreset` takes its value before it looks at the reset. The rise at the third pull therefore
    // still gives 2 and shows at the fourth as 0; the reset that stays high does not act again.
    EXPECT_EQ(pull(d("Dreset", {d("Dseries", {9, 0, 1}), once({0, 0, 1, 1})}), 5), (Samples{0, 1, 2, 0, 1}));
}

TEST_F(Demand, OperatorsPassResetsOn) {
    // Binary and unary operators are numbered separately, so both of these are 0.
    constexpr int kAdd = 0;
    constexpr int kNegate = 0;
    const Port sum = def.dr("BinaryOpUGen", {once({1, 2}), once({10, 20})}, 1, kAdd);
    const Port negated = def.dr("UnaryOpUGen", {once({3, 4})}, 1, kNegate);
    // The outer list resets the operators between its two passes. They must hand that on to their
    // own inputs, or the second pass would find those ended and give nothing.
    expectSequence(d("Dseq", {2, sum, negated}), {11, 22, -3, -4, 11, 22, -3, -4});
}

// An endless list whose items are all empty could look for a value forever. Each such unit has to
// stop looking and warn instead, and `Duty` then keeps its output at 0.
TEST_F(Demand, EndlessListsOfNothingGiveUp) {
    for (const std::string unit : {"Dseq", "Dser", "Dshuf", "Drand", "Dxrand", "Dwrand"}) {
        const Port empty = d("Dseq", {0, 1});
        const Ports inputs = unit == "Dwrand" ? Ports{kForEver, 1, 1, empty} : Ports{kForEver, empty, empty};
        Def driven = def;
        // A duration of 0 makes `Duty` pull at every sample.
        const Port out = driven.ar("Duty", {0, 0, 0, driven.dr(unit, inputs)});
        EXPECT_EQ(rig.play(driven, out, 4), Samples(4, 0)) << unit;
        // One for the constructor's pull, and one for each of the block's four.
        EXPECT_EQ(rig.takeLog(), Lines(5, "Warning: empty sequence in Dseq\n")) << unit;
    }
}

TEST(DemandWarnings, AreToldTheFirst5TimesAndThenEvery10000th) {
    // A pull in each of 10,001 blocks and in the constructor.
    EngineRig rig({.blockSize = 1});
    Def def;
    const Port out = def.ar("Duty", {0, 0, 0, def.dr("Dseq", {kForEver, def.dr("Dseq", {0, 1})})});
    rig.play(def, out, 10001);
    // There are 10,002 pulls and as many warnings, of which the first five and the 10,000th are
    // told: six lines.
    EXPECT_EQ(rig.takeLog(), Lines(6, "Warning: empty sequence in Dseq\n"));
}

TEST(DemandBounds, ABlockCallsOnlySoManySourcesAndTheNextOneStartsAfresh) {
    // Each value of `costly` takes 9091 calls of sources: 45 times it resets and pulls a list that resets and pulls 100
    // times a list that has run out. Then it gives the sample of its audio input at the trigger.
    Def def;
    // A list with 0 repeats has run out from the start, so resetting and pulling it costs two
    // calls and gives nothing.
    const Port runOut = def.dr("Dseq", {0, 1});
    Ports tries(100, runOut);
    tries.insert(tries.begin(), 1);
    // One pull costs 200 calls for the 100 tries. With its own reset and pull that is 202, 45
    // times 202 is 9090, and the pull of `costly` makes 9091.
    const Port fruitless = def.dr("Dseq", tries);
    Ports items(45, fruitless);
    items.insert(items.begin(), kForEver);
    // The ramp holds the sample number, so an output value tells at which sample it was fetched.
    items.push_back(def.audioFeed(tabulate(128, [](int i) { return i; })));
    const Port costly = def.dr("Dseq", items);
    const Port triggers = def.audioFeed(tabulate(128, [](int i) { return i % 2; }));

    EngineRig rig({.blockSize = 64});
    const Samples out = rig.play(def, def.ar("Demand", {triggers, 0, costly}), 128);
    // Less one, for what the constructors pull in the first block.
    constexpr int kAffordable = static_cast<int>(units::kMaxPullsPerBlock / 9091) - 1;
    // A block has 32 triggers. Below 31, even with the one deducted above added back, the calls
    // run out before the last trigger at sample 63; above 10, the loop still checks a fair number
    // of triggers that are served.
    static_assert(kAffordable > 10 && kAffordable < 31);
    for (int i = 1; i < 2 * kAffordable; i += 2)
        EXPECT_EQ(out[i], i);
    // The last trigger of the first block finds the calls used up, so an earlier value is still
    // held. The first trigger of the second block, at sample 65, gets its own again.
    EXPECT_LT(out[63], 63);
    EXPECT_EQ(out[65], 65);
}

TEST_F(Demand, RandomSourcesDrawInTheirOrder) {
    const auto expectDraws = [&](const char* unit, const Ports& inputs, auto draw) {
        Def own;
        // This is a copy, taken before the synth starts and advances the world's generator. It
        // also makes the order in which the two arguments of `near` are evaluated irrelevant.
        engine::RGen random = generator();
        EXPECT_TRUE(
            near(rig.play(own, own.dr(unit, inputs), 200), tabulate(50, [&](int) { return draw(random); }), 1e-6))
            << unit;
    };
    // One draw per value, from the first value on: an extra draw in a constructor or for an item
    // would shift all that follow. `Dwrand` takes its second item when the draw passes the first
    // weight, 0.25.
    expectDraws("Dwhite", {kForEver, 2, 6}, [](auto& random) { return 2 + 4 * RGen_NextFloat(random); });
    expectDraws("Diwhite", {kForEver, -1, 1}, [](auto& random) { return RGen_NextInt(random, 3) - 1; });
    expectDraws("Drand", {kForEver, 0, 1, 2}, [](auto& random) { return RGen_NextInt(random, 3); });
    expectDraws("Dwrand", {kForEver, 2, 0.25, 0.75, 0, 1}, [](auto& random) { return RGen_NextFloat(random) > 0.25; });
}

TEST_F(Demand, ShufflesAndWalksKeepTheirPromises) {
    // Three passes over eight items give 24 values, and the 25th must be NaN. The order is drawn
    // once and kept for all three passes.
    const Samples shuffled = pull(d("Dshuf", {3, 0, 1, 2, 3, 4, 5, 6, 7}), 25);
    EXPECT_EQ(std::set(shuffled.begin(), shuffled.begin() + 8).size(), 8u);
    EXPECT_FALSE(std::is_sorted(shuffled.begin(), shuffled.begin() + 8));
    EXPECT_TRUE(follows(shuffled, [&](int i) { return i < 24 ? shuffled[i % 8] : NAN; }));

    const Samples varied = pull(d("Dxrand", {kForEver, 0, 1, 2}), 200);
    EXPECT_EQ(std::ranges::adjacent_find(varied), varied.end());
    EXPECT_EQ(std::set(varied.begin(), varied.end()), (std::set<float>{0, 1, 2}));

    for (const char* unit : {"Dbrown", "Dibrown"}) {
        const Samples walk = pull(d(unit, {kForEver, 2, 5, 1}), 500);
        // The allowed range is 1.9999 to 2.2001: the walk must not leave its lower bound of 2 but
        // must come close to it. The upper bound of 5 is tested the same way.
        EXPECT_NEAR(std::ranges::min(walk), 2.1, 0.1001) << unit;
        EXPECT_NEAR(std::ranges::max(walk), 4.9, 0.1001) << unit;
        EXPECT_LE(peak(tabulate(499, [&](int i) { return walk[i + 1] - walk[i]; })), 1) << unit;
    }
}

TEST_F(Demand, BuffersAreReadAndWrittenByFrame) {
    // Three frames of two channels; the units read and write the first channel, which holds 1, 2
    // and 3.
    rig.fillBuffer(0, {1, -1, 2, -2, 3, -3}, 2);
    // With looping, frame 4 wraps to 1 and -1 to 2. Without it, in the next line, 9 is clipped to
    // the last frame and -1 to the first.
    expectSequence(d("Dbufrd", {0, once({1, 4, -1}), 1}), {2, 2, 3});
    expectSequence(d("Dbufrd", {0, once({9, -1}), 0}), {3, 1});
    // The shorter of the two sources ends the reads, so frame 0 is not reached.
    expectSequence(d("Dbufrd", {once({0, 0}), once({1, 2, 0}), 0}), {2, 3});
    EXPECT_EQ(pull(d("Dbufrd", {1, 0, 0}), 1), Samples{0});

    expectSequence(d("Dbufwr", {0, once({0, 5}), once({7, 8}), 1}), {7, 8});
    for (const float noBuffer : {-1.0f, 1e6f})
        EXPECT_EQ(pull(d("Dbufwr", {noBuffer, 0, 99, 1}), 1), Samples{0});
    // The writes at frames 0 and 5, which wraps to 2, replaced 1 and 3 and left the second channel
    // alone. The 99 sent to buffers that do not exist went nowhere.
    EXPECT_EQ(rig.buffer(0), (Samples{7, -1, 2, -2, 8, -3}));
}

TEST_F(Demand, PullsAtTheSampleOfTheTriggerAndHoldsAnEndedSource) {
    rig.send("/notify", 1);
    const Port ramp = def.audioFeed({0, 1, 2, 3, 4, 5, 6, 7});
    const Port polled = d("Dpoll", withText({once({8}), 5, once({1})}, "x"));
    const Port out = def.ar("Demand", {def.audioFeed({0, 0, 1, 0, 0, 1}), 0, d("Dseq", {kForEver, ramp}), polled}, 2);
    rig.start(def, {out, out[1], def.kr("Done", {out}), ramp});
    Channels heard = rig.run(8);
    heard.pop_back();
    // The triggers are at samples 2 and 5. The second one finds `polled` ended, so its 8 is held,
    // and `Done` turns to 1 in that block.
    EXPECT_EQ(heard, (Channels{{0, 0, 2, 2, 2, 5, 5, 5}, {0, 0, 8, 8, 8, 8, 8, 8}, {0, 1}}));
    EXPECT_EQ(rig.takeLog(), Lines{"x: 8 block offset: 2\n"});
    EXPECT_EQ(repliesTo(rig, "/tr").at(0), "/tr 1000 5 8.0");
}

TEST_F(Demand, ASourceHearsItsAudioInputWhateverRunsBeforeThePull) {
    const Port source = d("Dseq", {kForEver, def.audioFeed({1, 2, 3, 4})});
    // The trigger feed is added after the source's own feed. A 9 in the output would mean that the
    // pull had read the trigger's samples.
    const Port out = def.ar("Demand", {def.audioFeed({0, 9, 0, 9}), 0, source});
    EXPECT_EQ(rig.play(def, out, 4), (Samples{0, 2, 2, 4}));
}

TEST_F(Demand, DutyKeepsTimeAndResets) {
    const auto play = [&](const char* unit, Port duration, Port reset, int gapFirst = 0) {
        Def own = def;
        return rig.play(own, own.ar(unit, {duration, reset, 0, own.dr("Dseries", {kForEver, 1, 1}), gapFirst}), 12);
    };
    // Half frames are carried over: the changes are due at 2.5, 5, 7.5 and 10 and come at samples
    // 3, 5, 8 and 10.
    EXPECT_EQ(play("Duty", 2.5 * kFrame, 0), (Samples{1, 1, 1, 2, 2, 3, 3, 3, 4, 4, 5, 5}));
    // At sample 9 the durations have run out, yet the level due then is still taken and held.
    EXPECT_EQ(play("Duty", once({8 * kFrame, kFrame}), 0), (Samples{1, 1, 1, 1, 1, 1, 1, 1, 2, 3, 3, 3}));
    EXPECT_EQ(play("Duty", 2 * kFrame, def.audioFeed({0, 0, 0, 0, 0, 1})),
              (Samples{1, 1, 2, 2, 3, 1, 1, 2, 2, 3, 3, 4}));
    EXPECT_EQ(play("Duty", 3 * kFrame, def.controlFeed({0, 1})), (Samples{1, 1, 1, 2, 1, 1, 1, 2, 2, 2, 3, 3}));
    // A demand-rate reset gives the time until the next reset; here resets come at samples 3, 7
    // and 11.
    EXPECT_EQ(play("Duty", kFrame, d("Dseq", {kForEver, 3 * kFrame})), (Samples{1, 2, 3, 1, 2, 3, 4, 1, 2, 3, 4, 1}));
    // `TDuty` gives its value for one sample and 0 until the next. With `gapFirst` it waits for
    // one duration before the first value.
    EXPECT_EQ(play("TDuty", 5 * kFrame, 0), (Samples{1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0}));
    EXPECT_EQ(play("TDuty", 5 * kFrame, 0, 1), (Samples{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0}));
}

TEST_F(Demand, DriversEndTheirSynth) {
    const auto ends = [&](const char* unit, const Ports& inputs) {
        Def own = def;
        own.ar(unit, inputs);
        rig.start(own);
        rig.run(32);
        const bool ended = !rig.hasNode(1000);
        // This clears the synths that did not end by themselves, so that the next one can use node
        // 1000.
        rig.send("/g_freeAll", 0);
        return ended;
    };
    EXPECT_TRUE(ends("Duty", {once({kFrame}), 0, 2, 1}));
    EXPECT_TRUE(ends("Duty", {kFrame, 0, 2, once({1})}));
    EXPECT_TRUE(ends("TDuty", {once({kFrame}), 0, 2, 1}));
    // For `TDuty` only the end of the durations ends the synth; the end of the levels does not.
    EXPECT_FALSE(ends("TDuty", {kFrame, 0, 2, once({1})}));
    EXPECT_TRUE(ends("DemandEnvGen", {once({0, 1}), 8 * kFrame, 1, 0, 1, 0, 1, 0, 1, 2}));
    // With a constant level, a gate between 0 and 1 lets the synth end after its segment, while a
    // gate of 1 keeps it running.
    EXPECT_TRUE(ends("DemandEnvGen", {1, 8 * kFrame, 1, 0, 0.5, 0, 1, 0, 1, 2}));
    EXPECT_FALSE(ends("DemandEnvGen", {1, 8 * kFrame, 1, 0, 1, 0, 1, 0, 1, 2}));
}

TEST(Duty, OutlastsTheFramesThatAFloatCanCount) {
    // A float counts whole numbers one by one only up to 2^24; adding 1 there changes nothing. The
    // duration itself is 16,385 * 1024 frames and is exact as a float.
    constexpr int kFrames = (1 << 24) + 1024;
    EngineRig rig({.blockSize = 1024, .sampleRate = kEvenRate, .outputs = 1});
    Def def;
    def.ar("Duty", {def.dr("Dseq", {1, kFrames * kFrame}), def.ar("DC", {0}), 2, 0});
    rig.start(def);
    for (int block = 0; block < kFrames / 1024; ++block)
        rig.run(1024);
    // The loop has run exactly the duration, and the end comes with the sample after it.
    EXPECT_TRUE(rig.hasNode(1000));
    rig.run(2048);
    EXPECT_FALSE(rig.hasNode(1000));
}

TEST(DemandEnvGen, FollowsEachShapeFromLevelToLevel) {
    constexpr double kPi = std::numbers::pi;
    // The index is the unit's shape number, and t runs from 0 to 1 over the segment.
    const std::function<double(double)> shapes[] = {
        [](double) { return 8; },
        [](double t) { return 1 + 7 * t; },
        [](double t) { return std::pow(8, t); },
        [](double t) { return 4.5 - 3.5 * std::cos(kPi * t); },
        [](double t) { return 1 + 7 * std::sin(kPi / 2 * t); },
        [](double t) { return 1 + 7 * std::expm1(4 * t) / std::expm1(4); },
        [](double t) { return std::pow(1 + (std::sqrt(8) - 1) * t, 2); },
        [](double t) { return std::pow(1 + t, 3); },
        [](double) { return 1; },
    };
    for (const int blockSize : kBlockSizes) {
        EngineRig rig({.blockSize = blockSize, .sampleRate = kEvenRate});
        for (int shape = 0; shape < std::ssize(shapes); ++shape) {
            for (const bool audioGate : {false, true}) {
                Def def;
                const Port gate = audioGate ? def.audioFeed({1}) : Port(1);
                // The first level is taken as it is and the second is scaled and offset: from 1 to
                // 3 * 2 + 2 = 8. The time is scaled too, to 100 * 2 = 200 samples.
                const Port out =
                    def.ar("DemandEnvGen", {def.demandFeed({1, 3}), 100 * kFrame, shape, 4, gate, 0, 2, 2, 2});
                // The constructor has taken the first step.
                const auto expected = [&](int i) { return i < 199 ? shapes[shape]((i + 2) / 200.0) : 8; };
                EXPECT_TRUE(follows(rig.play(def, out, 256), expected, 1e-5)) << "shape " << shape;
            }
        }
    }
}

TEST(DemandEnvGen, KeepsTheBitsOfItsRunningSumInBothKernels) {
    // Linear segments of 300 samples across powers of two and zero, which most blocks lie within.
    const Samples levels = {0.25f, 3, -1.5f, 0.5f, 0.5f, 2};
    constexpr int kSegment = 300, kLength = 1400;
    // One sample at a time: each sample takes a step first, and the constructor took the first one.
    Samples expected;
    double level = levels[0], slope = 0;
    int left = 0;
    for (size_t target = 1; std::ssize(expected) < kLength;) {
        if (left == 0) {
            // The slope starts from the level actually reached, not from the listed one, so
            // rounding from one segment carries into the next. The sum is kept in double and
            // narrowed only for output; another order of operations would change the bits.
            slope = (levels[target++] - level) / kSegment;
            left = kSegment;
        }
        level += slope;
        --left;
        expected.push_back(static_cast<float>(level));
    }
    expected.erase(expected.begin());
    inBothKernels([&](bool wide) {
        for (const int blockSize : kBlockSizes) {
            EngineRig rig({.blockSize = blockSize, .sampleRate = kEvenRate});
            Def def;
            const Port out = def.ar("DemandEnvGen", {def.demandFeed(levels), kSegment * kFrame, 1, 0, 1, 0, 1, 0, 1});
            const Samples heard = rig.play(def, out, kLength - 1);
            // A failed `ASSERT` leaves only this callback, so the other kernel is still tested.
            ASSERT_EQ(heard.size(), expected.size());
            for (size_t i = 0; i < heard.size(); ++i)
                ASSERT_EQ(heard[i], expected[i]) << "at sample " << i << " in blocks of " << blockSize
                                                 << (wide ? " with" : " without") << " wide vectors";
        }
    });
}

TEST_F(Demand, EnvelopeObeysGateAndReset) {
    const auto play = [&](Port gate, Port reset) {
        Def own = def;
        const Port levels = own.dr("Dseq", {1, 0, 8, 0});
        return rig.play(own, own.ar("DemandEnvGen", {levels, 8 * kFrame, 1, 0, gate, reset, 1, 0, 1}), 12);
    };
    EXPECT_EQ(play(1, 0), (Samples{2, 3, 4, 5, 6, 7, 8, 7, 6, 5, 4, 3}));
    // The gate falls for the second block, but at control rate the level still moves through
    // samples 4 to 7 and stands still from sample 8.
    EXPECT_EQ(play(def.controlFeed({1, 0}), 0), (Samples{2, 3, 4, 5, 6, 7, 8, 7, 7, 7, 7, 7}));
    // A reset of 2 jumps to the first level, and the step taken in the same sample makes it 1. A
    // reset of 1, in the next case, glides instead: from 4 to 8 in eight steps of 0.5.
    EXPECT_EQ(play(1, def.controlFeed({0, 2})), (Samples{2, 3, 4, 5, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(play(def.audioFeed({1}), def.audioFeed({0, 0, 0, 1})),
              (Samples{2, 3, 4, 4.5, 5, 5.5, 6, 6.5, 7, 7.5, 8, 7}));
}

} // namespace
} // namespace zelkor::test
