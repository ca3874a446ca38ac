/*
 * Plays noise, random-value and Gendy units through an engine rig and compares what is heard with
 * small models written in plain C++. The models draw from Taus88, so a comparison holds only if
 * the model takes its draws in the engine's order: one sample for each constructor, then whole
 * blocks unit by unit. Most tests therefore start a fresh generator for each rig, and their model
 * functions are stateful and must be called once a sample in rising order. Several tests repeat
 * over block sizes, or with and without wide vectors, because neither may change the result. A few
 * check only peaks, spectrum or log text.
 */
#include "support/engine_rig.h"
#include "support/kernels.h"
#include "units/kit/lanes.h"

#include <gmock/gmock.h>

#include <bit>
#include <set>

namespace zelkor::test {
namespace {

using testing::AllOf;
using testing::Each;
using testing::Ge;
using testing::Le;

/// taus88 as published, seeded as the rig seeds its first generator.
struct Taus88 {
    // The seed is scrambled in 32-bit arithmetic that wraps, and each comma step needs the result
    // of the one before. The scrambled value is kept in hash because the Hasher case below
    // compares against it directly.
    explicit Taus88(uint32_t x = 1) {
        x += ~(x << 15), x ^= x >> 10, x += x << 3, x ^= x >> 6, x += ~(x << 11), x ^= x >> 16;
        hash = x, s1 = x ^ 1243598713u, s2 = x ^ 3093459404u, s3 = x ^ 1821928721u;
    }

    // The masks clear the lowest 1, 3 and 4 bits of the three words before the shift, so those
    // bits do not reach the shifted half of the new state.
    uint32_t bits() {
        s1 = ((s1 & 4294967294u) << 12) ^ (((s1 << 13) ^ s1) >> 19);
        s2 = ((s2 & 4294967288u) << 4) ^ (((s2 << 2) ^ s2) >> 25);
        s3 = ((s3 & 4294967280u) << 17) ^ (((s3 << 3) ^ s3) >> 11);
        return s1 ^ s2 ^ s3;
    }
    // Uses the top 23 bits, so the result runs from 0 to 1 - 2^-23 and a float holds it exactly.
    // signedUnit therefore runs from -1 to just below 1.
    double unit() { return (bits() >> 9) / 8388608.0; }
    double signedUnit() { return 2 * unit() - 1; }

