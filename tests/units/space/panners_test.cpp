/*
 * Checks the panning, crossfading and rotating units by the gain they give each output. The tests
 * move from constant controls, where an output is a fixed multiple of its input, to controls that
 * change between blocks, where the gains ramp over one block, and then to NaN, infinite and huge
 * inputs. Feeds give a unit one value a block or a sample and hold the last one, so a feed of a
 * single value acts as a constant at that rate. Where rounding, the sign of zero or NaN matters,
 * the comparison is of the bits and not of the values.
 */
#include "support/engine_rig.h"
#include "support/kernels.h"

#include <gmock/gmock.h>

#include <array>
#include <bit>
#include <limits>

namespace zelkor::test {
namespace {

using testing::Each;

constexpr double kQuarterPi = std::numbers::pi / 4;
constexpr float kHalfPower = 0.70710677f;
const Samples kWave = tabulate(512, [](int i) { return std::cos(i * 0.3); });

// `frames` must not exceed the number of samples, as the index is not checked.
Samples times(const Samples& samples, double gain, int frames = 512) {
    return tabulate(frames, [&](int i) { return samples[i] * gain; });
}

TEST(Panners, GiveEachOutputItsShare) {
    // Each signal is a multiple of one wave, on a wire that an output may take over.
    const struct {
        // `shares` holds the gain expected at each output, and its size sets the number of
        // outputs. `LinPan2` at 0.5 with a level of 2 gives the right (0.5 + 1) / 2 * 2 = 1.5.
        // `Rotate2` wraps, so -2.25 acts as -0.25. `Pan4` scales a point outside its square back
        // to the edge: (-2, 4) becomes (-0.5, 1), an angle of pi / 8 between left and right.
        // `PanAz` at 0.5 with four outputs stands at 0.5 * 4 / 2 = 1, right on the second one.
        const char* unit;
        Samples signals, controls, shares;
    } cases[] = {
        {"Pan2", {1}, {0, 2}, {2 * kHalfPower, 2 * kHalfPower}},
        {"Pan2", {1}, {-7, 1}, {1, 0}},
        {"Pan2", {1}, {1e30f, 1}, {0, 1}},
        {"LinPan2", {1}, {0.5, 2}, {0.5, 1.5}},
        {"Balance2", {1, 3}, {0, 1}, {kHalfPower, 3 * kHalfPower}},
        {"XFade2", {1, 3}, {-1, 2}, {2}},
        {"XFade2", {1, 3}, {0, 1}, {4 * kHalfPower}},
        {"LinXFade2", {1, 3}, {0}, {2}},
        {"LinXFade2", {1, 3}, {3}, {3}},
        {"Rotate2", {1, 3}, {0.5}, {3, -1}},
        {"Rotate2", {1, 3}, {-2.25}, {-2 * kHalfPower, 4 * kHalfPower}},
        {"Pan4", {1}, {0, 0, 2}, {1, 1, 1, 1}},
        {"Pan4", {1}, {2, 0, 1}, {0, kHalfPower, 0, kHalfPower}},
        {"Pan4", {1}, {0, -2, 1}, {0, 0, kHalfPower, kHalfPower}},
        {"Pan4", {1}, {-2, 4, 1}, {0.9238795, 0.3826834, 0, 0}},
        {"Pan4", {1}, {-3, -3, 1}, {0, 0, 1, 0}},
        {"Pan4", {1}, {2, 2, 1}, {0, 1, 0, 0}},
        {"PanB", {1}, {0, 1, 2}, {2 * kHalfPower, 0, 0, 2}},
        {"PanB", {1}, {0.25, -0.5, 1}, {kHalfPower, 0.5, -0.5, -kHalfPower}},
        {"PanB2", {1}, {0.5, 1}, {kHalfPower, 0, -1}},
        {"BiPanB2", {3, 1}, {-0.25, 1}, {4 * kHalfPower, 2 * kHalfPower, 2 * kHalfPower}},
        {"DecodeB2", {kHalfPower, 1, 3}, {0}, {1, -1, 0, 2}},
        {"DecodeB2", {0, 1, 0}, {0.5}, {kHalfPower / 2, kHalfPower / 2, -kHalfPower / 2, -kHalfPower / 2}},
        {"PanAz", {1}, {0.5, 2, 2, 0}, {0, 2, 0, 0}},
        {"PanAz", {1}, {-0.25, 1, -2, 0}, {kHalfPower, 0, 0, kHalfPower}},
        {"PanAz", {1}, {0, 1, 2, 0.5}, {kHalfPower, kHalfPower, 0, 0}},
        {"PanAz", {1}, {0, 1, 4, 0}, {1, kHalfPower, 0, kHalfPower}},
        {"PanAz", {1}, {0, 1, 0, 0}, {0, 0, 0, 0}},
    };
    for (const int blockSize : kBlockSizes) {
        EngineRig rig({.blockSize = blockSize});
        // The same shares must come out whether the controls are constants, control signals or
        // audio signals.
        for (const CalcRate rate : {CalcRate::scalar, CalcRate::control, CalcRate::audio}) {
            for (const auto& [unit, signals, controls, shares] : cases) {
                SCOPED_TRACE(testing::Message() << unit << testing::PrintToString(controls));
                Def def;
                Ports inputs;
                for (const float signal : signals)
                    inputs.push_back(def.audioFeed(times(kWave, signal)));
                for (const float control : controls)
                    inputs.push_back(rate == CalcRate::scalar ? Port(control) : def.feed(rate, {control}));
                const Channels heard = rig.playAll(def, def.ar(unit, inputs, static_cast<int>(shares.size())), 150);
                for (size_t output = 0; output < shares.size(); ++output)
                    EXPECT_TRUE(near(heard[output], times(kWave, shares[output], 150), 2e-6)) << output;
            }
        }
    }
}

TEST(Panners, FollowAnAudioRatePositionAtEqualPowerWhileTheLevelRamps) {
    Def def;
    // With equal power the two gains are the level times the cosine and sine of one angle. So
    // `hypot` gives back the level and `atan2` the position, each free of the other. The level
    // holds 1 for a block of 64 and ramps to 3 over the next: at sample 96 it is 96 / 32 - 1 = 2.
    const Port pan = def.ar("Pan2", {1, def.audioFeed(kWave), def.controlFeed({1, 3})}, 2);
    const Port ring = def.ar("PanAz", {1, def.audioFeed(kWave), 1, 2, 0}, 3);
    EngineRig rig;
    rig.start(def, {pan[0], pan[1], ring[0], ring[1], ring[2]});
    const Channels heard = rig.run(192);
    for (int i = 0; i < 192; ++i) {
        EXPECT_NEAR(std::hypot(heard[0][i], heard[1][i]), std::clamp(i / 32.0 - 1, 1.0, 3.0), 1e-5);
        EXPECT_NEAR(std::atan2(heard[1][i], heard[0][i]), (kWave[i] + 1) * kQuarterPi, 4e-4);
        EXPECT_NEAR(std::hypot(heard[2][i], heard[3][i], heard[4][i]), 1, 1e-3);
    }
}

TEST(Panners, RampToANewPositionOverOneBlock) {
    // Marks the input that is replaced by the moving control. No other input may have this value,
    // since the first match is taken.
    constexpr int kMoving = 99;
    const struct {
        const char* unit;
        Ports inputs;
        Samples positions;
        int outputs, rising;
    } cases[] = {
        {"Pan2", {1, kMoving, 1}, {-1, 1}, 2, 1},         {"LinPan2", {1, kMoving, 1}, {-1, 1}, 2, 1},
        {"LinXFade2", {0, 1, kMoving}, {-1, 5}, 1, 0},    {"Rotate2", {0, 1, kMoving}, {0, 0.5}, 2, 0},
        {"Pan4", {1, 1, kMoving, 1}, {-1, 1}, 4, 1},      {"PanB", {1, 0, kMoving, 1}, {0, 1}, 4, 3},
        {"PanAz", {1, kMoving, 1, 2, 0}, {0, 0.5}, 4, 1},
    };
    for (const int blockSize : kBlockSizes) {
        EngineRig rig({.blockSize = blockSize});
        for (auto [unit, inputs, positions, outputs, rising] : cases) {
            Def def;
            *std::ranges::find(inputs, kMoving, &Port::constant) = def.controlFeed(positions);
            // The first block holds the old gain, the second ramps and the third holds the new
            // one; in blocks of 64, sample 96 gives 0.5. The gain moves in a straight line, not
            // along the pan curve, which would give `Pan2` about 0.71 halfway.
            const auto ramp = [=](int i) { return std::clamp(1.0 * i / blockSize - 1, 0.0, 1.0); };
            EXPECT_TRUE(follows(rig.play(def, def.ar(unit, inputs, outputs)[rising], 200), ramp, 2e-6)) << unit;
        }
    }
}

TEST(Panners, RampTheirGainsWithTheBitsOfARunningSum) {
    // Controls that change from block to block or hold, so that the gains cross powers of two or stay between two, go
    // to 0, hold at +0 or -0 and move by a rounding. Each output is a signal of 1 times a gain, so it is the gain. The
    // gains a block ramps to are those of a unit whose controls are those constants.
    const std::vector<Samples> stereo = {
        {0, 1},          {0.3f, 1},           {0.3f, 1.5f}, {0.3f, 1.5f}, {0.3000001f, 1.5f}, {-1, 1},
        {1, 1},          {1, 1.5f},           {1, 2},       {-1, -1},     {-1, -1.5f},        {0.6f, 3},
        {-0.5f, 0.001f}, {-0.5f, 0.0010001f}, {0.2f, 7},    {0.21f, 7}};
    const struct {
        const char* unit;
        Samples signals;
        std::vector<Samples> controls; ///< For each block.
        int gains;
        bool keepsWhereTheRampGot; ///< Rather than the gains it ramped to.
    } cases[] = {
        {"Pan2", {1}, stereo, 2, false},
        {"LinPan2", {1}, stereo, 2, false},
        {"Balance2", {1, 1}, stereo, 2, false},
        {"LinXFade2", {0, 1}, {{-1}, {-0.3f}, {0.25f}, {0.25f}, {0.2500001f}, {1}, {3}, {-0.7f}, {-0.69f}}, 1, true},
        {"Pan4", {1}, {{0, 0, 1}, {0.3f, -0.2f, 1}, {0.3f, -0.2f, 1}, {0.3f, 0.9f, 2}, {-2, 0.5f, 2}}, 4, true},
        // Its outputs of a gain of 0 are +0 whatever the signal, so it plays no gain of -0 here.
        {"PanAz",
         {1},
         {{0, 1, 2, 0},
          {0.3f, 1, 2, 0},
          {0.3f, 1.5f, 2, 0},
          {0.3f, 1.5f, 2, 0},
          {0.3000001f, 1.5f, 2, 0},
          {1, 1, 2, 0},
          {-0.5f, 1, 3, 0.5f},
          {-0.5f, 1.5f, 3, 0.5f},
          {-0.7f, 1.5f, 3, 0.5f},
          {0.1f, 0.001f, 2, 0},
          {0.1f, 0.0010001f, 2, 0}},
         4,
         false},
    };
    for (const int blockSize : kBlockSizes) {
        EngineRig rig({.blockSize = blockSize});
        for (const auto& [unit, signals, controls, gains, keepsWhereTheRampGot] : cases) {
            // Builds the same unit for constant and for moving controls; `control` supplies the
            // port for control `k`. Every row of `controls` needs as many values as the first.
            const auto unitOf = [&](Def& def, const std::function<Port(size_t)>& control) {
                Ports inputs;
                for (const float signal : signals)
                    inputs.push_back(def.audioFeed({signal}));
                for (size_t k = 0; k < controls[0].size(); ++k)
                    inputs.push_back(control(k));
                return def.ar(unit, inputs, gains);
            };
            // A new synth with constant controls has nothing to ramp from, so its first sample is
            // already the gain.
            const auto gainsOf = [&](const Samples& held) {
                Def def;
                const Channels heard = rig.playAll(def, unitOf(def, [&](size_t k) { return Port(held[k]); }), 1);
                return tabulate(gains, [&](int gain) { return heard[gain][0]; });
            };
            Def def;
            const auto moving = [&](size_t k) {
                // Turns the table around: the rows are blocks, but a feed needs one control's
                // values over all blocks.
                return def.controlFeed(
                    tabulate(static_cast<int>(controls.size()), [&](int b) { return controls[b][k]; }));
            };
            const int frames = static_cast<int>(controls.size()) * blockSize;
            const Channels heard = rig.playAll(def, unitOf(def, moving), frames);

            Samples stored = gainsOf(controls[0]);
            for (size_t block = 0; block < controls.size(); ++block) {
                // A change in any one control starts a ramp for all the gains. The first block has
                // nothing before it and plays its gains as they are.
                const bool changed = block > 0 && controls[block] != controls[block - 1];
                const Samples target = changed ? gainsOf(controls[block]) : stored;
                for (int gain = 0; gain < gains; ++gain) {
                    float sum = stored[gain];
                    // The steps of rounding are part of the expected result: the difference is
                    // taken in float, multiplied in double and rounded to float once. Another
                    // order could change the last bit of the slope, and the sum would carry that
                    // through the block.
                    const auto slope = static_cast<float>((target[gain] - sum) * (1.0 / blockSize));
                    for (int i = 0; i < blockSize; ++i, sum += slope) {
                        const float out = heard[gain][block * blockSize + i];
                        // The first sample of a ramp is still the old gain, so in blocks of 1 a
                        // new gain is heard one block late. Comparing bits also tells +0 from -0.
                        ASSERT_EQ(std::bit_cast<uint32_t>(out), std::bit_cast<uint32_t>(changed ? sum : stored[gain]))
                            << unit << " in blocks of " << blockSize << ", gain " << gain << " at " << i << " of block "
                            << block;
                    }
                    // Adding a rounded slope `blockSize` times can miss the target by a little. A
                    // unit with the flag set starts its next ramp from where the sum got and also
                    // holds that value; the others jump to the exact target.
                    stored[gain] = changed && keepsWhereTheRampGot ? sum : target[gain];
                }
            }
        }
    }
}

TEST(Panners, RecoverFromALevelThatWasNaN) {
    Def def;
    const Port level = def.controlFeed({1, NAN, 2});
    EngineRig rig;
    // The level is 1, NaN and 2 in the first three blocks. The third may still ramp from a gain of
    // NaN, so only the fourth is checked. The position of -1 puts all of `Pan2` on its first
    // output, and an azimuth of 0 does the same for the second output of `PanB2`, so both should
    // give the level itself.
    rig.start(def, {def.ar("Pan2", {1, def.audioFeed({-1}), level}, 2), def.ar("PanB2", {1, 0, level}, 3)[1]});
    rig.run(192);
    EXPECT_THAT(rig.run(64), Each(Each(2)));
}

TEST(Panners, Pan2ThatComputesAProductAsItReadsGivesTheBitsOfTheProduct) {
    // A product of a wild signal and a line between finite ends, a sine or a constant, which `Pan2` computes as it
    // reads its signal where nothing else reads the product, against the same product run, which a second reader
    // keeps. The position and the level move from block to block or hold, at NaN as well, or the position is a
    // product at audio rate.
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // Two NaNs that differ in sign and payload, so that the bits show which one came through an
    // operation.
    const float nan = std::bit_cast<float>(0x7fc00003u), negativeNaN = std::bit_cast<float>(0xffc54321u);
    const std::array wild{0.5f, nan, kInf, -2.0f, negativeNaN, -kInf, 0.0f, -0.0f, 3e38f, 1e-30f, -0.25f};
    constexpr int kBlocks = 12;
    // Needed because NaN compares unequal to itself, which would make equal outputs look
    // different.
    const auto bitsOf = [](const Channels& channels) {
        std::vector<uint32_t> words;
        for (const Samples& channel : channels)
            for (const float sample : channel)
                words.push_back(std::bit_cast<uint32_t>(sample));
        return words;
    };
    enum class Factor { line, wideLine, sine, constant, lineToInfinity };
    inBothKernels([&](bool wide) {
        for (const int blockSize : {64, 1}) {
            const int frames = blockSize * kBlocks;
            // Steps of 7 through 11 values reach each of them, and `i / 5` shifts the order so
            // that it does not simply repeat every 11 samples.
            const Samples signal = tabulate(frames, [&](int i) { return wild[(i * 7 + i / 5) % wild.size()]; });
            // From block 9 on, an infinite level at the left gives the right a gain of NaN, which holds.
            const Samples positions = tabulate(kBlocks, [&](int block) {
                // Blocks 3 and 7 move to 0.75 and 1.75, the second beyond the right end, and the
                // blocks after them move back. Blocks 1, 2 and 5 hold both position and level.
                return block >= 9 ? -1 : block % 4 == 3 ? 0.25f * block : 0;
            });
            const Samples levels = tabulate(kBlocks, [&](int block) {
                // The level is 1 up to block 5, NaN in block 6, 2 in blocks 7 and 8, and infinite
                // from there.
                return block == 6 ? nan : block >= 9 ? kInf : 1 + (block > 6);
            });
            for (const Factor factor :
                 {Factor::line, Factor::wideLine, Factor::sine, Factor::constant, Factor::lineToInfinity}) {
                for (const bool audioPosition : {false, true}) {
                    SCOPED_TRACE(testing::Message() << static_cast<int>(factor) << ", blocks of " << blockSize
                                                    << (audioPosition ? ", the position at audio rate" : "")
                                                    << (wide ? ", wide" : ", plain"));
                    std::vector<uint32_t> heard[2];
                    for (const bool runs : {false, true}) {
                        Def def;
                        // The first line crosses 0 and ends at sample 100, inside the second block
                        // of 64. The ends of the wide line are finite, but their difference of
                        // 6e38 is beyond the range of float. The sine takes the wild signal as its
                        // frequency, and the last line has an end that is not finite.
                        const Port by = factor == Factor::line       ? def.ar("Line", {1, -0.5, 100.0 / kSampleRate, 0})
                                        : factor == Factor::wideLine ? def.ar("Line", {-3e38, 3e38, 0.001, 0})
                                        : factor == Factor::sine     ? def.ar("SinOsc", {def.audioFeed(signal), 0})
                                        : factor == Factor::constant ? Port(0.75)
                                                                     : def.ar("Line", {1, kInf, 0.001, 0});
                        const Port product = def.ar("BinaryOpUGen", {def.audioFeed(signal), by}, 1, 2);
                        // A position at audio rate is a product too, which `Pan2` does not take as a factor.
                        const Port position =
                            audioPosition
                                ? def.ar("BinaryOpUGen",
                                         {def.audioFeed(tabulate(frames, [&](int i) { return wild[i % wild.size()]; })),
                                          def.ar("Line", {0.1, 0.3, 0.001, 0})},
                                         1, 2)
                                : def.controlFeed(positions);
                        const Port panned = def.ar("Pan2", {product, position, def.controlFeed(levels)}, 2);
                        // This output is here only to read the product a second time, which makes
                        // it run as a unit of its own. `heard[0]` is the synth without it and
                        // `heard[1]` the one with it.
                        if (runs)
                            def.out(4, {product, position});
                        EngineRig rig({.blockSize = blockSize});
                        heard[runs] = bitsOf(rig.playAll(def, panned, frames));
                    }
                    EXPECT_EQ(heard[0], heard[1]);
                }
            }
        }
    });
}

TEST(PanAz, StartsSilentAndStaysWithinItsLevelAtAnyPosition) {
    Def def;
    // The position changes sign at each sample and grows to about 1e34 or 1e35, still finite in
    // float. At that size neighbouring floats lie far more than a whole turn apart, so the wrapped
    // position can land anywhere.
    const Port wild = def.audioFeed(tabulate(512, [](int i) { return std::pow(-1.17, i); }));
    EngineRig rig;
    rig.start(def, {def.ar("PanAz", {1, 0, 1, 2, 0}, 4), def.ar("PanAz", {1, wild, 1, 1.7, 0}, 5)});
    const Channels heard = rig.run(512);
    // The unit's initial sample is 0, although the first sample it plays is already 1.
    EXPECT_EQ(rig.firstSamples()[0], 0);
    EXPECT_THAT(heard[0], Each(1));
    // NaN fails both comparisons, so these bounds also rule it out.
    EXPECT_THAT(heard[1], Each(testing::AllOf(testing::Ge(0), testing::Le(1))));
}

} // namespace
} // namespace zelkor::test
