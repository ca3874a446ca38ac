#include "engine/sine_tables.h"
#include "support/engine_rig.h"
#include "support/kernels.h"
#include "units/kit/define.h"
#include "units/kit/wavetable.h"

#include <gmock/gmock.h>

#include <random>

namespace zelkor::test {
namespace {

using std::numbers::pi;
using testing::Each;
using testing::ElementsAre;
using testing::IsEmpty;

double angle(double hertz, double i) { return kRadiansPerHz * hertz * i; }
Samples slice(const Samples& samples, int first, int count) { return {&samples[first], &samples[first] + count}; }

/// A table oscillator's phase units for a product, as its conversion gives them: 0 for NaN, and beyond the range of
/// a signed 32-bit number, its end.
uint32_t toPhaseUnits(double units) {
    return static_cast<uint32_t>(std::isnan(units)  ? 0
                                 : units >= 0x1p31  ? INT32_MAX
                                 : units <= -0x1p31 ? INT32_MIN
                                                    : int32_t(units));
}

/// A table of `points` pairs in wavetable layout read at `phase`, whose low 16 bits are the fraction between points.
float readPairs(const Samples& pairs, int points, uint32_t phase) {
    const float* pair = &pairs[2 * (phase >> 16 & (points - 1))];
    return pair[0] + pair[1] * std::bit_cast<float>((phase & 0xffff) << 7 | 0x3f800000);
}

/// Buffer `number` becomes a wavetable of one sine cycle.
void fillSine(EngineRig& rig, int number, float amplitude = 1, int samples = 8192) {
    rig.fillBuffer(number, Samples(samples));
    rig.send("/b_gen", number, "sine1", 6, amplitude);
}

TEST(TableOscillators, TakeFrequencyAndPhaseAtAnyRate) {
    const struct {
        const char* unit;
        Ports buffer;
        double tolerance;
    } cases[] = {{"SinOsc", {}, 1e-5}, {"Osc", {0}, 1e-5}, {"OscN", {2}, 1e-3}, {"VOsc", {0.5}, 1e-5}};
    using enum CalcRate;
    for (const int n : kBlockSizes) {
        EngineRig rig({.blockSize = n});
        fillSine(rig, 0);
        fillSine(rig, 1);
        rig.fillBuffer(2, tabulate(8192, [](int i) { return std::sin(2 * pi * i / 8192); }));
        for (const auto& [unit, buffer, tolerance] : cases) {
            for (const auto& [frequencyRate, phaseRate] :
                 {std::pair{control, control}, {audio, control}, {control, audio}, {audio, audio}}) {
                // The phase moves from 1 to -1 over the second block, and the frequency changes with the third.
                const auto phase = [=](int i) { return 1 - 2 * std::clamp(1.0 * (i - n) / n, 0.0, 1.0); };
                const auto hertz = [=](int i) { return i < 2 * n ? 440 : -1000; };
                Def def;
                Ports inputs = buffer;
                inputs.push_back(frequencyRate == audio ? def.audioFeed(tabulate(3 * n, hertz))
                                                        : def.controlFeed({440, 440, -1000}));
                inputs.push_back(phaseRate == audio ? def.audioFeed(tabulate(3 * n, phase)) : def.controlFeed({1, -1}));
                const auto expected = [=](int i) {
                    return std::sin(angle(440, std::min(i, 2 * n)) - angle(1000, std::max(i - 2 * n, 0)) + phase(i));
                };
                EXPECT_TRUE(follows(rig.play(def, def.ar(unit, inputs), 200), expected, 2 * tolerance)) << unit;
                EXPECT_NEAR(rig.firstSamples()[0], std::sin(1), tolerance) << unit;
            }
        }
    }
}

/// The built-in sine as a table of 8192 pairs (2a - b, b - a), read with the fraction f as first + second x (1 + f).
float sineFromPairs(uint32_t phase) {
    static const auto pairs = [] {
        std::vector<float> sine(8193), pairs(2 * 8192);
        for (int i = 0; i <= 8192; ++i)
            sine[i] = static_cast<float>(std::sin(2 * pi * i / 8192));
        for (int i = 0; i < 8192; ++i) {
            pairs[2 * i] = 2 * sine[i] - sine[i + 1];
            pairs[2 * i + 1] = sine[i + 1] - sine[i];
        }
        return pairs;
    }();
    return readPairs(pairs, 8192, phase);
}

TEST(SinOsc, GivesTheBitsOfItsTableAtEveryPoint) {
    const units::SineWavetable sine;
    for (uint32_t point = 0; point < 8192; ++point)
        for (const uint32_t within : {0u, 1u, 0x8000u, 0xabcdu, 0xffffu}) {
            const uint32_t phase = point << 16 | within;
            ASSERT_EQ(std::bit_cast<uint32_t>(sine(phase)), std::bit_cast<uint32_t>(sineFromPairs(phase))) << point;
        }
    // A whole cycle, one point a sample, in vectors where the processor has them.
    for (const uint32_t step : {65536u, 65536u + 4099u}) {
        std::vector<float> filled(8200);
        sine.fill(filled.data(), static_cast<int>(filled.size()), 0x8000, step);
        for (uint32_t i = 0; i < filled.size(); ++i)
            ASSERT_EQ(std::bit_cast<uint32_t>(filled[i]), std::bit_cast<uint32_t>(sineFromPairs(0x8000 + i * step)))
                << i;
    }
    // At control rate: a sample a block, each a block's step on from the last.
    {
        EngineRig rig;
        Def def;
        const Samples heard = rig.play(def, def.kr("SinOsc", {def.controlFeed({100.5f}), 0.25f}), 64 * 40);
        const auto step = static_cast<uint32_t>(static_cast<int32_t>(100.5 * 8192 * 64 / kSampleRate * 65536));
        uint32_t phase = static_cast<uint32_t>(static_cast<int32_t>(0.25 * 8192 * 65536 / (2 * pi)));
        ASSERT_EQ(heard.size(), 40u);
        for (size_t i = 0; i < heard.size(); ++i, phase += step)
            ASSERT_EQ(std::bit_cast<uint32_t>(heard[i]), std::bit_cast<uint32_t>(sineFromPairs(phase))) << i;
    }
    // Running, in blocks of every kind and in both kernels, with the phase wrapping many times.
    inBothKernels([&](const bool wide) {
        for (const int n : kBlockSizes) {
            EngineRig rig({.blockSize = n});
            Def def;
            const Samples heard = rig.play(def, def.ar("SinOsc", {def.controlFeed({5000.5f}), 0.25f}), 300);
            const auto step = static_cast<uint32_t>(static_cast<int32_t>(5000.5 * 8192 / kSampleRate * 65536));
            uint32_t phase = static_cast<uint32_t>(static_cast<int32_t>(0.25 * 8192 * 65536 / (2 * pi)));
            for (size_t i = 0; i < heard.size(); ++i, phase += step)
                ASSERT_EQ(std::bit_cast<uint32_t>(heard[i]), std::bit_cast<uint32_t>(sineFromPairs(phase)))
                    << i << " " << n << (wide ? " with" : " without") << " wide vectors";
        }
    });
}

/// What the phase formula of a table oscillator gives, where `read` interpolates the table at a phase: the frequency
/// and the phase are each an input for every sample, or held (`frequency` or `radians` of size 1).
Samples fromPhaseFormula(const std::function<float(uint32_t)>& read, int points, const Samples& hertz,
                         const Samples& radians, int count) {
    const auto scale = [&](float value, float factor) { return toPhaseUnits(value * factor); };
    const double perHertz = points * (1 / kSampleRate) * 65536;
    const uint32_t heldStep = toPhaseUnits(hertz[0] * perHertz);
    const auto perRadian = static_cast<float>(points * 10430.378350470453);
    Samples out;
    uint32_t phase = 0;
    for (int i = 0; i < count; ++i) {
        out.push_back(read(phase + scale(radians[radians.size() > 1 ? i : 0], perRadian)));
        phase += hertz.size() > 1 ? scale(hertz[i], static_cast<float>(perHertz)) : heldStep;
    }
    return out;
}

TEST(TableOscillators, KeepTheBitsOfTheirFormulaAtAudioRateFrequencyOrPhase) {
    // Ordinary values and wild ones: steps that wrap the phase, and conversions that saturate. After the first 400
    // samples, whole blocks of ordinary values alone.
    std::mt19937 random(21);
    std::uniform_real_distribution<float> spread(-1, 1);
    const auto wild = [&](float ordinary, int i) {
        constexpr float kWild[] = {NAN, INFINITY, -INFINITY, 3e9f, -3e9f, 1e30f, 0x1p31f, -0x1p31f};
        return i % 17 == 5 && i < 400 ? kWild[i / 17 % 8] : ordinary * spread(random);
    };
    constexpr int kCount = 600;
    const Samples hertz = tabulate(kCount, [&](int i) { return wild(20000, i); });
    const Samples radians = tabulate(kCount, [&](int i) { return wild(40, i); });
    // A table in wavetable layout, with pairs that no sine has.
    const Samples pairs = tabulate(2 * 1024, [&](int) { return spread(random); });
    const auto fromPairs = [&](uint32_t phase) { return readPairs(pairs, 1024, phase); };
    // And a table of bare samples, read without interpolation.
    const Samples bare = tabulate(1024, [&](int) { return spread(random); });
    const auto fromBare = [&](uint32_t phase) { return bare[phase >> 16 & 1023]; };
    const struct {
        const char* unit;
        Ports buffer;
        std::function<float(uint32_t)> read;
        int points;
    } sources[] = {{"SinOsc", {}, sineFromPairs, 8192}, {"Osc", {0}, fromPairs, 1024}, {"OscN", {1}, fromBare, 1024}};
    const struct { bool audioFrequency, audioPhase; } rates[] = {{true, true}, {false, true}, {true, false}};
    // A held input takes an ordinary value, or one that converts to no phase or to the largest.
    const float heldHertz[] = {hertz[1], NAN, 3e9f}, heldRadians[] = {radians[1], NAN, 3e9f};
    inBothKernels([&](const bool wide) {
        // A block of 150 is read in stretches of 64, 64 and 16 samples and a tail of 6.
        for (const int n : {1, 64, 37, 150}) {
            EngineRig rig({.blockSize = n});
            rig.fillBuffer(0, pairs);
            rig.fillBuffer(1, bare);
            for (const auto [audioFrequency, audioPhase] : rates)
                for (const int k : {0, 1, 2})
                    for (const auto& [unit, buffer, read, points] : sources) {
                        const Samples frequency = audioFrequency ? hertz : Samples{heldHertz[k]};
                        const Samples phase = audioPhase ? radians : Samples{heldRadians[k]};
                        Def def;
                        Ports inputs = buffer;
                        inputs.push_back(audioFrequency ? def.audioFeed(frequency) : def.controlFeed(frequency));
                        inputs.push_back(audioPhase ? def.audioFeed(phase) : def.controlFeed(phase));
                        const Samples heard = rig.play(def, def.ar(unit, inputs), kCount);
                        const Samples expected = fromPhaseFormula(read, points, frequency, phase, kCount);
                        ASSERT_EQ(heard.size(), expected.size());
                        for (int i = 0; i < kCount; ++i)
                            ASSERT_EQ(std::bit_cast<uint32_t>(heard[i]), std::bit_cast<uint32_t>(expected[i]))
                                << i << " in blocks of " << n << ", " << unit << (wide ? " with" : " without")
                                << " wide vectors at audio rate:" << (audioFrequency ? " frequency" : "")
                                << (audioPhase ? " phase" : "") << ", held value " << k;
                    }
        }
    });
}

TEST(TableOscillators, TakeAProductFoldedIntoTheirPhaseWithTheBitsOfOneThatRuns) {
    // The phase is a sine, which is never NaN, times a signal of ordinary and wild values; a second reader of the
    // product keeps it from being folded into the oscillator. The sine starts away from 0, so that the product's first
    // sample, which the oscillator's constructor reads, is not 0 either.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> spread(-1, 1);
    constexpr int kCount = 300;
    const Samples depths = tabulate(kCount, [&](int i) {
        constexpr float kWild[] = {NAN, INFINITY, -INFINITY, 3e38f, -0.0f, 0};
        return i % 23 == 7 ? kWild[i / 23 % 6] : 30 * spread(random);
    });
    const Samples pitches = tabulate(kCount, [&](int) { return 300 + 200 * spread(random); });
    const auto play = [&](int n, bool moving, bool apart) {
        EngineRig rig({.blockSize = n});
        Def def;
        const Port product =
            def.ar("BinaryOpUGen", {def.ar("SinOsc", {def.audioFeed(pitches), 1}), def.audioFeed(depths)}, 1, 2);
        const Port sine = def.ar("SinOsc", {moving ? def.audioFeed(pitches) : Port(def.controlFeed({440})), product});
        if (apart)
            def.out(0, {product});
        // A lag starts from the sine's first sample, which its constructor computes.
        return rig.play(def, def.ar("Lag", {sine, 0.01f}), kCount);
    };
    inBothKernels([&](const bool wide) {
        for (const int n : kBlockSizes)
            for (const bool moving : {false, true}) {
                const Samples folded = play(n, moving, false), apart = play(n, moving, true);
                for (int i = 0; i < kCount; ++i)
                    ASSERT_EQ(std::bit_cast<uint32_t>(folded[i]), std::bit_cast<uint32_t>(apart[i]))
                        << i << " in blocks of " << n << (wide ? " with" : " without") << " wide vectors"
                        << (moving ? ", the frequency at audio rate" : "");
            }
    });
}

TEST(MorphingOscillators, KeepTheBitsOfTheirFormulaInBothKernels) {
    std::mt19937 random(8);
    std::uniform_real_distribution<float> spread(-1, 1);
    constexpr int kPoints = 512, kCount = 600;
    // Two tables in wavetable layout, with pairs that no wave has.
    const Samples lower = tabulate(2 * kPoints, [&](int) { return spread(random); });
    const Samples upper = tabulate(2 * kPoints, [&](int) { return spread(random); });
    const auto read = [](const Samples& pairs, uint32_t phase) { return readPairs(pairs, kPoints, phase); };
    const double perHertz = kPoints * (1 / kSampleRate) * 65536, perRadian = kPoints * 10430.378350470453;
    // The positions stay between the two tables, so that each block fades from the last block's to its own.
    const Samples positions = {0.25f, 0.75f, 0.5f, 0.5f, 0.1f, 0.9f, 0.3f};
    // An audio-rate phase of ordinary and wild values (conversions that saturate), then ordinary ones alone.
    const Samples radians = tabulate(kCount, [&](int i) {
        // 250 radians are a little below 2^31 phase units, and 500 between 2^31 and 2^32.
        constexpr float kWild[] = {NAN,     INFINITY, -INFINITY, 3e9f, -3e9f, 1e30f,
                                   0x1p31f, -0x1p31f, 250,       -250, 500,   -500};
        return i % 13 == 5 && i < 300 ? kWild[i / 13 % std::size(kWild)] : 40 * spread(random);
    });
    const struct {
        const char* unit;
        Samples frequencies; ///< Held.
        bool audioPhase;     ///< For `VOsc`: its phase is `radians`, or held at 0.7.
    } cases[] = {{"VOsc", {440.5f}, true}, {"VOsc", {-1234.5f}, false}, {"VOsc3", {440.5f, -1234.5f, 3e9f}, false}};
    inBothKernels([&](const bool wide) {
        // A block of 150 with an audio-rate phase is read in stretches of 64, 64 and 16 samples and a tail of 6.
        for (const int n : {1, 64, 37, 150}) {
            EngineRig rig({.blockSize = n});
            rig.fillBuffer(0, lower);
            rig.fillBuffer(1, upper);
            for (const auto& [unit, frequencies, audioPhase] : cases) {
                const bool three = frequencies.size() == 3;
                Def def;
                Ports inputs = {def.controlFeed(positions)};
                for (const float frequency : frequencies)
                    inputs.push_back(frequency);
                if (!three)
                    inputs.push_back(audioPhase ? def.audioFeed(radians) : Port(0.7f));
                const Samples heard = rig.play(def, def.ar(unit, inputs), kCount);
                ASSERT_EQ(heard.size(), size_t{kCount});
                uint32_t phases[3] = {three || audioPhase ? 0 : toPhaseUnits(0.7f * perRadian), 0, 0}, steps[3];
                for (size_t k = 0; k < frequencies.size(); ++k)
                    steps[k] = toPhaseUnits(frequencies[k] * perHertz);
                float fade = 0, slope = 0;
                for (int i = 0; i < kCount; ++i) {
                    if (i % n == 0) {
                        const auto position = [&](int block) {
                            return positions[std::clamp(block, 0, static_cast<int>(positions.size()) - 1)];
                        };
                        const float last = position(i / n - 1), target = position(i / n);
                        fade = last;
                        slope = (target - last) / static_cast<float>(n);
                    }
                    float expected;
                    if (three) {
                        const auto chord = [&](const Samples& table) {
                            return read(table, phases[0]) + read(table, phases[1]) + read(table, phases[2]);
                        };
                        expected = chord(lower) + fade * (chord(upper) - chord(lower));
                        for (int k = 0; k < 3; ++k)
                            phases[k] += steps[k];
                    } else {
                        const uint32_t at = phases[0] + (audioPhase ? toPhaseUnits(radians[i] * perRadian) : 0);
                        expected = read(lower, at) + fade * (read(upper, at) - read(lower, at));
                        phases[0] += steps[0];
                    }
                    fade += slope;
                    ASSERT_EQ(std::bit_cast<uint32_t>(heard[i]), std::bit_cast<uint32_t>(expected))
                        << i << " in blocks of " << n << ", " << unit << (audioPhase ? " with" : " without")
                        << " an audio-rate phase" << (wide ? " with" : " without") << " wide vectors";
                }
            }
        }
    });
}

TEST(COsc, KeepsTheBitsOfItsFormulaInBothKernels) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> spread(-1, 1);
    const Samples pairs = tabulate(2 * 512, [&](int) { return spread(random); });
    const auto read = [&](uint32_t phase) { return readPairs(pairs, 512, phase); };
    const double perHertz = 512 * (1 / kSampleRate) * 65536;
    // Ordinary frequencies and beats, and ones that wrap the phase at every sample, saturate or are not numbers.
    const std::pair<float, float> settings[] = {{440, 3}, {-1000, 0.5f},  {20000, -7},
                                                {NAN, 2}, {1e30f, 1e30f}, {3e5f, INFINITY}};
    constexpr int kCount = 300;
    inBothKernels([&](const bool wide) {
        for (const int n : kBlockSizes) {
            EngineRig rig({.blockSize = n});
            rig.fillBuffer(0, pairs);
            for (const auto& [hertz, beats] : settings) {
                Def def;
                const Samples heard =
                    rig.play(def, def.ar("COsc", {0, def.controlFeed({hertz}), def.controlFeed({beats})}), kCount);
                const uint32_t centre = toPhaseUnits(hertz * perHertz), beat = toPhaseUnits(beats * 0.5f * perHertz);
                uint32_t upper = 0, lower = 0;
                for (int i = 0; i < kCount; ++i, upper += centre + beat, lower += centre - beat)
                    ASSERT_EQ(std::bit_cast<uint32_t>(heard[i]), std::bit_cast<uint32_t>(read(upper) + read(lower)))
                        << i << " at " << hertz << " Hz, beats " << beats << ", in blocks of " << n
                        << (wide ? " with" : " without") << " wide vectors";
            }
        }
    });
}

TEST(Sines, FollowTheirFormulas) {
    double fedBack = 0;
    const struct {
        const char* unit;
        Ports inputs;
        std::function<double(int)> wave;
    } cases[] = {
        {"FSinOsc", {3000, 1}, [](int i) { return std::sin(angle(3000, i) + 1); }},
        {"SinOscFB",
         {440, 0.5},
         [&](int i) { return fedBack = std::sin(angle(440, i) + (i == 0 ? 0 : 0.5 * fedBack)); }},
        {"PSinGrain",
         {3000, 200 / kSampleRate, 0.5},
         [](int i) { return 2 * std::sin(angle(3000, i)) * i * (200 - i) / 40000; }},
        {"COsc", {0, 440, 100}, [](int i) { return std::sin(angle(490, i)) + std::sin(angle(390, i)); }},
        {"VOsc3",
         {0.25, 100, 300, 700},
         [](int i) { return 1.5 * (std::sin(angle(100, i)) + std::sin(angle(300, i)) + std::sin(angle(700, i))); }},
        {"Klang",
         {2, 1000, 1000, 1, 0, 2000, 0.5, 1, 3000, 0.25, 2, 4000, 0.125, 3, 5000, 0.0625, 4, 99},
         [](int i) {
             double sum = 0;
             for (int k = 0; k < 5; ++k)
                 sum += std::exp2(-k) * std::sin(angle(3000 + 2000 * k, i) + k);
             return sum;
         }},
    };
    for (const int blockSize : kBlockSizes) {
        EngineRig rig({.blockSize = blockSize});
        fillSine(rig, 0);
        fillSine(rig, 1, 3);
        for (const auto& [unit, inputs, wave] : cases) {
            Def def;
            EXPECT_TRUE(follows(rig.play(def, def.ar(unit, inputs), 200), wave, 1e-4)) << unit;
            EXPECT_NEAR(rig.firstSamples()[0], wave(0), 1e-4) << unit;
        }
    }
}

TEST(FSinOsc, RetunesWithItsFrequency) {
    Def def;
    const Samples heard =
        slice(EngineRig().play(def, def.ar("FSinOsc", {def.controlFeed({1000, 1100}), 0}), 544), 64, 480);
    EXPECT_NEAR(amplitudeAt(heard, 1100), peak(heard), 1e-3);
    EXPECT_GT(peak(heard), 0.9);
}

/// Synths of one definition may run side by side in lanes, which must give each the bits it has alone: here against
/// the same synths each of its own definition, alike in all but the name, so that none runs beside another. The second
/// input (feedback, or initial phase) changes from block to block; the frequency is held, or moved at audio rate by a
/// sine, and one voice at a time goes wild (NaN, infinities, zero, negative, far beyond the sample rate); some voices
/// start from a wild one.
TEST(RecursiveOscillators, GiveEachSynthSideBySideTheBitsItHasAlone) {
    constexpr float kWild[] = {NAN, INFINITY, -INFINITY, 0, -0.0f, -200, 1e30f, 30000, 1e-30f, -1e9f, 3e5f};
    // The frequency may come through units that run synth after synth between the lanes: a `Vibrato`, which draws
    // from its synth's generator, or a `Formant` added to it.
    enum class Through { nothing, vibrato, formant };
    const auto play = [&](const char* unit, bool modulated, Through through, int voices, int blockSize, bool apart) {
        EngineRig rig({.blockSize = blockSize, .outputs = voices});
        for (int voice = 0; voice < (apart ? voices : 1); ++voice) {
            Def def(voiceDefinition(apart, voice));
            const Port pitch = def.control("pitch", 0);
            const Port sine = def.ar("SinOsc", {def.control("rate", 0), 0});
            Port frequency = modulated ? def.ar("MulAdd", {sine, def.control("depth", 0), pitch}) : pitch;
            if (through == Through::vibrato)
                frequency = def.ar("Vibrato", {frequency, 6, 0.02f, 0, 0, 0.04f, 0.1f, 0});
            else if (through == Through::formant)
                frequency = def.ar("MulAdd", {def.ar("Formant", {pitch, 1760, 880}), 100, frequency});
            const Port amount =
                modulated ? def.ar("MulAdd", {sine, 0.5f, def.control("amount", 0)}) : def.control("amount", 0);
            def.out(def.control("bus", 0), {def.ar(unit, {frequency, amount})});
            rig.load(def);
        }
        for (int voice = 0; voice < voices; ++voice)
            rig.send("/s_new", voiceDefinition(apart, voice), 1000 + voice, 1, 0, "bus", voice, "amount",
                     voice % 4 == 3 ? kWild[voice % std::size(kWild)] : 0.3f * voice);
        return processBlocks(rig, 40, blockSize, [&](int block) {
            for (int voice = 0; voice < voices; ++voice) {
                const bool wild = block >= 10 && block < 34 && (block - 10) % voices == voice;
                const float ordinary = (110.0f + 300 * voice) * (1 + 0.7f * (block % 3));
                const float value = kWild[(block + voice) % std::size(kWild)];
                rig.send("/n_set", 1000 + voice, "pitch", wild && block % 2 ? value : ordinary, "rate",
                         50.0f + 97 * voice, "depth", wild && block % 2 == 0 ? value : ordinary * 0.8f, "amount",
                         wild && block % 3 == 0 ? value : 0.4f * ((block + voice) % 7) - 1);
            }
        });
    };
    inBothKernels([&](const bool wide) {
        for (const char* unit : {"SinOscFB", "FSinOsc"})
            for (const bool modulated : {false, true})
                for (const Through through : {Through::nothing, Through::vibrato, Through::formant})
                    for (const auto& [voices, blockSize] : {std::pair{8, 64}, {3, 64}, {8, 37}, {5, 1}, {7, 13}}) {
                        const Channels together = play(unit, modulated, through, voices, blockSize, false);
                        const Channels apart = play(unit, modulated, through, voices, blockSize, true);
                        ASSERT_TRUE(sameBits(together, apart))
                            << unit << (modulated ? " modulated" : " held") << " through " << static_cast<int>(through)
                            << ", " << voices << " voices in blocks of " << blockSize << (wide ? " with" : " without")
                            << " wide vectors";
                    }
    });
}

TEST(PSinGrain, EndsItsSynthHoweverShortItIs) {
    for (const double samples : {10.0, 0.0, -1.0, double{NAN}}) {
        Def def;
        EngineRig rig;
        rig.start(def, {def.ar("PSinGrain", {440, samples / kSampleRate, 1})});
        EXPECT_THAT(slice(rig.run(128)[0], 10, 54), Each(0));
        EXPECT_FALSE(rig.hasNode(1000)) << samples;
    }
}

/// A fade that crosses from pair to pair within a block starts each pair's stretch where the last left off, which the
/// test against the formula, whose position stays within one pair, does not reach; here the plain kernel is the model.
TEST(MorphingOscillators, GiveTheSameBitsInBothKernelsAsTheyCrossFromPairToPair) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> spread(-1, 1);
    constexpr int kPoints = 256, kTables = 5, kBlock = 150, kCount = 6 * kBlock;
    Channels tables;
    for (int number = 0; number < kTables; ++number)
        tables.push_back(tabulate(2 * kPoints, [&](int) { return spread(random); }));
    const Samples radians = tabulate(kCount, [&](int) { return 40 * spread(random); });
    // Each block crosses one whole number or more, up or down, so that stretches start and end anywhere in it.
    const Samples positions = {0.2f, 2.7f, 1.1f, 3.4f, 3.9f, 0.6f};
    const struct {
        const char* unit;
        Ports frequencies;
        bool audioPhase;
    } cases[] = {{"VOsc", {440.5f}, true}, {"VOsc", {-1234.5f}, false}, {"VOsc3", {440.5f, -1234.5f, 3e9f}, false}};
    for (const auto& [unit, frequencies, audioPhase] : cases) {
        Channels heard;
        inBothKernels([&](bool) {
            EngineRig rig({.blockSize = kBlock});
            for (int number = 0; number < kTables; ++number)
                rig.fillBuffer(number, tables[number]);
            Def def;
            Ports inputs = {def.controlFeed(positions)};
            inputs.insert(inputs.end(), frequencies.begin(), frequencies.end());
            if (frequencies.size() == 1)
                inputs.push_back(audioPhase ? def.audioFeed(radians) : Port(0.7f));
            heard.push_back(rig.play(def, def.ar(unit, inputs), kCount));
        });
        EXPECT_TRUE(sameBits({heard[1]}, {heard[0]}))
            << unit << (audioPhase ? " with" : " without") << " an audio-rate phase";
    }
}