    uint32_t hash, s1, s2, s3;
};

/// The constructor's sample, then 500 more.
Samples withFirstSample(int blockSize, const std::string& unit, const Ports& inputs = {}) {
    Def def;
    EngineRig rig({.blockSize = blockSize});
    Samples out = rig.play(def, def.ar(unit, inputs), 500);
    // play returns samples from the first block on, so the constructor's sample is put in front.
    // Index 0 is then the constructor's and index 1 the first of the first block, which the index
    // arithmetic of the models relies on.
    out.insert(out.begin(), rig.firstSamples()[0]);
    return out;
}

TEST(Noise, FollowsTheGeneratorDrawByDraw) {
    // All that a model remembers between samples. The models are plain function pointers and
    // cannot capture, so a and b serve each case in its own way and word holds the bits GrayNoise
    // flips.
    struct State {
        Taus88 random;
        double a = 0, b = 0;
        uint32_t word = 0;
    };
    // The inputs give whole periods at 48000 Hz: 4800 Hz is a new value every 10 samples, and a
    // density of 12000 is a chance of 1/4, hence the factor 4 in the Dust cases. Logistic opens at
    // 0.25 * 3.75 * 0.75 = 0.703125. MantissaMask keeps two bits of 1.9, binary 1.1110..., which
    // leaves 1.11, or 1.75.
    const struct {
        const char* unit;
        Ports inputs;
        double (*next)(State&, int);
        double tolerance = 0;
    } cases[] = {
        {"WhiteNoise", {}, [](State& s, int) { return s.random.signedUnit(); }},
        {"ClipNoise", {}, [](State& s, int) { return s.random.bits() >> 31 ? -1.0 : 1.0; }},
        {"GrayNoise", {}, [](State& s, int) { return int32_t(s.word ^= 1u << s.random.bits() % 32) / 0x1p31; }},
        {"BrownNoise",
         {},
         [](State& s, int i) {
             // The constructor's sample is a whole draw; each later one moves by an eighth of a
             // draw.
             s.a += s.random.signedUnit() / (i == 0 ? 1 : 8);
             // A level that leaves [-1, 1] is reflected at the bound: 1.05 becomes 2 - 1.05 =
             // 0.95, and -1.05 becomes -0.95.
             return s.a = std::abs(s.a) > 1 ? std::copysign(2, s.a) - s.a : s.a;
         },
         1e-5},
        {"Dust", {12000}, [](State& s, int) { return (s.a = s.random.unit() * 4) < 1 ? s.a : 0; }},
        {"Dust2", {12000}, [](State& s, int) { return (s.a = s.random.unit() * 4) < 1 ? 2 * s.a - 1 : 0; }},
        {"LFNoise0", {4800}, [](State& s, int i) { return i % 10 ? s.a : s.a = s.random.signedUnit(); }},
        {"LFClipNoise", {4800}, [](State& s, int i) { return i % 10 ? s.a : s.a = s.random.bits() >> 31 ? -1 : 1; }},
        {"LFNoise1",
         {4800},
         [](State& s, int i) {
             // The first sample takes two draws, one for each end of the first line. Later joints
             // take one, because the old end becomes the new start.
             if (i == 0)
                 s.b = s.random.signedUnit();
             if (i % 10 == 0)
                 s.a = std::exchange(s.b, s.random.signedUnit());
             // The line starts exactly on its first point: sample 10 has weight 0 and equals the
             // point that samples 0 to 9 ran towards.
             return std::lerp(s.a, s.b, i % 10 / 10.0);
         },
         1e-5},
        // 6000 Hz is an exact step of 1/8, and the first sample already takes one.
        {"LFDNoise0", {6000}, [](State& s, int i) { return i % 8 ? s.a : s.a = s.random.signedUnit(); }},
        {"LFDClipNoise", {6000}, [](State& s, int i) { return i % 8 ? s.a : s.a = s.random.bits() >> 31 ? -1 : 1; }},
        {"LFDNoise1",
         {6000},
         [](State& s, int i) {
             if (i == 0)
                 s.b = s.random.signedUnit();
             if (i % 8 == 0)
                 s.a = std::exchange(s.b, s.random.signedUnit());
             // The weight is one step ahead of that of LFNoise1: sample 0 is already 1/8 along and
             // sample 7 lands on the end point.
             return std::lerp(s.a, s.b, (i % 8 + 1) / 8.0);
         },
         1e-6},
        {"Crackle",
         {1.5},
         [](State& s, int i) {
             // The recurrence is kept in float, since this case has no tolerance and double
             // arithmetic would round differently. The state's doubles hold floats without loss.
             const float y1 = i == 0 ? s.random.bits() / 0x1p32 : s.a;
             s.a = std::abs(y1 * 1.5f - float(s.b) - 0.05f);
             // Stored only after the new value is computed, because that value needs the one from
             // two samples back.
             s.b = y1;
             return s.a;
         }},
        {"Logistic", {3.75, 48000, 0.25}, [](State& s, int i) { return s.a = i ? s.a * 3.75 * (1 - s.a) : 0.703125; }},
        {"Logistic",
         {3.75, 9600, 0.25},
         [](State& s, int i) { return s.a = i == 0       ? 0.703125
                                            : i % 5 == 1 ? s.a * 3.75 * (1 - s.a)
                                                         : s.a; }},
        {"Hasher", {0.5}, [](State&, int) { return (Taus88(std::bit_cast<uint32_t>(0.5f)).hash >> 9) / 0x1p22 - 1; }},
        {"MantissaMask", {-1.9, 2}, [](State&, int) { return -1.75; }},
    };
    // Blocks longer than a kernel's batch of draws too.
    inBothKernels([&](const bool wide) {
        // Sizes of one sample, a usual block, one that is no multiple of eight, and a long one.
        for (const int blockSize : {1, 64, 37, 300}) {
            for (const auto& test : cases) {
                State state;
                // Each call advances the state, so this must be asked for sample 0, 1, 2 and so
                // on, once each.
                const auto expected = [&](int i) { return test.next(state, i); };
                EXPECT_TRUE(follows(withFirstSample(blockSize, test.unit, test.inputs), expected, test.tolerance))
                    << test.unit << " in blocks of " << blockSize << (wide ? " with" : " without") << " wide vectors";
            }
        }
    });
}

TEST(Noise, DustAtTheSmallestDensityGivesItsLowestImpulseForADrawOfZero) {
    // A seed whose first draw is 0 by the model; the density is the smallest that lets a draw of 0 through, and the
    // impulse is the draw times the reciprocal of the probability, which is then as large as it can be.
    constexpr float kSeed = 3085770;
    // Guards the premise: with another seed the rest would pass or fail for the wrong reason. The
    // seed is below 2^24, so it also survives the trip through a float input unchanged.
    ASSERT_EQ(Taus88(kSeed).bits() >> 9, 0u);
    for (const auto& [unit, lowest] : {std::pair{"Dust", 0.0f}, {"Dust2", -1.0f}}) {
        // A normal float, a subnormal one, and zero; only the first should let the draw of 0
        // through.
        for (const float density : {1e-33f, 1e-40f, 0.0f}) {
            Def def;
            // The trigger is 0 in the first block and 1 in the second, so the reseeding falls at
            // sample 64. The unit has to stand before the noise in the definition for its seed to
            // reach the noise in that same block.
            def.kr("RandSeed", {def.controlFeed({0, 1}), kSeed});
            const Samples out = EngineRig().play(def, def.ar(unit, {density}), 2 * 64);
            // Sample 64 takes the first draw after the reseeding. For Dust an impulse of height 0
            // and no impulse look alike, but a NaN, such as 0 times infinity, would fail the
            // comparison.
            EXPECT_EQ(out[64], density > 1e-38f ? lowest : 0.0f) << unit << " at a density of " << density;
        }
    }
}

TEST(Noise, UnitsOfASynthTakeTheirDrawsInTurnFromOneGenerator) {
    // One whole group of draws for wide vectors, three groups and a rest, and no whole group.
    for (const int blockSize : {64, 200, 37}) {
        Def def;
        EngineRig rig({.blockSize = blockSize});
        rig.start(def, {def.ar("WhiteNoise"), def.ar("GrayNoise"), def.ar("ClipNoise"), def.ar("Dust2", {24000})});
        const Channels heard = rig.run(3 * blockSize);

        Taus88 random;
        uint32_t word = 0;
        // Takes exactly one word whichever unit asks, so the order of the calls alone decides
        // which unit gets which word.
        const auto draw = [&](int unit) -> float {
            const uint32_t bits = random.bits();
            const double z = (bits >> 9) / 0x1p23;
            switch (unit) {
            case 0: return static_cast<float>(2 * z - 1);
            case 1: return static_cast<float>(int32_t(word ^= 1u << bits % 32) / 0x1p31);
            case 2: return bits >> 31 ? -1 : 1;
            // A density of 24000 at 48000 Hz is a chance of 1/2, so a passing z in [0, 0.5) is
            // stretched by 2z to [0, 1) and then by 2x - 1, which makes 4z - 1.
            default: return static_cast<float>(z < 0.5 ? 4 * z - 1 : 0);
            }
        };
        // The constructors' first samples, then each unit's block in turn.
        for (int unit = 0; unit < 4; ++unit)
            draw(unit);
        // The nesting is the point: block, then unit, then sample. With units and samples swapped
        // each unit would get other words.
        Channels expected(4);
        for (int block = 0; block < 3; ++block)
            for (int unit = 0; unit < 4; ++unit)
                for (int i = 0; i < blockSize; ++i)
                    expected[unit].push_back(draw(unit));
        EXPECT_EQ(heard, expected) << "blocks of " << blockSize;
    }
}

TEST(Noise, RandomOperatorsOfASynthTakeTheirDrawsInTurnFromOneGenerator) {
    // rand, rand2 and coin of an audio-rate operand, which take one word a sample, and linrand and bilinrand, which
    // take two: whole groups of words for wide vectors, several groups and a rest, and no whole group.
    constexpr int kOperators[] = {37, 38, 44, 39, 40};
    inBothKernels([&](const bool wide) {
        for (const int blockSize : {64, 200, 37}) {
            Def def;
            EngineRig rig({.blockSize = blockSize});
            // Runs through -1, -0.625, -0.25, 0.125, 0.5, 0.875 and 1.25, so coin meets chances
            // below 0 that never hit and one above 1 that does every time.
            const Samples operand = tabulate(3 * blockSize, [](int i) { return (i % 7) * 0.375f - 1; });
            const Port x = def.audioFeed(operand);
            Ports ports;
            for (const int number : kOperators)
                ports.push_back(def.ar("UnaryOpUGen", {x}, 1, number));
            rig.start(def, ports);
            const Channels heard = rig.run(3 * blockSize);

            Taus88 random;
            const auto draw = [&](int unit, float x) -> float {
                // The first draw must be held before the second is taken: bilinrand subtracts the
                // second from it, so swapping them would change the sign.
                const auto z = static_cast<float>(random.unit());
                switch (unit) {
                case 0: return z * x;
                case 1: return (2 * z - 1) * x;
                case 2: return z < x ? 1 : 0;
                case 3: return std::min(z, static_cast<float>(random.unit())) * x;
                default: return (z - static_cast<float>(random.unit())) * x;
                }
            };
            // The constructors' first samples, then each unit's block in turn.
            constexpr int kUnits = std::size(kOperators);
            // The constructors read the operand's first value. The first block reads operand[0]
            // again, with fresh draws.
            for (int unit = 0; unit < kUnits; ++unit)
                draw(unit, operand[0]);
            Channels expected(kUnits);
            for (int block = 0; block < 3; ++block)
                for (int unit = 0; unit < kUnits; ++unit)
                    for (int i = block * blockSize; i < (block + 1) * blockSize; ++i)
                        expected[unit].push_back(draw(unit, operand[i]));
            EXPECT_EQ(heard, expected) << "blocks of " << blockSize << (wide ? " with" : " without") << " wide vectors";
        }
    });
}

TEST(Noise, CurvesPassThroughTheirRandomPoints) {
    for (const int blockSize : kBlockSizes) {
        Taus88 random;
        // Eighty draws are enough, as the highest index read below is k + 2 = 51.
        const Samples draws = tabulate(80, [&](int) { return random.signedUnit(); });
        const Samples parabolas = withFirstSample(blockSize, "LFNoise2", {4800});
        const Samples cubic = withFirstSample(blockSize, "LFDNoise3", {6000});
        for (int k = 1; k < 50; ++k) {
            // A parabola meets its neighbour halfway between two draws, every 10 samples at 4800
            // Hz.
            EXPECT_NEAR(parabolas[10 * k], (draws[k - 1] + draws[k]) / 2, 1e-6);
            // The slope runs on across the joint: the second difference there is that of the new parabola.
            const float* y = &parabolas[10 * k];
            EXPECT_NEAR(y[1] - 2 * y[0] + y[-1], y[2] - 2 * y[1] + y[0], 1e-4);
            // The cubic takes four draws before its first sample and a fifth in it, so the first
            // curve ends at draw 3. The first sample has already taken a step of 1/8, which puts
            // that end at index 7, not 8. Draws are scaled by 0.8.
            EXPECT_NEAR(cubic[8 * k - 1], 0.8 * draws[k + 2], 1e-6);
        }
    }
}

/// The dynamic noises one sample after another as their equations have them, bit for bit: a phase that falls by the
/// frequency's step (in double precision for the cubic at a held frequency) and draws again each time it leaves
/// [0, 1), a held level, a line or a cubic through the last draws read at it, a phase that is not a number put back to
/// 0 after each block. At held and audio-rate frequencies that draw every eighth sample, now and then, at every sample,
/// more than once a step, backwards, never, and not a number, in blocks that end within, at and beyond a stretch of 64.
TEST(Noise, DynamicCurvesFollowTheirEquationsSampleBySample) {
    constexpr double kRate = 48000, kSampleDur = 1 / kRate;
    struct Curve {
        int points; ///< 1 held, 2 a line, 4 a cubic
        float y[4] = {};
        // The newest point goes in last and the oldest falls out. With two or four points the
        // scaled or plain draw is reached by the curve only later, as it lies ahead of the part
        // being read.
        void draw(Taus88& random) {
            const auto value = static_cast<float>(random.signedUnit());
            if (points == 1)
                y[0] = value;
            else if (points == 2)
                y[0] = std::exchange(y[1], value);
            else
                y[0] = y[1], y[1] = y[2], y[2] = y[3], y[3] = value * 0.8f;
        }
        // The phase falls from 1 to 0 along a segment, so a line is at y[0] at phase 1 and at y[1]
        // at phase 0.
        float at(float phase) const {
            if (points == 1)
                return y[0];
            if (points == 2)
                return y[1] + phase * (y[0] - y[1]);
            // x rises as the phase falls; the cubic is y[1] at x = 0 and y[2] at x = 1, with the
            // outer points giving the slopes. The grouping of the terms sets the float rounding,
            // and the result is compared bit for bit, so do not rearrange them.
            const float x = 1 - phase, c1 = (y[2] - y[0]) * 0.5f;
            const float c2 = ((y[0] - y[1] * 2.5f) + (y[2] + y[2])) - y[3] * 0.5f;
            const float c3 = (y[3] - y[0]) * 0.5f + (y[1] - y[2]) * 1.5f;
            return ((c3 * x + c2) * x + c1) * x + y[1];
        }
    };
    const auto expected = [&](int points, float frequency, bool audio, int blockSize, int frames) {
        Taus88 random;
        Curve curve{points};
        // Draws taken before the first step: none for a held level, one for a line, all four for a
        // cubic.
        for (int i = 0; i < (points == 4 ? 4 : points - 1); ++i)
            curve.draw(random);
        float phase = 0;
        Samples out;
        const auto block = [&](int n, bool inDoubles) {
            for (int i = 0; i < n; ++i) {
                // The two products can differ in their last bit, which adds up in the phase and
                // would show in a comparison of bits.
                phase -= inDoubles ? static_cast<float>(kSampleDur * frequency)
                                   : static_cast<float>(static_cast<float>(kSampleDur) * frequency);
                // At 100000 Hz the step is about 2.083: from 0 the phase goes to -2.083, then
                // -1.083, and taking off the floor of -2 leaves 0.917. However many periods are
                // passed, one draw is taken. A phase of exactly 0 draws nothing yet.
                if (phase < 0) {
                    if (++phase < 0)
                        phase -= std::floor(phase);
                    curve.draw(random);
                } else if (phase > 1) {
                    // Reached at negative frequencies: -60000 Hz adds 1.25 a sample, so a phase of
                    // 0 becomes 1.25 and wraps to 0.25. A NaN phase fails both comparisons, so it
                    // draws nothing.
                    phase -= std::floor(phase);
                    curve.draw(random);
                }
                out.push_back(curve.at(phase));
            }
            // Done at the block's end and not at each sample, so where the blocks end matters to
            // the output after a NaN.
            phase = std::isfinite(phase) ? phase : 0;
        };
        // The constructor's sample steps in single precision even for a cubic at a held frequency.
        block(1, false);
        // Whole blocks are run, so with 64 a request for 300 gives 320 samples; the caller trims
        // the surplus.
        for (int done = 0; done < frames; done += blockSize)
            block(blockSize, points == 4 && !audio);
        return out;
    };
    const std::pair<const char*, int> units[] = {{"LFDNoise0", 1}, {"LFDNoise1", 2}, {"LFDNoise3", 4}};
    const float frequencies[] = {6000, 1234.5f, 47000, 100000, -777.7f, 0.3f, 0, NAN, -60000};
    for (const auto& [unit, points] : units)
        for (const float frequency : frequencies)
            for (const bool audio : {false, true})
                for (const int blockSize : {64, 37, 1, 150}) {
                    constexpr int kFrames = 300;
                    Def def;
                    EngineRig rig({.blockSize = blockSize, .sampleRate = kRate});
                    // The same frequency as an audio-rate signal and as a control, which pick the
                    // single- and double-precision steps of the cubic.
                    const Port input = audio ? def.ar("DC", {frequency}) : def.control("f", frequency);
                    Samples heard = rig.play(def, def.ar(unit, {input}), kFrames);
                    heard.insert(heard.begin(), rig.firstSamples()[0]);
                    Samples model = expected(points, frequency, audio, blockSize, kFrames);
                    model.resize(heard.size());
                    // Bits are compared rather than values, because a NaN frequency can give NaN
                    // samples, and those are unequal even to themselves.
                    ASSERT_TRUE(sameBits({heard}, {model}))
                        << unit << " at " << frequency << (audio ? " Hz, audio rate" : " Hz, held") << ", blocks of "
                        << blockSize;
                }
}

/// The counts of eight words, taken and given through memory: a wide vector passes in other registers.
ZELKOR_WIDE_VECTORS void trailingZerosInLanes(const uint32_t* words, uint32_t* zeros) {
    units::WordLanes lanes;
    // Copying puts no alignment demand on the caller's arrays, but both must hold a full vector of
    // words.
    std::memcpy(&lanes, words, sizeof lanes);
    lanes = units::countrZeroInLanes(lanes);
    std::memcpy(zeros, &lanes, sizeof lanes);
}

TEST(Noise, TrailingZerosInLanesAreThoseOfEachWord) {
    // Has to come before the first call of the helper, which is built for wide vectors.
    if (!platform::hasWideVectors())
        GTEST_SKIP() << "This processor has no wide vectors.";
    // Every lowest bit, alone, under all ones above it and under a random word; and 0.
    std::vector<uint32_t> words = {0, ~0u};
    Taus88 random(7);
    // For bit 4 under all ones the word is 0xFFFFFFF0: bits below the chosen one are cleared and
    // that bit is set, so the count must be 4.
    for (int bit = 0; bit < 32; ++bit)
        for (const uint32_t above : {0u, ~0u, random.bits()})
            words.push_back((above & ~0u << bit) | 1u << bit);
    // Filled up to whole vectors, since the loop below loads a full vector at each step and would
    // otherwise read past the end.
    while (words.size() % units::kLaneCount)
        words.push_back(random.bits());
    for (size_t i = 0; i < words.size(); i += units::kLaneCount) {
        uint32_t zeros[units::kLaneCount];
        trailingZerosInLanes(&words[i], zeros);
        // A word of 0 has no set bit, and countr_zero defines its count as 32.
        for (int lane = 0; lane < units::kLaneCount; ++lane)
            ASSERT_EQ(zeros[lane], static_cast<uint32_t>(std::countr_zero(words[i + lane]))) << words[i + lane];
    }
}

TEST(Noise, PinkHasTheSamePowerInEveryOctave) {
    Def def;
    const Samples noise = EngineRig().play(def, def.ar("PinkNoise"), 1 << 17);
    const auto powerAt = [&](double hertz) {
        double power = 0;
        // Power is summed over windows of 960 samples, which hold whole cycles of both tones: 5 of
        // 250 Hz and 80 of 4000 Hz. The last window is moved back to end with the signal, so it
        // overlaps the one before.
        for (size_t at = 0; at < noise.size(); at += 960)
            power += std::pow(amplitudeAt(std::span(noise).subspan(std::min(at, noise.size() - 960), 960), hertz), 2);
        return power;
    };
    // Equal power in every octave means density falls as 1/f. From 250 to 4000 Hz is a factor of
    // 16, and 10 log10(16) is about 12 dB.
    EXPECT_NEAR(10 * std::log10(powerAt(250) / powerAt(4000)), 12, 3);
}

TEST(Noise, ARunningPhaseRecoversFromANaNFrequency) {
    Def def;
    // One value for each of three blocks. Only the last is checked: the frequency is a number
    // again there, and a phase left at NaN would spoil it.
    const Samples out = EngineRig().play(def, def.ar("LFDNoise1", {def.controlFeed({6000, NAN, 6000})}), 192);
    EXPECT_LE(peak(std::span(out).last(64)), 1);
}

TEST(RandomValues, AreDrawnOnceByTheirRule) {
    Taus88 random;
    // Separate declarators fix the order of the draws. Every case below runs in a new rig and so
    // begins with these same three.
    const double u = random.unit(), v = random.unit(), w = random.unit();
    // IRand includes its upper bound, so 2 to 10 is nine values. LinRand keeps the larger of two
    // draws if its last input is 1 and the smaller if it is 0. The mean of very many draws settles
    // at 1/2, hence 6 for the last NRand, with a wider tolerance.
    const struct {
        const char* unit;
        Ports inputs;
        double value, tolerance = 1e-5;
    } cases[] = {
        {"Rand", {2, 10}, 2 + 8 * u},
        {"ExpRand", {2, 10}, 2 * std::pow(5, u)},
        {"IRand", {2, 10}, 2 + std::floor(9 * u)},
        {"LinRand", {2, 10, 1}, 2 + 8 * std::max(u, v)},
        {"LinRand", {2, 10, 0}, 2 + 8 * std::min(u, v)},
        {"NRand", {2, 10, 3}, 2 + 8 * (u + v + w) / 3},
        {"NRand", {2, 10, 2e9}, 6, 0.05},
    };
    for (const auto& [unit, inputs, value, tolerance] : cases) {
        Def def;
        // The 128 samples must all be equal: the value is drawn once and then held.
        EXPECT_THAT(EngineRig().play(def, def.ir(unit, inputs), 128), Each(testing::FloatNear(value, tolerance)))
            << unit;
    }
}

TEST(RandomValues, AreDrawnAgainAtEachTrigger) {
    const std::pair<const char*, double (*)(double)> cases[] = {
        {"TRand", [](double u) { return 2 + 8 * u; }},
        {"TExpRand", [](double u) { return 2 * std::pow(5, u); }},
        {"TIRand", [](double u) { return 2 + std::floor(9 * u); }},
    };
    for (const int blockSize : kBlockSizes) {
        for (const auto& test : cases) {
            Def def;
            // The trigger stays high for three samples out of 50, so a unit that drew on level
            // instead of on the rise would take too many draws.
            const Port port =
                def.ar(test.first, {2, 10, def.audioFeed(tabulate(200, [](int i) { return i % 50 < 3; }))});
            Taus88 random;
            double value = 0;
            EXPECT_TRUE(follows(
                EngineRig({.blockSize = blockSize}).play(def, port, 200),
                [&](int i) { return i % 50 ? value : value = test.second(random.unit()); }, 1e-5));
        }

        Def def;
        // Every odd sample is a new trigger of height 0.7. The model draws only there, since &&
        // stops at even samples, and a trigger let through keeps its height instead of becoming 1.
        const Port gate = def.ar("CoinGate", {0.5, def.audioFeed(tabulate(200, [](int i) { return i % 2 * 0.7; }))});
        Taus88 random;
        EXPECT_TRUE(follows(EngineRig({.blockSize = blockSize}).play(def, gate, 200),
                            [&](int i) { return i % 2 && random.unit() < 0.5 ? 0.7 : 0; }));
    }
}

TEST(RandomValues, ASynthCanPickAndSeedItsGenerator) {
    Def def;
    // Block by block: generator 0, then generator 2, then 1000, which names no generator and
    // leaves the choice at 2, and last a reseeding with 77. Both units come before the noise so
    // that they act in the same block.
    def.kr("RandID", {def.controlFeed({0, 2, 1000})});
    def.kr("RandSeed", {def.controlFeed({0, 0, 0, 1}), 77});
    // A generator's seed is its number plus one, so number 2 starts from 3.
    Taus88 first(1), third(3), seeded(77);
    // Stands for the draw the noise's constructor takes from generator 0 before the first block.
    first.bits();
    EXPECT_TRUE(near(
        EngineRig().play(def, def.kr("WhiteNoise"), 4 * 64),
        {float(first.signedUnit()), float(third.signedUnit()), float(third.signedUnit()), float(seeded.signedUnit())}));
}

TEST(Gendy, WithoutStepsRepeatsItsRandomBreakpoints) {
    for (const int blockSize : kBlockSizes) {
        // Four segments of 32 samples each; the first line runs from 0 to breakpoint 1.
        for (const auto& [unit, drawsEach] : {std::pair{"Gendy1", 2}, {"Gendy2", 4}}) {
            Taus88 random;
            // Four breakpoints of up to four draws each. Reading all as signed is harmless,
            // because each takes one word and only the amplitudes are used.
            const Samples draws = tabulate(16, [&](int) { return random.signedUnit(); });
            // A breakpoint's amplitude is the first of its draws. Index 0 is the starting level of
            // 0, while index 4 has come round to the real breakpoint 0.
            const auto level = [&, each = drawsEach](int k) { return k == 0 ? 0 : draws[k % 4 * each]; };
            Def def;
            // Equal lowest and highest frequencies make the durations irrelevant, and step scales
            // of 0 keep the walk still. 375 Hz is 128 samples a period.
            const Port port = def.ar(unit, {0, 0, 1, 1, 375, 375, 0, 0, 4, 0, 1.17, 0.31});
            EXPECT_TRUE(follows(
                EngineRig({.blockSize = blockSize}).play(def, port, 400),
                [&](int i) { return std::lerp(level(i / 32), level(i / 32 + 1), i % 32 / 32.0f); }, 1e-5));
        }

        Def def;
        const Samples out =
            EngineRig({.blockSize = blockSize}).play(def, def.ar("Gendy3", {0, 0, 1, 1, 375, 0, 0, 4, 0}), 256);
        Taus88 random;
        const Samples draws = tabulate(12, [&](int) { return random.unit(); });
        // Each breakpoint takes three draws, the second being its duration, so these are the four
        // durations.
        const double share = draws[1] / (draws[1] + draws[4] + draws[7] + draws[10]);
        // Only the first line is checked, from 0 to breakpoint 1. Its slope uses the whole part of
        // 1 / share: a share of 0.3 gives 3, so the line ends at 0.9 of the way.
        EXPECT_TRUE(follows(
            {out.begin(), out.begin() + int(share * 128)},
            [&](int i) { return i / 128.0 * std::floor(1 / share) * (2 * draws[3] - 1); }, 1e-5));
        EXPECT_TRUE(near({out.begin(), out.begin() + 128}, {out.begin() + 128, out.end()}, 1e-5));
    }
}

/// The distributions and the walks of Gendy1 and Gendy2, in their own 32-bit arithmetic.
struct GendyModel {
    // Turns a uniform z into a step, with a shaping the curve. Types 1 to 5 run between -1 and 1
    // as z goes from 0 to 1, type 3 downwards; type 6 ignores z, and the rest ignore a.
    static float distribution(int type, float a, float z) {
        if (type >= 1 && type <= 6)
            a = std::max(0.0001f, std::min(1.0f, a));
        constexpr float kPi = 3.14159274f, kHalfPi = 1.57079625f;
        switch (type) {
        case 1: return std::tan(std::atan(10.0f * a) * (2 * z - 1)) * (1 / a) * 0.1f;
        case 2: {
            // The factors 0.998 and 0.499 keep b and c off 0 and 1 when a is 1, where the
            // logarithms would be infinite.
            const float b = (z - 0.5f) * 0.998f * a + 0.5f, c = 0.499f * a + 0.5f;
            return std::log((1 - b) / b) / std::log((1 - c) / c);
        }
        case 3: {
            // k stays just under half of pi so that the tangent is finite, and the 0.001 below
            // keeps the logarithm finite at z = 0.
            const float k = a * 1.5692255f;
            return (std::log(std::tan(k * z) / std::tan(k) * 0.999f + 0.001f) * -0.1447648f) * 2 - 1;
        }
        case 4: return std::sin((z - 0.5f) * kPi * a) / std::sin(a * kHalfPi);
        case 5: return std::log(1 - z * 0.999f * a) / std::log(1 - 0.999f * a) * 2 - 1;
        case 6: return 2 * a - 1;
        default: return 2 * z - 1;
        }
    }
    static float mirror(float v, float low, float high) {
        // Values within the bounds, and NaN, come back untouched. A value a little above is
        // reflected: 1.25 in [-1, 1] gives 0.75.
        if ((v >= low && v <= high) || std::isnan(v))
            return v;
        const float range = high - low;
        if (v < low)
            v = (2 * high - low) - v;
        const float m = std::fmod(v - high, 2 * range);
        return m < range ? high - m : m - range;
    }

