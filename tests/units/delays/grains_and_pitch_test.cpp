/*
 * Plays two granular units and a pitch tracker on a rig and compares what comes out with a model
 * worked out sample by sample, or with the frequency that went in. Tests fill the buffers, build a
 * Def that wires signals into the unit, then play it; a second run carries on where the first
 * stopped. The grain tests use DirtyRig, where lengths in ticks are whole samples, while the pitch
 * tests use EngineRig and count on 48000 samples a second.
 */
#include "fixtures.h"

#include <numeric>

namespace zelkor::test {
namespace {

/// The window of a grain of TGrains, `age` samples after its start.
double hann(int age, int length) {
    // The + 1 puts the window's zero on its last sample, not its first: a length of 4 gives 0.5,
    // 1, 0.5 and 0. Ages outside the grain give 0, so models can add grains freely.
    return age < 0 || age >= length ? 0 : std::pow(std::sin(std::numbers::pi * (age + 1) / length), 2);
}

TEST(TGrains, PlaysAWindowedStretchRoundItsCentreFromTheTriggersSample) {
    const Samples data = jagged(300);
    // Frames wrap because a grain centred on 0 starts before the buffer: its first position is 1.5
    // * -50 = -75, which is frame 225.
    const auto at = [&](int frame) { return data[(frame + 300) % 300]; };
    const std::function<double(double)> readers[] = {
        [&](double x) { return at(static_cast<int>(std::floor(x))); },
        [&](double x) {
            return std::midpoint(at(static_cast<int>(std::floor(x))), at(static_cast<int>(std::ceil(x))));
        },
        [&](double x) { return spline(x, at); },
    };
    for (const int blockSize : kBlockSizes) {
        DirtyRig rig(blockSize);
        rig.fillBuffer(1, data);
        for (const int kind : {0, 1, 2}) {
            Def def;
            // The input rises at 10 and at 50, then stays high, which must not start more grains.
            // Each rise draws one centre from the demand feed, first 0, then frame 100.
            const Port trigger = def.audioFeed(tabulate(200, [](int i) { return i == 10 || i >= 50; }));
            const Port centre = def.demandFeed({0, 100 * kTick});
            const Port grains = def.ar("TGrains", {trigger, 1, 1.5, centre, 100 * kTick, 0, 0.5, 2 * kind});
            const auto grain = [&](int age, int middle) {
                return 0.5 * hann(age, 100) * readers[kind](middle + 1.5 * (age - 50));
            };
            EXPECT_TRUE(follows(
                rig.play(def, grains, 200), [&](int i) { return grain(i - 10, 0) + grain(i - 50, 100); }, 1e-6));
        }
    }
}

TEST(TGrains, PansBetweenNeighboursAmongTheFirstSixteenOutputs) {
    // With 2 outputs the pan stops at -1 and 1, and 0.5 gives (0.5 + 1) / 2 = 0.75. More outputs
    // form a ring of at most 16, with the place at pan * outputs / 2 + 0.5: for 20 and -0.125 that
    // is -0.125 * 8 + 0.5 = -0.5, halfway from channel 15 to 0.
    const struct {
        int outputs;
        float pan;
        int one, other;
        double angle;
    } cases[] = {{2, -3, 0, 1, 0},    {2, 0.5, 0, 1, 0.75},    {4, 0, 0, 1, 0.5},
                 {4, 1.5, 3, 0, 0.5}, {4, -0.125, 0, 1, 0.25}, {20, -0.125, 15, 0, 0.5}};
    DirtyRig rig;
    rig.fillBuffer(1, Samples(8, 1));
    for (const auto& [outputs, pan, one, other, angle] : cases) {
        Def def;
        const Channels heard = rig.playAll(def, def.ar("TGrains", {1, 1, 1, 0, 0, pan, 1}, outputs), 8);
        for (int channel = 0; channel < outputs; ++channel) {
            const double radians = angle * std::numbers::pi / 2;
            const double gain = channel == one ? std::cos(radians) : channel == other ? std::sin(radians) : 0;
            EXPECT_TRUE(near(heard[channel], tabulate(8, [=](int i) { return gain * hann(i, 4); }), 1e-6)) << pan;
        }
    }
}

TEST(TGrains, HoldsATriggerUntilItHasABufferAndSounds63Grains) {
    DirtyRig rig;
    rig.fillBuffer(1, Samples(8, 1), 2);
    rig.fillBuffer(2, Samples(8, 1));
    Def def;
    const Port triggers = def.audioFeed(tabulate(256, [](int i) { return i % 2 == 0; }));
    rig.start(def, {def.ar("TGrains", {1, def.controlFeed({1, 2}), 1, 0, 100 * kTick, 0, 1}),
                    def.ar("TGrains", {triggers, 2, 1, 0, 1000 * kTick, 0, 1})});
    const Channels heard = rig.run(512);
    // A trigger comes every 2 samples and grains outlast the run, so no place comes free: the 63
    // begun at 0 to 124 sound, and later triggers add nothing.
    const auto crowd = [](int i) {
        double sum = 0;
        for (int grain = 0; grain < 63; ++grain)
            sum += hann(i - 2 * grain, 1000);
        return sum;
    };
    EXPECT_TRUE(near(heard[0], tabulate(512, [](int i) { return hann(i - 64, 100); }), 1e-6));
    EXPECT_TRUE(follows(heard[1], crowd, 1e-4));
}

TEST(GrainTap, SumsParabolicGrainsThatReadBehindTheWriter) {
    const struct {
        int length, overlap;
        float ratio;
    } cases[] = {{128, 2, 1}, {100, 4, 0.5}, {100, 1, 2}, {4, 1, 1}, {64, 64, 1}};
    for (const int blockSize : kBlockSizes) {
        for (const auto& [length, overlap, ratio] : cases) {
            SCOPED_TRACE(testing::Message() << length << " x" << overlap << " in blocks of " << blockSize);
            DirtyRig rig(blockSize);
            // The line holds its own positions, counted from minus half its length.
            rig.fillBuffer(1, tabulate(1024, [](int i) { return (i < 512 ? i : i - 1024) / 512.0; }));
            Def def;
            const Port grains = def.ar("GrainTap", {1, length * kTick, ratio, 0, 0, overlap});
            const auto model = [&](int i) {
                double sum = 0;
                // Of grains that start at every sample, those beyond 32 are left out; the model stops before them.
                for (int start = 0; start <= i; start += length / overlap) {
                    // A grain due on a block's boundary counts as the end of the block before: in
                    // blocks of 64, a start of 64 gives 64 and one of 65 gives 1.
                    const int offset = start == 0 ? 0 : (start - 1) % blockSize + 1;
                    const double age = i - start;
                    // A ratio above 1 gains on the writer, so the grain begins further back by all
                    // it will gain: 100 samples at ratio 2 and length 100, used up at its last
                    // sample.
                    const double delay = blockSize + offset + 2 + std::max(ratio - 1, 0.0f) * length;
                    const double position = i + 1 - (delay + (1 - ratio) * (age + 1));
                    sum += age < length ? position / 512 * 4 * age / length * (1 - age / length) : 0;
                }
                return sum;
            };
            // At i = 32 the model already has 33 grains, but the newest has age 0 and so no
            // weight.
            EXPECT_TRUE(follows(rig.play(def, grains, overlap > 32 ? 33 : 400), model, 1e-4));
        }
    }
}

TEST(GrainTap, IsSilentUnlessItsBufferKeepsASizeThatIsAPowerOfTwo) {
    DirtyRig rig;
    rig.fillBuffer(1, Samples(1000, 1));
    rig.fillBuffer(2, Samples(1024, 1));
    Def def;
    rig.start(def, {def.ar("GrainTap", {1, 0.01, 1, 0, 0, 2}), def.ar("GrainTap", {2, 0.01, 1, 0.5, 0.01, 2})});
    EXPECT_THAT(rig.takeLog(), ElementsAre("GrainTap buffer size not a power of two.\n"));
    EXPECT_THAT(rig.run(64), ElementsAre(Each(0), testing::Contains(testing::Gt(0))));
    rig.fillBuffer(2, Samples(512, 1));
    EXPECT_THAT(rig.run(64), Each(Each(0)));
}

/// A fundamental that is weaker than its octave.
Samples note(double hertz, int count) {
    return tabulate(count, [=](int i) {
        return 0.4 * std::sin(kRadiansPerHz * hertz * i) + 0.5 * std::sin(kRadiansPerHz * 2 * hertz * i);
    });
}

Port addPitch(Def& def, Port in, int median = 1, int downsample = 1, bool clarity = false) {
    return def.kr("Pitch", {in, 123, 60, 4000, 100, 16, median, 0.01, 0.5, downsample, clarity}, 2);
}

TEST(Pitch, FindsTheFundamentalAndKeepsItThroughSilence) {
    for (const int blockSize : kBlockSizes) {
        for (const auto& [hertz, downsample] : {std::pair{82.4, 1}, {440, 1}, {1318.5, 1}, {220, 3}}) {
            Samples in = note(hertz, 9600);
            in.push_back(0);
            EngineRig rig({.blockSize = blockSize});
            rig.fillBuffer(1, in);
            Def def;
            const Port pitch = addPitch(def, def.ar("PlayBuf", {1, 1}), 1, downsample);
            rig.start(def, {pitch[0], pitch[1]});
            const Channels sounding = rig.run(9000);
            EXPECT_THAT((Samples{sounding[0].front(), sounding[1].front(), sounding[1].back()}),
                        ElementsAre(123, 0, 1));
            EXPECT_NEAR(sounding[0].back(), hertz, hertz * 0.003);
            // The note ends 600 samples into this run. The flag then falls to 0 while the
            // frequency keeps its last estimate.
            const Channels silent = rig.run(9000);
            EXPECT_NEAR(silent[0].back(), hertz, hertz * 0.05);
            EXPECT_EQ(silent[1].back(), 0);
        }
    }
}

TEST(Pitch, TakesAMedianGivesItsClarityAndFollowsAControlSignal) {
    Def def;
    const Port tone = def.ar("PlayBuf", {1, 1});
    const Port slow = def.controlFeed(tabulate(750, [](int i) { return std::sin(kRadiansPerHz * 64 * 20 * i); }));
    EngineRig rig;
    rig.fillBuffer(1, note(300, 48000));
    rig.start(def, {addPitch(def, tone, 5), addPitch(def, tone, 1, 1, true)[1],
                    def.kr("Pitch", {slow, 0, 10, 100, 10, 16, 1, 0.01, 0.5}, 2)});
    const Channels heard = rig.run(48000);
    // The first analysis comes after two of the longest period, and the third tips the median.
    const size_t third = (1600 + 2 * 480 - 1) / 64;
    // The median of 5 starts out full of 123, so two results near 300 cannot move it. The third
    // needs 1600 + 960 samples, the last of them in block 2559 / 64 = 39, and block 38 must still
    // give 123.
    EXPECT_EQ(heard[0][third - 1], 123);
    EXPECT_NEAR(heard[0][third], 300, 1);
    EXPECT_NEAR(heard[1].back(), 1, 0.01);
    EXPECT_NEAR(heard[2].back(), 20, 0.1);
}

TEST(Pitch, GivesUpAnAnalysisThatWouldHoldUpTheAudio) {
    // The period is found at lag 2400, which takes over 1.2e7 products above 10 Hz and 2.3e8 above 0.5 Hz.
    Def def;
    const Port tone = def.ar("SinOsc", {20});
    const auto pitchAbove = [&](float hertz) { return def.kr("Pitch", {tone, 5, hertz, 100, 0, 65536, 1, 0, 0.5}, 2); };
    EngineRig rig;
    rig.start(def, {pitchAbove(0.5f), pitchAbove(10)});
    // Two periods of 0.5 Hz are 192000 samples, so the run ends one block after the first analysis
    // is due. The 5 expected below is the initial frequency, left unchanged.
    const Channels heard = rig.run(4 * 48000 + 64);
    EXPECT_EQ(heard[0].back(), 5);
    EXPECT_NEAR(heard[1].back(), 20, 0.1);
}

} // namespace
} // namespace zelkor::test