TEST(VOsc, FadesThroughEveryPairOnItsWay) {
    for (const char* unit : {"VOsc", "VOsc3"}) {
        EngineRig rig;
        // Wavetables of one point, and so of a constant.
        const Samples levels = {0, 32, 0, 5};
        for (int number = 0; number < 4; ++number)
            rig.fillBuffer(number, {levels[number], 0});
        Def def;
        const int voices = unit == std::string("VOsc") ? 1 : 3;
        EXPECT_TRUE(follows(rig.play(def, def.ar(unit, {def.controlFeed({0, 2})}), 192),
                            [=](int i) { return voices * std::max(32 - std::abs(i - 96), 0); }));
        // Below 0 there are no buffers, so 0 and 1 stand in; only VOsc rounds the position down.
        EXPECT_THAT(rig.play(def, def.ar(unit, {-0.25}), 64), Each(voices == 1 ? 24 : -24));
    }
}

TEST(TableOscillators, AreSilentOnTablesThatTheyCannotRead) {
    const struct {
        int samples;
        const char* warning;
    } cases[] = {{1000, "Warning: size of wavetable not a power of two ("},
                 {1 << 18, "Warning: wave table too big ("},
                 {1, nullptr}};
    for (const std::string unit : {"Osc", "OscN", "COsc", "VOsc", "VOsc3"}) {
        for (const auto& [samples, warning] : cases) {
            // A warning in each of 10,002 calls, the constructor's among them: the first 5 and the 10,000th are told.
            EngineRig rig({.blockSize = 1});
            rig.fillBuffer(0, Samples(samples, 1));
            rig.fillBuffer(1, Samples(samples, 1));
            Def def;
            EXPECT_THAT(rig.play(def, def.ar(unit, {0, 440}), 10001), Each(unit == "OscN" && samples == 1)) << unit;
            EXPECT_EQ(rig.takeLog(), warning ? Lines(6, warning + unit + ")\n") : Lines());
        }
    }
    for (const char* options : {"numBuffers=1", "numBuffers=2"}) {
        EngineRig rig({.options = options});
        fillSine(rig, 0);
        Def def;
        EXPECT_THAT(rig.play(def, def.ar("VOsc", {0, 440}), 64), Each(0));
        EXPECT_THAT(rig.takeLog(), IsEmpty());
    }
}

