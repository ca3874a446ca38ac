// The generators that fill tables, and the units that look things up.
#include "engine/world.h"
#include "support/engine_rig.h"

#include <gmock/gmock.h>

namespace zelkor::test {
namespace {

using std::numbers::pi;
using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;

// Bits of the flags argument, combined with |. A message without kClear adds its terms to what the
// buffer already holds.
constexpr int kNormalize = 1, kWavetable = 2, kClear = 4;

// The argument lists pin down how terms are read: "sine1" takes one amplitude per harmonic,
// "sine2" frequency and amplitude pairs, so the lone 7 is ignored, and "sine3" triples whose
// missing last phase counts as 0. "cheby" is shifted to be 0 at its middle: 0.5 * (2u² - 1) is
// expected as u², without the -0.5.
TEST(Generators, AddTheirTermsInEitherLayout) {
    const auto turn = [](double cycles) { return std::sin(2 * pi * cycles); };
    const struct {
        std::function<void(EngineRig&, int)> generate;
        std::function<double(double)> value; ///< Over the table, from 0 to 1.
    } cases[] = {
        {[](EngineRig& rig, int flags) { rig.send("/b_gen", 0, "sine1", flags, 0.5f, 0.0f, 2); },
         [=](double x) { return 0.5 * turn(x) + 2 * turn(3 * x); }},
        {[](EngineRig& rig, int flags) { rig.send("/b_gen", 0, "sine2", flags, 1.25f, 0.5f, 7.0f); },
         [=](double x) { return 0.5 * turn(1.25 * x); }},
        {[](EngineRig& rig, int flags) { rig.send("/b_gen", 0, "sine3", flags, 2.0f, 0.5f, 1.0f, 3.0f, 1.0f); },
         [=](double x) { return 0.5 * std::sin(4 * pi * x + 1) + turn(3 * x); }},
        {[](EngineRig& rig, int flags) { rig.send("/b_gen", 0, "cheby", flags, 1.0f, 0.5f); },
         [](double x) { return (2 * x - 1) + std::pow(2 * x - 1, 2); }},
    };
    // With 100 points, the steps of "cheby" add up to a little more than 1.
    for (const auto& [generate, value] : cases) {
        EngineRig rig;
        // Starting from ones shows whether a generator adds or overwrites.
        rig.fillBuffer(0, Samples(200, 1));
        generate(rig, 0);
        EXPECT_TRUE(follows(
            rig.buffer(0), [&](int i) { return 1 + value(i / 200.0); }, 1e-6));

        generate(rig, kClear | kWavetable);
        // Each pair stores a line from point a to the next point b as 2a - b and b - a, so even +
        // odd gives a and even + 2 * odd gives b. The last pair runs on to value(1) rather than
        // back to the first point, which matters for curves that don't close, such as 1.25 cycles.
        const auto layout = [&](int i) {
            const double a = value(i / 2 / 100.0), b = value((i / 2 + 1) / 100.0);
            return i % 2 ? b - a : 2 * a - b;
        };
        EXPECT_TRUE(follows(rig.buffer(0), layout, 1e-6));

        generate(rig, kClear | kWavetable | kNormalize);
        // The divisor is the peak of the 100 points, not of the stored cells, and leaves out x =
        // 1. For "cheby" that makes it about 1.94, not 2.
        const double highest = peak(tabulate(100, [&](int i) { return value(i / 100.0); }));
        EXPECT_TRUE(follows(
            rig.buffer(0), [&](int i) { return layout(i) / highest; }, 1e-6));
    }
}

TEST(Generators, NormalizeCopyAndMark) {
    const auto after = [](const Samples& before, int channels, const auto&... arguments) {
        EngineRig rig;
        rig.fillBuffer(0, before, channels);
        rig.fillBuffer(1, {10, 11, 20, 21, 30, 31}, 2);
        rig.send("/b_gen", 0, arguments...);
        return rig.buffer(0);
    };
    // NaN has no part in finding the peak of 4 and stays where it is.
    EXPECT_TRUE(near(after({1, -4, NAN, 2}, 2, "normalize"), {0.25, -1, NAN, 0.5}));
    EXPECT_THAT(after({0, 0}, 1, "normalize", 3.0f), Each(0));
    // The peak is taken over pair sums, 8 - 7 = 1 and 3 - 7 = -4, so the factor is 2 / 4. The
    // unpaired 20 doesn't count towards the peak but is still scaled.
    EXPECT_THAT(after({8, -7, 3, -7, 20}, 1, "wnormalize", 2.0f), ElementsAre(4, -3.5, 1.5, -3.5, 10));
    // Positions count frames. A negative source start becomes 0, and a count of -1 copies as much
    // as fits.
    EXPECT_THAT(after(Samples(6), 2, "copy", 1, 1, -5, -1), ElementsAre(0, 0, 10, 11, 20, 21));
    // A source start beyond the end becomes the last frame, so only one of the two frames asked
    // for is there to copy.
    EXPECT_THAT(after(Samples(6), 2, "copy", 0, 1, 99, 2), ElementsAre(30, 31, 0, 0, 0, 0));
    // Source and destination overlap here; a plain forward loop would smear the first sample into
    // 1, 1, 1, 1, 5.
    EXPECT_THAT(after({1, 2, 3, 4, 5}, 1, "copy", 1, 0, 0, 3), ElementsAre(1, 1, 2, 3, 5));
    // Adds 1 at sample indices with no digit 1 in base 3: 0, 2, 6 and 8. Channels make no
    // difference.
    EXPECT_THAT(after(Samples(9, 1), 3, "cantorFill"), ElementsAre(2, 1, 2, 1, 1, 1, 2, 1, 2));
}

TEST(Generators, FailAndLeaveTheBufferWhenTheyCannotWork) {
    EngineRig rig;
    rig.fillBuffer(0, {1, 2, 3, 4});
    rig.fillBuffer(1, Samples(4, 9), 2);
    rig.takeReplies();
    // Buffer 1 has two channels, buffer 2 was never filled, and the first copy goes from one
    // channel to two. The nines must survive even with kClear, so the checks have to come before
    // any clearing.
    rig.send("/b_gen", 1, "sine1", kClear, 1.0f);
    rig.send("/b_gen", 2, "cheby", kClear, 1.0f);
    rig.send("/b_gen", 1, "copy", 0, 0, 0, -1);
    rig.send("/b_gen", 1, "copy", 0, -1, 0, -1);
    EXPECT_THAT(rig.takeReplies(), ElementsAre(HasSubstr("failed"), HasSubstr("failed"), HasSubstr("failed"),
                                               HasSubstr("index out of range")));
    EXPECT_THAT(rig.buffer(1), Each(9));
}

TEST(Indexers, LookUpEachSampleOrEachBlock) {
    const Samples tens = {0, 10, 20, 30};
    // Lines from 0 to 1 and from 1 to 5.
    const Samples bent = {-1, 1, -3, 4};
    // Inputs cover clamping, folding, wrapping and NaN. For -0.25, "IndexL" clamps the position to
    // 0 but keeps the fraction 0.75, giving 7.5. For -8, "DegreeToKey" lands two octaves down on
    // its last degree: 11 - 24 = -13.
    const struct {
        const char* unit;
        Samples table, in, out;
    } cases[] = {
        {"Index", tens, {-3, 1.9, 9.9, NAN}, {0, 10, 30, 0}},
        {"IndexL", tens, {1.25, 3.5, -0.25}, {12.5, 30, 7.5}},
        {"FoldIndex", tens, {3, 4, 6, 7, -1}, {30, 20, 0, 10, 10}},
        {"FoldIndex", {7}, {5}, {7}},
        {"WrapIndex", tens, {5, -1, -INFINITY}, {10, 30, 0}},
        {"IndexInBetween", tens, {5, -1, 20, 35, NAN}, {0.5, 0, 2, 3, 3}},
        {"DetectIndex", {5, 7, 7}, {7, 7, 6, 5}, {1, 1, -1, 0}},
        {"IndexInBetween", tabulate(70, std::identity{}), {30.5, 31.5, 40.5, 68.5, 99}, {30.5, 31.5, 40.5, 68.5, 69}},
        {"DetectIndex", tabulate(70, std::identity{}), {0, 31, 32, 63, 69, 70}, {0, 31, 32, 63, 69, -1}},
        {"DegreeToKey", {0, 2, 4, 5, 7, 9, 11}, {2, 2.5, 7, -0.5, -7, -8}, {4, 4, 12, -1, -12, -13}},
        {"Shaper", bent, {-9, -0.5, 0.5, 9}, {0, 0.5, 3, 4.996}},
        {"Shaper", {7}, {1}, {0}},
        {"Shaper", tabulate(1 << 17, [](int i) { return i % 2 ? 0 : i / 2; }), {1}, {65535}},
    };
    for (const int blockSize : kBlockSizes) {
        EngineRig rig({.blockSize = blockSize});
        for (const auto& [unit, table, in, out] : cases) {
            SCOPED_TRACE(unit);
            rig.fillBuffer(0, table);
            const int count = in.size();
            Def def;
            // A number that names no buffer stands for buffer 0.
            EXPECT_TRUE(near(rig.play(def, def.ar(unit, {-1, def.audioFeed(in), 12}), count), out, 1e-5));
            // A control-rate unit takes one input value per block, so the run must last count
            // blocks.
            EXPECT_TRUE(near(rig.play(def, def.kr(unit, {0, def.controlFeed(in), 12}), count * blockSize), out, 1e-5));
            EXPECT_TRUE(near(rig.play(def, def.ar(unit, {0, in[0], 12}), 64), Samples(64, out[0]), 1e-5));
            // Buffer 1 is never filled in this rig, and the units answer with silence.
            EXPECT_THAT(rig.play(def, def.ar(unit, {1, in[0], 12}), 64), Each(0));
        }
        rig.fillBuffer(0, tens);
        Def def;
        // A constant -0.5 reads entry 3 at block size 1 but entry 0 in longer blocks, which is why
        // the table above gives this unit whole negative indices only.
        EXPECT_THAT(rig.play(def, def.ar("WrapIndex", {0, -0.5}), 64), Each(blockSize == 1 ? 30 : 0));
    }
}

TEST(Shaper, RampsAControlInput) {
    EngineRig rig;
    rig.fillBuffer(0, Samples(512));
    // One "cheby" term of 1 makes a straight line from -1 to 1, so the shaper returns its input
    // and the output shows the ramp itself.
    rig.send("/b_gen", 0, "cheby", kWavetable, 1.0f);
    Def def;
    EXPECT_TRUE(follows(
        rig.play(def, def.ar("Shaper", {0, def.controlFeed({0, 0.5})}), 192),
        [](int i) { return std::clamp((i - 64) / 128.0, 0.0, 0.5); }, 1e-5));
}

TEST(Select, PassesTheChosenInputAtAnyRate) {
    for (const int n : kBlockSizes) {
        // Selectors are truncated and clamped to the three inputs: -5 picks the first, 1.7 the
        // second and 1e30 the last. The final 1 holds once the feed runs out.
        const Samples selectors = {-5, 1.7, 1e30, 1};
        Def def;
        const Port counting = def.audioFeed(tabulate(4 * n, [](int i) { return i; }));
        EngineRig rig({.blockSize = n});
        rig.start(def, {def.ar("Select", {def.controlFeed(selectors), -1, counting, -3}),
                        def.ar("Select", {def.audioFeed(selectors), -1, counting, -3})});
        const Channels heard = rig.run(4 * n);
        EXPECT_TRUE(follows(heard[0], [=](int i) { return i / n % 2 ? i : -1 - i / n; }));
        EXPECT_TRUE(follows(heard[1], [](int i) { return i == 0 || i == 2 ? -1 - i : i; }));
    }
}

TEST(TWindex, DrawsOnceAtTheStartAndThenOnEachTrigger) {
    for (const int blockSize : kBlockSizes) {
        for (const int normalize : {0, 1}) {
            Def def;
            const Port trigger = def.audioFeed(tabulate(200, [](int i) { return i % 2 == 0; }));
            const Port port = def.ar("TWindex", {trigger, normalize, def.audioFeed({0.125}), 0.375});
            EngineRig rig({.blockSize = blockSize});
            // A copy taken before playing, so the test can repeat the unit's draws without
            // advancing its generator.
            engine::RGen random = rig.world().mRGens[0];
            float draw = 0;
            // The function keeps the last draw between calls, so it relies on being called once
            // per sample in order. Sample 0 is both start and trigger, yet takes a single draw.
            EXPECT_TRUE(follows(rig.play(def, port, 200), [&](int i) {
                if (i % 2 == 0)
                    draw = RGen_NextFloat(random) * (normalize ? 0.5f : 1);
                // The bounds are running sums of the weights, 0.125 and 0.125 + 0.375. Without
                // normalizing, a draw can exceed 0.5 and gives 4; with it, draws stay below 0.5.
                return draw <= 0.125 ? 0 : draw <= 0.5 ? 1 : 4;
            }));
        }
    }
}

TEST(Generators, RefuseASumThatWouldHoldUpTheAudio) {
    // 1025 terms over 65536 samples would take about 67 million sine evaluations in one command.
    const auto harmonics = [](float amplitude) {
        return buildOscMessageWith("/b_gen", [=](OscWriter& message) {
            message.add(0, "sine1", 4);
            for (int i = 0; i < 1025; ++i)
                message.add(amplitude);
        });
    };
    EngineRig rig;
    rig.fillBuffer(0, Samples(65536, 1));
    rig.sendPacket(harmonics(1));
    EXPECT_EQ(rig.takeReplies(), Lines{"/fail /b_gen failed"});
    // The ones remain although the message asks for clearing with flag 4, so the refusal comes
    // first.
    EXPECT_EQ(rig.buffer(0), Samples(65536, 1));
    rig.sendPacket(harmonics(0));
    EXPECT_EQ(rig.takeReplies(), Lines{"/done /b_gen 0"}) << "silent terms cost nothing";
}

} // namespace
} // namespace zelkor::test