    /// Inputs as `Gendy1` and `Gendy2` take them; `second`: `Gendy2`.
    GendyModel(const std::vector<float>& in, bool second) : in(in), second(second), size(int(in[8])) {
        // The order is that of the engine: amplitude, duration, and for Gendy2 the two steps.
        // Changing it shifts every later draw.
        for (int i = 0; i < size; ++i) {
            amplitudes.push_back(float(random.signedUnit()));
            durations.push_back(float(random.unit()));
            if (second) {
                amplitudeSteps.push_back(float(random.signedUnit()));
                durationSteps.push_back(float(random.signedUnit()));
            }
        }
    }

    float next() {
        // Phase starts at 1, so the first call walks at once. Subtracting 1 instead of setting 0
        // keeps the overshoot, and at most one segment is passed in a sample.
        if (phase >= 1) {
            phase -= 1;
            index = (index + 1) % size;
            const auto [type, durationType, a, durationA, low, high, scale, durationScale] =
                std::array{in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7]};
            float s, d;
            if (second) {
                // Gendy2 makes its amplitude's z from the level at which the ending segment began
                // and inputs 10 and 11, without a draw. A segment thus costs it one draw, against
                // two for Gendy1.
                const float z = std::abs(std::fmod(in[10] * amplitude + in[11], 1.0f));
                // The walk has two stages: the random value moves the step, and the scaled step
                // then moves the amplitude.
                amplitudeSteps[index] = mirror(distribution(int(type), a, z) + amplitudeSteps[index], -1, 1);
                s = mirror(amplitudeSteps[index] * scale + amplitudes[index], -1, 1);
                const auto durationZ = float(random.unit());
                durationSteps[index] =
                    mirror(distribution(int(durationType), durationA, durationZ) + durationSteps[index], -1, 1);
                d = mirror(durationSteps[index] * durationScale + durations[index], 0, 1);
            } else {
                // The amplitude's draw must come before the duration's.
                s = distribution(int(type), a, float(random.unit())) * scale + amplitudes[index];
                if (s > 1 || s < -1) {
                    // Folds with a period of 4: 1.25 becomes 0.75, and -1.25 becomes 2.75 and then
                    // -0.75.
                    s = std::fmod(s < 0 ? s + 4 : s, 4.0f);
                    if (s > 1)
                        s = s < 3 ? 2 - s : s - 4;
                }
                d = distribution(int(durationType), durationA, float(random.unit())) * durationScale + durations[index];
                if (d > 1)
                    d = 2 - std::fmod(d, 2.0f);
                else if (d < 0)
                    d = 2 - std::fmod(d + 2, 2.0f);
            }
            amplitudes[index] = s;
            durations[index] = d;
            // The duration picks a frequency between low and high, and a period has size segments:
            // 375 Hz with 4 breakpoints gives 1/32 a sample.
            speed = ((high - low) * d + low) * float(1 / kSampleRate) * float(size);
            // The old target becomes the new start, so the output has no jump between segments.
            amplitude = std::exchange(nextAmplitude, s);
        }
        const auto out = float((1 - phase) * amplitude + nextAmplitude * phase);
        phase += speed;
        return out;
    }