TEST(Osc, FollowsItsBufferToANewSize) {
    Def def;
    EngineRig rig;
    rig.start(def, {def.ar("Osc", {0, 1500, 0})});
    EXPECT_THAT(rig.run(64)[0], Each(0));
    for (const int samples : {8192, 1024}) {
        fillSine(rig, 0, 1, samples);
        EXPECT_NEAR(amplitudeAt(rig.run(64)[0], 1500), 1, 1e-3);
    }
}

TEST(Klank, RingsAtEachPartialAndDecays) {
    for (const int blockSize : kBlockSizes) {
        Def def;
        Ports inputs = {def.audioFeed({1, 0}), 2, 1000, 0.5};
        for (int k = 1; k <= 5; ++k)
            inputs.insert(inputs.end(), {1000 * k, k, 0.01 * k});
        // The impulse response of 1 / (1 - 2 r cos(w) z^-1 + r^2 z^-2), summed over the partials.
        const auto ringing = [](int i) {
            double sum = 0;
            for (int k = 1; k <= 5 && i >= 0; ++k) {
                const double r = std::pow(0.001, 1 / (0.005 * k * kSampleRate));
                const double w = std::acos(2 * r * std::cos(angle(2000 * k + 1000, 1)) / (1 + r * r));
                sum += k / 4.0 * std::pow(r, i) * std::sin(w * (i + 1)) / std::sin(w);
            }
            return sum;
        };
        const Samples heard = EngineRig({.blockSize = blockSize}).play(def, def.ar("Klank", inputs), 8000);
        EXPECT_TRUE(follows(
            heard, [&](int i) { return ringing(i) - ringing(i - 2); }, 1e-4));
        // Clearing the two states one by one after every sample can keep a resonator just stirring.
        EXPECT_LE(std::abs(heard.back()), blockSize == 1 ? 1e-14 : 0);
    }
}

