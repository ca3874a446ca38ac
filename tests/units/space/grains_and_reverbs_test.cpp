/*
 * Plays small synth definitions with grain, warp and reverb units and compares the sound with
 * formulas computed here, sample by sample or as levels and decay rates. A test builds a `Def`,
 * fills the buffers its units read, and then plays the whole length at once or starts the synth
 * and runs it in stretches, so that it can free or refill a buffer while grains are under way. Log
 * lines count as results too: tests of refusals compare their text and number.
 */
#include "engine/graph_functions.h"
#include "engine/host_bridge.h"
#include "engine/node_functions.h"
#include "engine/rt_pool.h"
#include "engine/unit_interface_table.h"
#include "support/engine_rig.h"

#include <gmock/gmock.h>

namespace zelkor::test {
namespace {

using testing::Each;
using testing::HasSubstr;

constexpr double kPi = std::numbers::pi;
constexpr double kGrainSeconds = 1 / 256.0;
constexpr double kGrainLength = kGrainSeconds * kSampleRate; // 187.5

// The cut and the scale use different lengths: 187.5 gives 187 samples, ages 0 to 186, while the
// sine is still divided by 187.5. Counting from `age + 1` makes age 0 sound already. Ages outside
// the grain give 0, so callers can sum over grains that have ended.
double hann(int age, double length = kGrainLength) {
    return age >= 0 && age < static_cast<int>(length) ? std::pow(std::sin(kPi * (age + 1) / length), 2) : 0;
}

// Needs at least one sample, in rising order, because the last one sets the length: {10, 63, 300}
// gives 302 values, the last a 0 that ends the final trigger.
Port triggersAt(Def& def, std::vector<int> samples) {
    return def.audioFeed(tabulate(samples.back() + 2, [&](int i) { return std::ranges::count(samples, i); }));
}

TEST(Grains, SoundFromTheirTriggersUnderAHannWindow) {
    const auto sine = [](int age) { return std::sin(kRadiansPerHz * 1000 * age); };
    const auto modulated = [](int age) {
        // The phase sums the steps before this age, so age 0 has phase 0. An index of 2 times 300
        // Hz swings the frequency between 400 and 1600 Hz.
        double phase = 0;
        for (int k = 0; k < age; ++k)
            phase += kRadiansPerHz * (1000 + 2 * 300 * std::sin(kRadiansPerHz * 300 * k));
        return std::sin(phase);
    };
    // Buffer 0 is a ramp, so each value tells the position read. At a rate of -1 from 0.125 a
    // grain starts at sample 128, reaches 0 at age 128 and wraps to 1023 at age 129. At a rate of
    // 0.25, interpolation 1 stays on whole samples, hence the integer `age / 4`, while 2 and 4
    // follow the line between them.
    const struct {
        const char* unit;
        Ports inputs;
        std::function<double(int)> source;
    } cases[] = {
        {"GrainIn", {0.5}, [](int) { return 0.5; }},
        {"GrainSin", {1000}, sine},
        {"GrainFM", {1000, 300, 2}, modulated},
        {"GrainBuf", {0, -1, 0.125, 1}, [](int age) { return (128 - age + 1024) % 1024 / 1024.0; }},
        {"GrainBuf", {0, 0.25, 0.5, 1}, [](int age) { return (512 + age / 4) / 1024.0; }},
        {"GrainBuf", {0, 0.25, 0.5, 2}, [](int age) { return (512 + age / 4.0) / 1024; }},
        {"GrainBuf", {0, 0.25, 0.5, 4}, [](int age) { return (512 + age / 4.0) / 1024; }},
    };
    for (const int blockSize : kBlockSizes) {
        for (const auto& test : cases) {
            Def def;
            Ports inputs = {triggersAt(def, {10, 63, 300}), kGrainSeconds};
            inputs.insert(inputs.end(), test.inputs.begin(), test.inputs.end());
            inputs.insert(inputs.end(), {-1 / 3.0, -1, 8});
            EngineRig rig({.blockSize = blockSize});
            rig.fillBuffer(0, tabulate(1024, [](int i) { return i / 1024.0; }));
            const Channels out = rig.playAll(def, def.ar(test.unit, inputs, 2), 600);
            const auto sum = [&](int i) {
                double total = 0;
                for (const int start : {10, 63, 300})
                    total += i >= start ? hann(i - start) * test.source(i - start) : 0;
                return total;
            };
            // A pan of -1/3 is the angle (-1/3 + 1) * pi / 4 = pi / 6, so the left gain is cos(pi
            // / 6) and the right one sin(pi / 6) = 1/2.
            EXPECT_TRUE(follows(
                out[0], [&](int i) { return sum(i) * std::cos(kPi / 6); }, 1e-4))
                << test.unit;
            EXPECT_TRUE(follows(
                out[1], [&](int i) { return sum(i) / 2; }, 1e-4))
                << test.unit;
        }
    }
}

TEST(Grains, FollowAnEnvelopeBufferAndWaitWhileItIsEmpty) {
    Def def;
    EngineRig rig;
    rig.fillBuffer(1, {0, 1});
    rig.start(def, {def.ar("GrainIn", {triggersAt(def, {1}), kGrainSeconds, 1, 0, 1, 8})});
    // Up to the last sample, and round to the first again.
    const auto triangle = [](int age) { return age < 0 || age >= 187 ? 0 : 1 - std::abs(1 - 2 * age / kGrainLength); };
    EXPECT_TRUE(follows(
        rig.run(64)[0], [&](int i) { return triangle(i - 1); }, 1e-6));
    // Without its envelope the grain is silent and does not age. The first run ended at age 62, so
    // after the refill it goes on at 63, not at 127.
    rig.send("/b_free", 1);
    EXPECT_THAT(rig.run(64)[0], Each(0));
    rig.fillBuffer(1, {0, 1});
    EXPECT_TRUE(follows(
        rig.run(192)[0], [&](int i) { return triangle(i + 63); }, 1e-6));
}

TEST(Grains, AreRefusedWithoutASlotOrAnEnvelopeAndOutliveTheirBuffer) {
    // A limit of 3 lets two grains sound, so only the trigger at 5 is refused; a limit of -5
    // refuses all three. Envelope 5000 is out of range and logged, whereas 7 is in range but
    // empty, which gives silence and no line.
    const struct {
        float envelope, maxGrains;
        Lines log;
    } cases[] = {
        {-1, 3, {"Too many grains!\n"}},
        {-1, -5, Lines(3, "Too many grains!\n")},
        {5000, 8, Lines(3, "Envelope buffer out of range!\n")},
        {7, 8, {}},
    };
    for (const auto& [envelope, maxGrains, log] : cases) {
        Def def;
        EngineRig rig;
        rig.fillBuffer(0, {1});
        rig.start(
            def, {def.ar("GrainBuf", {triggersAt(def, {1, 3, 5}), kGrainSeconds, 0, 1, 0, 4, 0, envelope, maxGrains})});
        EXPECT_TRUE(follows(
            rig.run(64)[0], [sounds = maxGrains == 3](int i) { return sounds * (hann(i - 1) + hann(i - 3)); }, 1e-5));
        EXPECT_EQ(rig.takeLog(), log);
        // The grains of the first case would last to samples 187 and 189, so the buffer goes while
        // they still sound.
        rig.send("/b_free", 0);
        EXPECT_THAT(rig.run(256)[0], Each(0));
    }
}

TEST(Grains, LogTheFirstRefusalsAndThenOnlyEveryTenThousandth) {
    // A trigger at every other sample. Either one grain of a second sounds and every later trigger is refused, or every
    // trigger is refused for its envelope.
    constexpr int kTriggers = 20002;
    // A limit of 2 leaves room for one grain. It lasts 48000 samples, longer than the 40004
    // played, so its slot never comes free.
    const struct {
        float envelope, maxGrains;
        int refusals;
        std::string line;
    } cases[] = {
        {-1, 2, kTriggers - 1, "Too many grains!\n"},
        {5000, 8, kTriggers, "Envelope buffer out of range!\n"},
    };
    for (const auto& [envelope, maxGrains, refusals, line] : cases) {
        Def def;
        EngineRig rig;
        const Port triggers = def.ar("Impulse", {kSampleRate / 2});
        rig.play(def, def.ar("GrainSin", {triggers, 1, 440, 0, envelope, maxGrains}, 2), 2 * kTriggers);
        // Five lines for the first refusals and one for each full ten thousand: 20001 or 20002
        // refusals give 5 + 2 = 7.
        EXPECT_EQ(rig.takeLog(), Lines(5 + refusals / 10000, line));
    }
}

TEST(Warp, PlaysEachChannelAsOverlappingGrainsFromThePointer) {
    for (const int blockSize : kBlockSizes) {
        Def def;
        EngineRig rig({.blockSize = blockSize});
        rig.fillBuffer(0, tabulate(2048, [](int i) { return (i % 2 ? -1 : 1) * (i / 2) / 1024.0; }), 2);
        const Channels out = rig.playAll(def, def.ar("Warp1", {0, 0.25, 0.5, kGrainSeconds, -1, 2, 0, 2}, 2), 700);
        // The pointer of 0.25 starts each grain at frame 256 of 1024, and a rate of 0.5 moves it
        // half a frame a sample. The window is a whole 187 samples here, and two overlaps start a
        // grain every 187 / 2 = 93.
        const auto expected = [](int i) {
            double total = 0;
            for (int age = i; age >= 0; age -= 93)
                total += hann(age, 187) * (256 + age / 2.0) / 1024;
            return total;
        };
        EXPECT_TRUE(follows(out[0], expected, 1e-5));
        EXPECT_TRUE(follows(
            out[1], [&](int i) { return -expected(i); }, 1e-5));
    }
}

TEST(Warp, KeepsItsGrainsInItsRecord) {
    // The synth's one block from the pool is all the memory it takes.
    EngineRig rig;
    rig.fillBuffer(0, {1, 1, 1, 1});
    Def def;
    const Port warp = def.ar("Warp1", {0, 0, 1, kGrainSeconds, -1, 2, 0, 1});
    const size_t freeBefore = engine::World_Pool(rig.world()).totalFree();
    rig.start(def, {warp});
    const engine::Graph& synth = *engine::World_GetGraph(rig.world(), 1000);
    const size_t taken = freeBefore - engine::World_Pool(rig.world()).totalFree();
    EXPECT_LT(taken, engine::Graph_AllocSize(synth.def()) + 2 * engine::RTPool::kAlignment);
    EXPECT_EQ(rig.takeLog(), Lines());
}

TEST(Warp, GoesOnStartingGrainsAfterItsChannelWasFull) {
    Def def;
    EngineRig rig;
    rig.fillBuffer(0, {1, 1, 1, 1});
    const Samples out = rig.play(def, def.ar("Warp1", {0, 0, 1, kGrainSeconds, -1, 1000, 0, 1}), 4000);
    // The first grains are over soon after sample 187, so a level this late needs new ones in
    // their places. The buffer is all 1 and a window at most 1, so the peak cannot exceed the
    // number of grains sounding at once.
    EXPECT_GT(rms(std::span(out).last(1000)), 10);
    EXPECT_LE(peak(out), 63);
}

/// The slope of the level between two stretches of a tail, in dB a second.
double decayRate(const Samples& tail, int from, int to) {
    // Each level averages 9600 samples, so the tail must reach to `to` + 9600: 45600 of 48000 for
    // a `to` of 36000.
    const auto level = [&](int at) { return 20 * std::log10(rms(std::span(tail).subspan(at, 9600))); };
    return (level(to) - level(from)) * kSampleRate / (to - from);
}

TEST(Reverbs, FreeVerbAnswersAnImpulseAfterItsShortestComb) {
    for (const int blockSize : kBlockSizes) {
        Def def;
        const Port impulse = def.audioFeed({0, 1, 0});
        const Port stereo = def.ar("FreeVerb2", {impulse, 0, 0.25, 0.5, 0}, 2);
        EngineRig rig({.blockSize = blockSize});
        rig.start(def, {def.ar("FreeVerb", {impulse, 0.25, 0.5, 0}), stereo[0], stereo[1]});
        const Channels out = rig.run(48000);
        // The impulse at sample 1 passes dry at 1 - 0.25 = 0.75 and returns from the shortest comb
        // 1116 samples later, scaled by the mix of 1/4. The right side of `FreeVerb2` answers 23
        // samples after that and has no dry part, as its own input is 0.
        EXPECT_TRUE(follows(
            {out[0].begin(), out[0].begin() + 1189}, [](int i) { return i == 1      ? 0.75
                                                                        : i == 1117 ? 0.015 / 4
                                                                                    : 0; },
            1e-7));
        EXPECT_TRUE(follows(
            {out[2].begin(), out[2].begin() + 1189}, [](int i) { return i == 1140 ? 0.015 / 4 : 0; }, 1e-7));
        EXPECT_EQ(out[0], out[1]);
        // Each comb loses a factor of 0.84 in each round, of 1117 to 1618 samples.
        const double lossPerRound = 20 * std::log10(0.84) * kSampleRate;
        // A round loses about 1.51 dB, so the bounds are about -65 and -45 dB a second. Both are
        // negative, which makes the shortest comb the lower one.
        EXPECT_THAT(decayRate(out[0], 12000, 36000),
                    testing::AllOf(testing::Gt(lossPerRound / 1117), testing::Lt(lossPerRound / 1618)));
    }
}

// Plays one impulse at sample 300 through a new synth on the caller's rig. In blocks of 64, a
// second reverb time arrives at sample 64 and a third at 128, both before the impulse.
Channels room(EngineRig& rig, const Samples& reverbTime, float dry, float early, float tail, float maxRoomSize = 40) {
    Def def;
    const Port late = def.audioFeed(tabulate(302, [](int i) { return i == 300; }));
    return rig.playAll(
        def, def.ar("GVerb", {late, 10, def.controlFeed(reverbTime), 0, 1, 15, dry, early, tail, maxRoomSize}, 2),
        48000);
}

TEST(Reverbs, GVerbDecaysInItsTimeAndKeepsItsLevelsApart) {
    for (const int blockSize : kBlockSizes) {
        EngineRig rig({.blockSize = blockSize});
        for (const Samples& side : room(rig, {1}, 0.5, 0, 0))
            EXPECT_TRUE(follows(side, [](int i) { return i == 300 ? 0.5 : 0; }));
        // An early reflection comes straight through the three diffusers.
        EXPECT_NEAR(room(rig, {1}, 0, 1, 0)[0][300], 0.75 * 0.625 * 0.625, 1e-6);

        for (const Samples& times : {Samples{1.5}, Samples{1.5, NAN, 1.5}}) {
            const Channels out = room(rig, times, 0, 0, 1);
            EXPECT_NE(out[0], out[1]);
            EXPECT_NEAR(decayRate(out[0], 12000, 36000), -60 / 1.5, 3);
        }
    }
}

TEST(Reverbs, GVerbHasNoTailWithAReverbTimeOfZero) {
    // Every gain of the taps and the lines is then 0, so the sound is the dry impulse and the early one through the
    // output diffusers, which are all-pass: they keep its energy, and have lost it all within a quarter of a second.
    EngineRig rig;
    for (const Samples& side : room(rig, {0}, 0.5, 1, 1)) {
        EXPECT_NEAR(side[300], 0.5 + 0.75 * 0.625 * 0.625, 1e-6);
        // Taking the dry 0.5 out at sample 300 leaves the early sound alone.
        double energy = 0;
        for (size_t i = 0; i < side.size(); ++i)
            energy += std::pow(side[i] - (i == 300 ? 0.5 : 0), 2);
        EXPECT_NEAR(energy, 1, 1e-3);
        EXPECT_LT(peak(std::span(side).subspan(12000)), 1e-6);
    }
    // A time that falls to 0 sets each line's gain to 0 and moves it on over the block by as much again, to the old
    // gain negated; the taps keep theirs. So the tail goes on, and falls by 60 dB in the old time.
    for (const Samples& side : room(rig, {1, 0}, 0.5, 1, 1))
        EXPECT_NEAR(decayRate(side, 12000, 36000), -60, 3);
}

TEST(Reverbs, FreeVerbKeepsBadSamplesOutOfItsTail) {
    // Sample 2 carries the value under test and is dropped with the two before it, so only what
    // follows is compared. The impulse at 1 gives a tail that is not just silence.
    const auto tailAfter = [](float sample) {
        Def def;
        EngineRig rig;
        const Samples out = rig.play(def, def.ar("FreeVerb", {def.audioFeed({0, 1, sample, 0}), 1, 0.5, 0.5}), 4000);
        return Samples(out.begin() + 3, out.end());
    };
    // NaN is unequal to itself, so this also fails if any NaN gets into the tail.
    EXPECT_EQ(tailAfter(NAN), tailAfter(0));
    EXPECT_EQ(tailAfter(INFINITY), tailAfter(0));
}

TEST(Reverbs, GVerbIsSilentWithALogLineWhenItsRoomDoesNotFit) {
    EngineRig rig;
    EXPECT_THAT(room(rig, {1}, 1, 1, 1, 1e9), Each(Each(0)));
    EXPECT_THAT(rig.takeLog(), testing::Contains(HasSubstr("GVerb_Ctor: alloc failed")));
}

} // namespace
} // namespace zelkor::test