    std::vector<float> in;
    bool second;
    int size;
    Taus88 random;
    std::vector<float> amplitudes, durations, amplitudeSteps, durationSteps;
    double phase = 1;
    float amplitude = 0, nextAmplitude = 0, speed = 0;
    int index = 0;
};

/// Gendy3: the whole ring is walked at the start of each period and spread over it by the durations.
struct Gendy3Model {
    explicit Gendy3Model(const std::vector<float>& in) : in(in), size(int(in[7])) {
        for (int i = 0; i < size; ++i) {
            amplitudes.push_back(float(random.signedUnit()));
            durations.push_back(float(random.unit()));
            amplitudeList.push_back(float(random.signedUnit()));
            phaseList.push_back(1);
        }
        // Breakpoint 0 is pinned to 0, but only after its draw was taken, so the generator stays
        // in step.
        amplitudes[0] = 0;
        // One entry more than there are breakpoints, as room for the end mark when none is
        // dropped.
        amplitudeList.push_back(0), phaseList.push_back(0);
    }

    float next() {
        const auto step = float(1 / kSampleRate);
        if (phase >= 1) {
            phase -= 1;
            float sum = 0;
            for (int j = 0; j < size; ++j) {
                // Breakpoint 0 never moves and takes no amplitude draw, so a ring costs 2 * size -
                // 1 draws.
                if (j >= 1)
                    amplitudes[j] = GendyModel::mirror(
                        GendyModel::distribution(int(in[0]), in[2], float(random.unit())) * in[5] + amplitudes[j], -1,
                        1);
                durations[j] = GendyModel::mirror(
                    GendyModel::distribution(int(in[1]), in[3], float(random.unit())) * in[6] + durations[j], 0.01f, 1);
                sum += durations[j];
            }
            speed = step * in[4];
            const float share = 1 / sum;
            int kept = 0;
            for (int j = 0; j < size; ++j) {
                // Breakpoints whose share of the period is below step are left out, and the others
                // move up in the lists.
                if (const float p = share * durations[j]; p >= step)
                    amplitudeList[kept] = amplitudes[j], phaseList[kept++] = p;
            }
            // The end mark: the last line runs to 0, where the next period starts, and a length of
            // 2 puts the next breakpoint beyond the end of the period.
            amplitudeList[kept] = 0, phaseList[kept] = 2;
            // With nextPhase at 0 the test below succeeds at once and loads the first breakpoint,
            // raising index from -1 to 0.
            index = -1, nextPhase = 0, nextAmplitude = amplitudeList[0];
        }
        // An if and not a loop: one breakpoint at most is passed in a sample, even when several
        // have gone by.
        if (phase >= nextPhase) {
            lastPhase = nextPhase;
            amplitude = nextAmplitude;
            nextPhase += phaseList[++index];
            nextAmplitude = index + 1 <= size ? amplitudeList[index + 1] : 0;
            // Cut to a whole number, so a line of share 0.3 rises 3 times as fast as the phase and
            // stops short of its end. For the end mark, 1/2 is cut to 0 and the level holds.
            multiplier = float(std::trunc(1 / (nextPhase - lastPhase)));
        }
        // A line stops at its end when the phase runs more than one breakpoint ahead of it.
        const float x = std::min(float((phase - lastPhase) * multiplier), 1.0f);
        phase += speed;
        return (1 - x) * amplitude + x * nextAmplitude;
    }