TEST(Klank, PassesADifferenceWithoutARingTime) {
    Def def;
    EXPECT_THAT(EngineRig().play(def, def.ar("Klank", {def.audioFeed({1, 2, 5}), 1, 0, 1, 440, 4, 0}), 5),
                ElementsAre(1, 2, 4, 3, 0));
}

double train(double radians, int harmonics) {
    double sum = 0;
    for (int k = 1; k <= harmonics; ++k)
        sum += std::cos(k * radians);
    return sum / harmonics;
}

/// The kernels for lanes work out the fraction between two points in fewer operations than the plain kernels, from the
/// phase or from the phase moved up so that its point is at the top: every fraction, whatever the bits above it, must
/// be the float that the plain kernels make of 1 + f, less 1.
TEST(PhaseFractions, AreInTheLanesWhatThePlainKernelsMakeOfThem) {
    for (uint32_t low = 0; low < 0x10000; low += units::kLaneCount) {
        units::PhaseLanes phases{};
        for (int lane = 0; lane < units::kLaneCount; ++lane)
            phases[lane] = (low + lane) | (0x9e3779b9u * (low + lane)) << 16;
        const units::FloatLanes fractions[] = {units::fractionLanes(phases), units::fractionLanes<3>(phases << 3)};
        for (int lane = 0; lane < units::kLaneCount; ++lane) {
            const float plain = std::bit_cast<float>((phases[lane] & 0xffff) << 7 | 0x3f800000) - 1;
            for (const units::FloatLanes& lanes : fractions)
                ASSERT_EQ(std::bit_cast<uint32_t>(lanes[lane]), std::bit_cast<uint32_t>(plain)) << phases[lane];
        }
    }
}

