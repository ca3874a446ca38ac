// Distortion, physical models, value checks, the brick-wall limiters, the piano and the demonstration commands.
#include "engine/host_bridge.h"
#include "support/engine_rig.h"

#include <gmock/gmock.h>

namespace zelkor::test {
namespace {

using testing::Each;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

// Feeds `signal` to the unit's first input and `others` to those after it, for as long as the
// signal lasts. Each call has its own rig, so no state carries over.
Channels processed(const std::string& unit, const Samples& signal, const Ports& others, int blockSize = 64,
                   int outputs = 1) {
    Def def;
    Ports inputs = {def.audioFeed(signal)};
    inputs.insert(inputs.end(), others.begin(), others.end());
    return EngineRig({.blockSize = blockSize})
        .playAll(def, def.ar(unit, inputs, outputs), static_cast<int>(signal.size()));
}

TEST(Distortion, ShapesAndDecimatesAsItsFormulaSays) {
    // A ramp in steps of 1 / 128, which a float holds exactly. It is 0 before the start because
    // the delayed shapes reach back there: the Decimator's index is -2 at i = 0, then 2 for i from
    // 2 to 5.
    const auto x = [](int i) { return i < 0 ? 0 : (i - 100) / 128.0; };
    const double quantum = std::pow(0.5, 4 - 0.999);
    const struct {
        const char* unit;
        Ports parameters;
        std::function<double(int)> expected;
        int firstChecked = 0;
    } cases[] = {
        {"SineShaper", {0.25}, [&](int i) { return 0.25 * std::sin(4 * x(i)); }},
        {"CrossoverDistortion",
         {0.25, 0.5},
         [&](int i) {
             // Above 0.25 the magnitude loses 0.25; below it a parabola takes over, and both give
             // 0 where they meet. A magnitude of 0.125 makes y -0.125 and the result 0, while an
             // input of 0 gives 0.125.
             const double y = std::abs(x(i)) - 0.25;
             return (x(i) < 0 ? -1 : 1) * (y < 0 ? (8 * y + 1) * 0.5 * y : y);
         }},
        // The constructor has taken the first quarter step.
        {"Decimator", {12000, 0}, [&](int i) { return x(i - (i + 2) % 4); }},
        {"Decimator",
         {48000, 4},
         [&](int i) { return std::round(x(i) / quantum) * quantum - (x(i) < 0 ? -quantum : quantum) / 2; }},
        {"SmoothDecimator", {12000, 0}, [&](int i) { return x(i - (i + 2) % 4 - 12); }},
        {"SmoothDecimator", {12000, 1}, [&](int i) { return x(i - 8); }, 14},
        {"Disintegrator", {0, 3}, x},
    };
    for (const int blockSize : kBlockSizes) {
        for (const auto& test : cases) {
            const Samples out = processed(test.unit, tabulate(200, x), test.parameters, blockSize)[0];
            EXPECT_TRUE(follows(
                {out.begin() + test.firstChecked, out.end()},
                [&](int i) { return test.expected(i + test.firstChecked); }, 1e-5))
                << test.unit;
        }
    }
}

TEST(Distortion, DisintegratorScalesAShareOfWholeHalfWaves) {
    const Samples square = tabulate(4000, [](int i) { return i / 2 % 2 ? -1 : 1; });
    const Samples out = processed("Disintegrator", square, {0.25, 0})[0];
    for (size_t i = 0; i < out.size(); i += 2)
        ASSERT_EQ(out[i], out[i + 1]);
    // Half waves last 2 samples, so a quarter of 2000 become zero, about 1000 samples. The choice
    // is random, and 120 is about three standard deviations.
    EXPECT_NEAR(std::ranges::count(out, 0), 1000, 120);
}

TEST(PhysicalModels, ASpringRingsAtItsFrequency) {
    for (const int blockSize : kBlockSizes) {
        // With k = 2 - 2 cos(omega), the recursion y(i) = (2 - k) y(i - 1) - y(i - 2) rings at
        // exactly omega; omega squared would only come close.
        const double omega = kRadiansPerHz * 500, stiffness = (2 - 2 * std::cos(omega)) * kSampleRate;
        const Samples out =
            processed("Spring", tabulate(400, [](int i) { return i == 1; }), {stiffness, 0}, blockSize)[0];
        EXPECT_TRUE(follows(
            out, [&](int i) { return i < 2 ? i : -2 * std::tan(omega / 2) * std::sin(omega * (i - 1)); }, 1e-4));
    }
}

TEST(PhysicalModels, ABallFallsBouncesLowerAndComesToRest) {
    // The floor drops by 1 under it. With this gravity it gains 1/4800 of speed in each sample, and lands after 98.
    Samples floor(3000, -1);
    floor[0] = 0;
    for (const int blockSize : kBlockSizes) {
        const Samples height = processed("Ball", floor, {10, 0.5, 0.0002}, blockSize)[0];
        EXPECT_TRUE(follows(
            {height.begin() + 1, height.begin() + 90}, [](int i) { return -(i + 3) * (i + 4) / 9600.0; }, 0.005));
        // Half the speed is kept, so the rebound reaches a quarter of the fall, 0.25 above the
        // floor at -1. It lasts about 98 samples, which these 100 cover.
        EXPECT_NEAR(std::ranges::max(std::span(height).subspan(100, 100)), -0.75, 0.04);
        EXPECT_NEAR(height.back(), -1, 0.01);

        const Samples impacts = processed("TBall", floor, {10, 0.5, 0.00006}, blockSize)[0];
        const auto first = std::ranges::find_if(impacts, [](float x) { return x != 0; });
        EXPECT_NEAR(first - impacts.begin(), 98, 2);
        // The size of the trigger is the speed after the bounce, 98 steps of 1 / 4800 halved, and
        // it lasts one sample.
        EXPECT_NEAR(*first, 0.5 * 98 / 4800, 3e-4);
        EXPECT_EQ(first[1], 0);
    }
}

TEST(ValueChecks, ClassifyReportAndReplace) {
    const Samples signal = {0, 1, NAN, NAN, -INFINITY, 1e-42f, -0.0f};
    EXPECT_THAT(processed("Sanitize", signal, {7})[0], ElementsAre(0, 1, 7, 7, 7, 7, 0));
    // Mode 1 reports each bad sample, mode 2 only a change of class, with the length of the run
    // that ended. The first count, 3, is one more than the samples fed before the NaN. The output
    // gives the class in all three modes.
    const std::pair<int, Lines> cases[] = {
        {0, {}},
        {1,
         {"NaN found in Synth 1000, ID: 5\n", "NaN found in Synth 1000, ID: 5\n",
          "Infinite number found in Synth 1000, ID: 5\n", "Denormal found in Synth 1000, ID: 5\n"}},
        {2,
         {"CheckBadValues: NaN found in Synth 1000, ID 5 (previous 3 values were normal)\n",
          "CheckBadValues: infinity found in Synth 1000, ID 5 (previous 2 values were NaN)\n",
          "CheckBadValues: denormal found in Synth 1000, ID 5 (previous 1 values were infinity)\n",
          "CheckBadValues: normal found in Synth 1000, ID 5 (previous 1 values were denormal)\n"}},
    };
    for (const auto& [mode, lines] : cases) {
        Def def;
        EngineRig rig;
        EXPECT_THAT(rig.play(def, def.ar("CheckBadValues", {def.audioFeed(signal), 5, mode}), 7),
                    ElementsAre(0, 0, 1, 1, 2, 3, 0));
        EXPECT_EQ(rig.takeLog(), lines);
    }
}

TEST(BrickWallLimiters, OnlyDelayAQuietSignalAndNeverPassTheirCeiling) {
    const Samples bursts = tabulate(3000, [](int i) {
        return std::sin(0.3 * i) * (i < 500 ? 0.4 : i % 311 < 4 ? 50 : i / 700.0);
    });
    for (const int blockSize : kBlockSizes) {
        for (const int lookAhead : {4, 48, 49, 50}) {
            const Samples out = processed("TBLimiter", bursts, {0.5, lookAhead / kSampleRate, 0.01}, blockSize)[0];
            // The first 500 samples stay within 0.4, under the ceiling of 0.5, so they may only be
            // delayed. Louder input arrives from sample 500 on.
            EXPECT_TRUE(follows({out.begin(), out.begin() + 500},
                                [&](int i) { return i < lookAhead ? 0 : bursts[i - lookAhead]; }));
            EXPECT_NEAR(peak(out), 0.5, 1e-5);
        }
    }
}

TEST(BrickWallLimiters, LinkBothChannelsAndLetGoAgain) {
    const Channels out =
        processed("TBLimiter2", tabulate(4000, [](int i) { return i == 100 ? 4 : 0; }), {0.5, 1, 0.001, 0.005}, 64, 3);
    // The look-ahead of 0.001 s is 48 samples, so the 4 from sample 100 comes out at 148, scaled
    // by 0.25. The second channel shares that gain, 0.5 * 0.25 = 0.125, and the third output is
    // the gain itself.
    EXPECT_NEAR(out[0][148], 1, 1e-6);
    EXPECT_NEAR(out[1][148], 0.125, 1e-6);
    EXPECT_TRUE(follows({out[1].begin() + 48, out[1].end()}, [&](int i) { return 0.5 * out[2][i + 48]; }));
    EXPECT_NEAR(out[2].back(), 1, 1e-3);
}

/// A table in which every recording is a sine of 441 Hz.
void installPiano(EngineRig& rig) {
    auto* table =
        static_cast<int16_t*>(engine::World_HostAlloc(rig.world(), engine::kPianoTableLength * sizeof(int16_t)));
    for (size_t i = 0; i < engine::kPianoTableLength; ++i)
        table[i] = static_cast<int16_t>(32767 * std::sin(2 * std::numbers::pi * i / 50));
    engine::World_SetPianoWavetable(rig.world(), {table, engine::kPianoTableLength});
}

Channels playPiano(EngineRig& rig, float hertz, const Samples& gate, float sustain = 0, float width = 0) {
    Def def;
    const Ports inputs = {hertz, def.controlFeed(gate), 100, 1, 0, 0.5, 0, 1, 0, 0.25, width, 0.5, 0, 0.5, sustain};
    return rig.playAll(def, def.ar("MdaPiano", inputs, 2), 9600);
}

TEST(Piano, TransposesItsRecordingAndIsDampedWhenTheGateCloses) {
    for (const int blockSize : kBlockSizes) {
        EngineRig rig({.blockSize = blockSize});
        // Without a table the unit must stay silent, so this check has to come before
        // installPiano.
        EXPECT_THAT(playPiano(rig, 440, {1}), Each(Each(0)));
        installPiano(rig);

        // A4 is two semitones above the root of its recording; its level falls by exp(-0.323) nepers a second.
        const double level = std::pow(0.78, 1.5) * 2 * 0.3 * 2 * std::exp(-0.1 * std::exp(-0.323));
        const Channels held = playPiano(rig, 440, {1});
        // The table holds 441 Hz, which two semitones raise to 495 Hz. The level is the one at 0.1
        // s, the middle of the 9600 samples.
        EXPECT_NEAR(amplitudeAt(held[0], 441 * std::exp2(2 / 12.0)), level, 0.01);
        EXPECT_EQ(held[0], held[1]);
        EXPECT_EQ(playPiano(rig, 440, {1, 0}, 1), held);
        // The last 200 samples start at 9400, or 0.196 s, where a falling level is highest; that
        // is the time in the expected fall.
        EXPECT_NEAR(std::log(peak(std::span(playPiano(rig, 440, {1, 0})[0]).last(200)) / level),
                    -0.196 * std::exp(3.173), 0.2);

        const Channels wide = playPiano(rig, 1760, {1}, 0, 0.3);
        EXPECT_GT(rms(wide[1]), 1.3 * rms(wide[0]));
        EXPECT_LT(peak(playPiano(rig, 3e38f, {1})[0]), 2);
    }
}

TEST(Demonstration, ThePlugInCommandRunsItsStagesOrFails) {
    EngineRig rig;
    rig.send("/cmd", "pluginCmdDemo", 7.0f, 9, "hello", buildOscMessage("/sync", 1));
    EXPECT_THAT(rig.takeReplies(), ElementsAre("/synced 1", "/done pluginCmdDemo"));
    const auto line = [](std::string stage) { return stage + " a 1.2  b 3.4  x 7  y 9  name hello\n"; };
    // The first line is matched by its prefix only. The closing line comes last, so the stages
    // have run by the time the command function reports its end.
    EXPECT_THAT(rig.takeLog(), ElementsAre(StartsWith("->cmdDemoFunc "), line("cmdStage2"), line("cmdStage3"),
                                           line("cmdStage4"), line("cmdCleanup"), "<-cmdDemoFunc\n"));
    rig.send("/cmd", "pluginCmdDemo", 7.0f, 9, "fail");
    EXPECT_THAT(rig.takeReplies(), IsEmpty());
    EXPECT_EQ(rig.takeLog().at(1), "cmdStage2 a 1.2  b 3.4  x 7  y 9  failed!\n");
}

TEST(Demonstration, TheUnitTakesAValueAndAnArray) {
    Def def;
    EngineRig rig;
    rig.start(def, {def.ar("UnitCmdDemo")});
    rig.send("/u_cmd", 1000, 0, "setValue", 0.5f);
    EXPECT_THAT(rig.run(64)[0], Each(0.5));
    rig.send("/u_cmd", 1000, 0, "testCommand", 0, 1.0f);
    rig.send("/u_cmd", 1000, 0, "testCommand", 8, -1.0f);
    // Neither a count of 0 nor a value of -1 brings a /done reply; both commands are sent before
    // this one check.
    EXPECT_THAT(rig.takeReplies(), IsEmpty());
    rig.send("/u_cmd", 1000, 0, "testCommand", 8, 1.0f);
    EXPECT_THAT(rig.takeReplies(), ElementsAre("/done testCommand"));

    // The synth outlives a command that frees it.
    rig.send("/u_cmd", 1000, 0, "testCommand", 8, 1.0f, buildOscMessage("/n_free", 1000));
    // /n_free arrives as the command's completion message, so it acts while the command is under
    // way. The last stage still frees its data, and then no graph is left.
    EXPECT_EQ(rig.takeLog().back(), "UnitCmdDemo_stage4 (NRT): free data\n");
    EXPECT_EQ(rig.world().mNumGraphs, 0u);
}

} // namespace
} // namespace zelkor::test