    std::vector<float> in;
    int size;
    Taus88 random;
    std::vector<float> amplitudes, durations, amplitudeList;
    std::vector<double> phaseList;
    double phase = 1, nextPhase = 0, lastPhase = 0;
    float speed = 0, amplitude = 0, nextAmplitude = 0, multiplier = 1;
    int index = 0;
};

TEST(Gendy, WalksAsItsDistributionsAndMirrorsHaveIt) {
    // Types 0 and 7 both fall to the default branch, one below and one above the named
    // distributions.
    for (int type = 0; type <= 7; ++type) {
        for (const bool second : {false, true}) {
            // Steps that often leave the bounds, so that the walks fold and mirror.
            const std::vector<float> in = {float(type), float(type), 0.7f, 0.4f, 200,   900,
                                           0.9f,        0.6f,        12,   12,   1.17f, 0.31f};
            GendyModel model(in, second);
            Def def;
            const Samples heard =
                EngineRig().play(def, def.ar(second ? "Gendy2" : "Gendy1", Ports(in.begin(), in.end())), 4800);
            EXPECT_TRUE(follows(
                heard, [&](int) { return model.next(); }, 1e-5))
                << (second ? "Gendy2" : "Gendy1") << ", distribution " << type;
        }
        // Gendy3 takes one frequency instead of a lowest and a highest, so its later inputs sit
        // one place lower than those of the other two.
        const std::vector<float> in = {float(type), float(type), 0.7f, 0.4f, 150, 0.9f, 0.6f, 12, 12};
        Gendy3Model model(in);
        Def def;
        const Samples heard = EngineRig().play(def, def.ar("Gendy3", Ports(in.begin(), in.end())), 4800);
        EXPECT_TRUE(follows(
            heard, [&](int) { return model.next(); }, 1e-5))
            << "Gendy3, distribution " << type;
    }
}

TEST(Gendy, WalksWithinItsBoundsUnderEveryDistribution) {
    // Three units under seven distributions must give 21 different waveforms, so a distribution
    // input that was ignored would show as a duplicate.
    std::set<Samples> waveforms;
    for (int distribution = 0; distribution <= 6; ++distribution) {
        Def def;
        const Ports stepping = {distribution, distribution, 0.7, 0.7, 200, 900, 0.5, 0.5, 12, 12, 1.17, 0.31};
        EngineRig rig;
        rig.start(def, {def.ar("Gendy1", stepping), def.ar("Gendy2", stepping),
                        def.ar("Gendy3", {distribution, distribution, 0.7, 0.7, 20, 0.5, 0.5, 12, 12})});
        for (const Samples& out : rig.run(9600)) {
            // The lower bound rules out silence; the upper one is looser than the walk's nominal
            // range of 1.
            EXPECT_THAT(peak(out), AllOf(Ge(0.5), Le(2))) << distribution;
            waveforms.insert(out);
        }
    }
    EXPECT_EQ(waveforms.size(), 21u);
}

TEST(Gendy, Gendy3FollowsNoLineBeyondItsEndAtHighFrequencies) {
    // Segments far shorter than a sample are passed one a sample, so the phase runs ahead of the line it is on.
    for (const float frequency : {3000, 12000}) {
        Def def;
        EngineRig rig;
        // At 3000 Hz a period is 16 samples for 64 breakpoints, and at 12000 Hz only 4, so most
        // breakpoints are not reached in time.
        const Samples out = rig.play(def, def.ar("Gendy3", {1, 1, 1, 1, frequency, 1, 1, 64, 64}), 9600);
        EXPECT_LE(peak(out), 2) << frequency;
        EXPECT_GE(peak(out), 0.5) << frequency;
    }
}

TEST(Gendy, IsSilentWithALogLineWhenThePoolIsTooSmall) {
    Def def;
    EngineRig rig({.options = "realTimeMemorySize=256"});
    // Two million breakpoints ask for far more memory than the pool holds. The unit must then play
    // zeros instead of stopping the engine.
    EXPECT_THAT(rig.play(def, def.ar("Gendy1", {0, 0, 1, 1, 200, 900, 0.5, 0.5, 2e6, 0}), 64), Each(0));
    EXPECT_THAT(rig.takeLog(),
                testing::Contains("Gendy1_Ctor: alloc failed, increase server's RT memory (e.g. via RezeroDazurid)\n"));
}

} // namespace
} // namespace zelkor::test