TEST(ImpulseTrains, AreSumsOfEqualHarmonicsBelowHalfTheSampleRate) {
    // 24 harmonics fit, and the phase comes to lie everywhere about the peaks.
    constexpr double kHertz = 997;
    const auto at = [](int i, int harmonics, double offset = 0) {
        return train(angle(kHertz, i) + 2 * pi * offset, harmonics);
    };
    Samples saws[std::size(kBlockSizes)];
    for (Samples* saw = saws; const int n : kBlockSizes) {
        Def def;
        EngineRig rig({.blockSize = n});
        rig.start(def, {def.ar("Blip", {kHertz, 1000}), def.ar("Blip", {kHertz, def.controlFeed({3, 7})}),
                        def.ar("Saw", {kHertz}), def.ar("Pulse", {kHertz, 0.25}), def.ar("Pulse", {kHertz, 0})});
        const Channels heard = rig.run(2000);
        const auto rise = [=](int i) { return std::clamp(1.0 * i / n, 0.0, 1.0); };
        EXPECT_TRUE(follows(
            heard[0], [&](int i) { return at(i, 24); }, 4e-3));
        EXPECT_TRUE(follows(
            heard[1], [&](int i) { return std::lerp(at(i, 3), at(i, 7), rise(i - n)); }, 4e-3));
        double sum = -0.46;
        EXPECT_TRUE(follows(
            heard[2], [&](int i) { return sum = 0.999 * sum + at(i, 24); }, 2e-2));
        sum = 0;
        EXPECT_TRUE(follows(
            heard[3], [&](int i) { return sum = 0.999 * sum + at(i, 24) - at(i, 24, 0.25 * rise(i)); }, 2e-2));
        EXPECT_THAT(heard[4], Each(0));
        *saw++ = heard[2];
    }
    // One sample at a time, and four.
    EXPECT_THAT(saws, Each(saws[0]));
}

TEST(ImpulseTrains, FadeInNewHarmonicsAtTheHigherFrequency) {
    Def def;
    const Port frequency = def.controlFeed({5000, 2500});
    EngineRig rig;
    rig.start(def, {def.ar("Blip", {frequency, 99}), def.ar("Saw", {frequency}), def.ar("Pulse", {frequency, 0.5})});
    const Channels heard = rig.run(192);
    const auto at = [](int i, double offset = 0) {
        const double radians = angle(5000, std::min(i, 128)) + angle(2500, std::max(i - 128, 0)) + 2 * pi * offset;
        return std::lerp(train(radians, 4), train(radians, 9), std::clamp(i / 64.0 - 1, 0.0, 1.0));
    };
    EXPECT_TRUE(follows(
        heard[0], [&](int i) { return at(i); }, 2e-3));
    double sum = -0.46;
    EXPECT_TRUE(follows(
        heard[1], [&](int i) { return sum = 0.999 * sum + at(i); }, 5e-3));
    sum = 0;
    EXPECT_TRUE(follows(
        heard[2], [&](int i) { return sum = 0.999 * sum + at(i) - at(i, std::min(i / 128.0, 0.5)); }, 5e-3));
}

/// Saw and Pulse at a held frequency, step by step as their equations have it, at the engine's rate.
struct TrainModel {
    explicit TrainModel(float hertz)
        : step(static_cast<uint32_t>(float_to_int_saturated_double(hertz * (std::exp2(28) / kSampleRate)))),
          harmonics(std::clamp(float_to_int_saturated_double(kSampleRate * 0.5 / hertz), 1, 1 << 28)),
          scale(static_cast<float>(0.5 / harmonics)) {}

    static int32_t float_to_int_saturated_double(double x) {
        return std::isnan(x) ? 0 : x >= 2147483647.0 ? INT32_MAX : x <= -2147483648.0 ? INT32_MIN : int32_t(x);
    }
    static float read(const float* table, uint32_t phase) {
        const float* entry = &table[(phase >> 16) % 8192];
        const float fraction = std::bit_cast<float>((phase & 0xffff) << 7 | 0x3f800000) - 1;
        return entry[0] + fraction * (entry[1] - entry[0]);
    }
    /// sin((2N + 1) a) / sin(a), or nothing at the top of an impulse.
    std::optional<float> ratio(uint32_t phase) const {
        const auto& tables = engine::kSineTables;
        const float numerator = read(tables.sine.data(), phase * (2 * harmonics + 1));
        const float* cosecant = &tables.cosecant[(phase >> 16) % 8192];
        if (cosecant[0] != engine::kCosecantPole && cosecant[1] != engine::kCosecantPole)
            return numerator * read(tables.cosecant.data(), phase);
        const float sine = read(tables.sine.data(), phase);
        return std::abs(sine) < 0.0005f ? std::nullopt : std::optional(numerator / sine);
    }

    uint32_t step;
    int32_t harmonics;
    float scale;
};

Samples modelSaw(float hertz, int count) {
    const TrainModel train(hertz);
    Samples out;
    float sum = -0.46f;
    for (uint32_t phase = 0; std::ssize(out) < count; phase += train.step) {
        const std::optional<float> ratio = train.ratio(phase);
        out.push_back(sum = (ratio ? (*ratio - 1) * train.scale : 1) + sum * 0.999f);
    }
    return out;
}

/// The width comes in over the first block.
Samples modelPulse(float hertz, float width, int blockSize, int count) {
    const TrainModel train(hertz);
    const auto pulse = [&](uint32_t phase) { return train.ratio(phase).value_or(1 / train.scale + 1); };
    const int32_t target = TrainModel::float_to_int_saturated_double(width * 268435456.0f);
    const auto offsetStep =
        static_cast<uint32_t>(TrainModel::float_to_int_saturated_double(target * (1.0 / blockSize)));
    Samples out;
    float sum = 0;
    uint32_t phase = 0, offset = 0;
    for (int i = 0; i < count; ++i, phase += train.step) {
        out.push_back(sum = (pulse(phase) - pulse(phase + offset)) * train.scale + sum * 0.999f);
        offset = i + 1 < blockSize ? offset + offsetStep : target;
    }
    return out;
}

TEST(ImpulseTrains, KeepTheBitsOfTheirEquationsAtOrdinaryFrequencies) {
    for (const int n : kBlockSizes) {
        for (const float hertz : {16.0f, 55.0f, 440.0f, 997.0f, 5000.0f, 23000.0f}) {
            Def def;
            EngineRig rig({.blockSize = n});
            rig.start(def, {def.ar("Saw", {hertz}), def.ar("Pulse", {hertz, 0.3})});
            const Channels heard = rig.run(6000);
            EXPECT_TRUE(near(heard[0], modelSaw(hertz, 6000))) << hertz << " Hz, blocks of " << n;
            EXPECT_TRUE(near(heard[1], modelPulse(hertz, 0.3f, n, 6000))) << hertz << " Hz, blocks of " << n;
        }
    }
}

TEST(ImpulseTrains, StayInTheirRangeAtAnyFrequency) {
    // Standing still, slower than the table's steps near a zero, backwards, aliased and undefined.
    for (const float hertz :
         {0.0f, 1e-4f, 1e-3f, 0.5f, 3.0f, -0.5f, -440.0f, 47999.0f, 48000.5f, 96000.0f, 1e7f, NAN}) {
        for (const char* unit : {"Saw", "Pulse"}) {
            Def def;
            const Samples heard = EngineRig().play(def, def.ar(unit, {hertz, 0.3}), 20000);
            EXPECT_LE(peak(heard), 1.5) << unit << " at " << hertz << " Hz";
        }
    }
    // Backwards they are the same trains.
    for (const auto& [unit, hertz, others] :
         {std::tuple{"Saw", 440.0f, Ports{}}, {"Saw", 0.5f, Ports{}}, {"Blip", 3000.0f, Ports{40}}}) {
        const auto play = [&](float frequency) {
            Def def;
            Ports inputs = others;
            inputs.insert(inputs.begin(), frequency);
            return EngineRig().play(def, def.ar(unit, inputs), 4000);
        };
        EXPECT_TRUE(near(play(-hertz), play(hertz), 1e-4)) << unit << " at " << hertz << " Hz";
    }
}

TEST(ImpulseTrains, ComeBackAtOnceFromAFrequencyThatIsNotFinite) {
    // A block each, then 440 Hz again. Before, the integrators came back holding 30 and more.
    const Samples frequencies = {440, NAN, INFINITY, -INFINITY, NAN, 440, 440, 440};
    for (const char* unit : {"Saw", "Pulse"}) {
        Def def;
        const Samples heard = EngineRig().play(def, def.ar(unit, {def.controlFeed(frequencies), 0.5}), 64 * 8);
        const std::span<const float> undefined(heard.begin() + 64, 64 * 4), after(heard.begin() + 64 * 5, 64 * 3);
        EXPECT_THAT(undefined, Each(0)) << unit;
        EXPECT_LE(peak(after), 1.5) << unit;
        EXPECT_GT(peak(after), 0.3) << unit;
    }
}

TEST(ImpulseTrains, TurnAtOnceWhenTheirFrequencyChangesSign) {
    // Three blocks at 200 Hz take the phase 0.8 of a period from the top of an impulse; the fourth, at 150 Hz the
    // other way, fades in more harmonics. Had it gone on for a block at 200 Hz it would pass the top, and then pass it
    // again on its way back, and the integrators would count the impulse twice.
    for (const float sign : {1.0f, -1.0f}) {
        const Samples frequencies = {sign * 200, sign * 200, sign * 200, -sign * 150, -sign * 150};
        Def def;
        const Port frequency = def.controlFeed(frequencies);
        EngineRig rig;
        rig.start(def, {def.ar("Saw", {frequency}), def.ar("Pulse", {frequency, 0.5})});
        const Channels heard = rig.run(64 * 12);

        double radians = 0, saw = -0.46, pulse = 0;
        const auto at = [&](int i, double offset) {
            const double turning = std::clamp(i / 64.0 - 3, 0.0, 1.0);
            return std::lerp(train(radians + offset, 120), train(radians + offset, 160), turning);
        };
        EXPECT_TRUE(follows(
            heard[0],
            [&](int i) {
                saw = 0.999 * saw + at(i, 0);
                radians += kRadiansPerHz * frequencies[std::min(i / 64, 4)];
                return saw;
            },
            2e-2))
            << sign;
        radians = 0;
        EXPECT_TRUE(follows(
            heard[1],
            [&](int i) {
                pulse = 0.999 * pulse + at(i, 0) - at(i, pi * std::min(i / 64.0, 1.0));
                radians += kRadiansPerHz * frequencies[std::min(i / 64, 4)];
                return pulse;
            },
            2e-2))
            << sign;
    }
}

/// The burst of a formant of 2000 Hz and a width of 900 Hz, so many samples into a period.
double burst(double i) { return angle(900, i) < 2 * pi ? (1 - std::cos(angle(900, i))) * std::sin(angle(2000, i)) : 0; }

TEST(Formant, PlaysAWindowedBurstInEachPeriod) {
    for (const int blockSize : kBlockSizes) {
        Def def;
        const Samples heard = EngineRig({.blockSize = blockSize}).play(def, def.ar("Formant", {430, 2000, 900}), 400);
        EXPECT_TRUE(follows(
            heard, [](int i) { return burst(std::fmod(i, kSampleRate / 430)); }, 3e-3));
    }
}

TEST(Formant, TakesItsFundamentalAndWidthWhicheverWayTheyAreGiven) {
    const auto play = [](float fundamental, float formant, float width) {
        Def def;
        return EngineRig().play(def, def.ar("Formant", {fundamental, formant, width}), 2000);
    };
    const Samples forwards = play(430, 2000, 900);
    EXPECT_EQ(play(-430, 2000, -900), forwards);
    // A sine read backwards from its table without interpolation is one entry off.
    EXPECT_TRUE(follows(
        play(430, -2000, 900), [&](int i) { return -forwards[i]; }, 2e-3));
}

TEST(Formant, BeginsABurstWhenItsFundamentalStopsWithAPeriodDue) {
    Def def;
    const Port port = def.ar("Formant", {def.controlFeed({70000, 70000, 70000, 0}), 2000, 900});
    EXPECT_TRUE(follows(slice(EngineRig({.blockSize = 1}).play(def, port, 100), 4, 96), burst, 3e-3));
}

} // namespace
} // namespace zelkor::test
