// The low-frequency oscillators, the rate converters, and the range and mapping units.
#include "engine/world.h"
#include "support/engine_rig.h"
#include "support/kernels.h"
#include "units/kit/inputs.h"

#include <gmock/gmock.h>

namespace zelkor::test {
namespace {

using testing::Each;
using testing::ElementsAre;
using Formula = std::function<double(int)>;

/// A power of two, so that phases are exact: 1024 Hz has a period of 32 samples.
constexpr double kRate = 32768;

EngineRig rigOf(int blockSize = 64) { return EngineRig({.blockSize = blockSize, .sampleRate = kRate}); }
double fraction(double x) { return x - std::floor(x); }

/// The part of a cycle of 32 samples that has gone by.
double cycle(double i) { return fraction(i / 32); }
double triangle(double i) { return std::asin(std::sin(2 * std::numbers::pi * i / 32)) * 2 / std::numbers::pi; }
double parabolic(double i) { return std::copysign(1 - std::pow(triangle(i), 2), triangle(i + 8)); }

TEST(LFOscillators, DrawTheirWavesAtHeldAndAudioRateFrequencies) {
    const struct {
        const char* unit;
        float frequency;
        Ports others;
        Formula wave;
    } cases[] = {
        {"LFPulse", 1024, {0, 0.25}, [](int i) { return cycle(i) < 0.25; }},
        {"LFPulse", 1024, {0, 0}, [](int i) { return i > 0 && i % 32 == 0; }},
        {"LFPulse", 1024, {0.5, 0.7}, [](int i) { return cycle(i + 16) < 0.7 && i % 32 != 16; }},
        {"LFSaw", 1024, {0.5}, [](int i) { return 2 * cycle(i + 24) - 1; }},
        {"LFSaw", -1024, {0}, [](int i) { return 1 - 2 * cycle(i + 16); }},
        {"LFPar", 1024, {0}, parabolic},
        {"LFCub", 1024, {0}, [](int i) { return (3 * triangle(i) - std::pow(triangle(i), 3)) / 2; }},
        {"LFTri", 1024, {-7}, [](int i) { return triangle(i + 8); }},
        {"VarSaw", 1024, {3, 0.25}, [](int i) { return 2 * std::min(cycle(i) / 0.25, (1 - cycle(i)) / 0.75) - 1; }},
        {"VarSaw", 1024, {0, 1}, [](int i) { return 2 * cycle(i) / 0.999 - 1; }},
        {"Impulse", 1024, {0}, [](int i) { return i % 32 == 0; }},
        {"Impulse", 1024, {-0.75}, [](int i) { return i % 32 == 24; }},
        {"Impulse", -1024, {0.25}, [](int i) { return i % 32 == 8; }},
        // Its constructor uses up a sample, and its first reset comes after half a cycle.
        {"SyncSaw",
         1024,
         {1536},
         [](int i) { return 2 * (i < 15 ? cycle(1.5 * (i + 1) + 16) : fraction(1.5 * cycle(i + 17))) - 1; }},
        {"LFGauss", 32 / kRate, {0.5, 0, 1, 0}, [](int i) { return std::exp(-2 * std::pow(2 * cycle(i) - 1, 2)); }},
        // Backwards, each wraps at the end it is heading for.
        {"LFPulse", -1024, {0, 0.25}, [](int i) { return cycle(-i) < 0.25; }},
        {"LFPulse", -1024, {0.5, 0.7}, [](int i) { return cycle(16 - i) < 0.7; }},
        {"LFPar", -1024, {0.5}, [](int i) { return parabolic(4 - i); }},
        {"LFCub", -1024, {0}, [](int i) { return (3 * triangle(-i) - std::pow(triangle(-i), 3)) / 2; }},
        {"LFTri", -1024, {-7}, [](int i) { return triangle(8 - i); }},
        {"VarSaw", -1024, {3, 0.25}, [](int i) { return 2 * std::min(cycle(-i) / 0.25, (1 - cycle(-i)) / 0.75) - 1; }},
    };
    for (const int blockSize : kBlockSizes) {
        for (const auto& [unit, frequency, others, wave] : cases) {
            Def def;
            for (const Port first : {Port(frequency), def.audioFeed({frequency})}) {
                Ports inputs = others;
                inputs.insert(inputs.begin(), first);
                EXPECT_TRUE(follows(rigOf(blockSize).play(def, def.ar(unit, inputs), 200), wave, 1e-6)) << unit;
            }
        }
    }
}

TEST(LFOscillators, StayInTheirRangeAtAnyFrequency) {
    const struct {
        const char* unit;
        Ports others;
        float low, high;
    } cases[] = {
        {"LFPulse", {0, 0.5}, 0, 1}, {"LFSaw", {0}, -1, 1},       {"LFPar", {0}, -1, 1},     {"LFCub", {0}, -1, 1},
        {"LFTri", {0}, -1, 1},       {"VarSaw", {0, 0.3}, -1, 1}, {"SyncSaw", {700}, -1, 1},
    };
    // Steps longer than a cycle, a NaN and an infinity, then an ordinary frequency again.
    const Samples frequencies = {-3e6, 1e7, -700, NAN, 440, INFINITY, -INFINITY, 440};
    for (const auto& [unit, others, low, high] : cases) {
        Def def;
        Ports inputs = others;
        inputs.insert(inputs.begin(), def.audioFeed(tabulate(8 * 64, [&](int i) { return frequencies[i / 64]; })));
        const Samples heard = rigOf().play(def, def.ar(unit, inputs), 8 * 64);
        EXPECT_TRUE(std::ranges::all_of(heard, [&](float x) { return x >= low && x <= high; })) << unit;
        EXPECT_GT(peak(std::span(heard).last(60)), 0.5) << unit;
    }
}

TEST(SyncSaw, MirrorsItsSawAndIgnoresTheDirectionOfItsSync) {
    const auto play = [](float sync, float saw) {
        Def def;
        return rigOf().play(def, def.ar("SyncSaw", {sync, saw}), 300);
    };
    const Samples forwards = play(1000, 1536);
    EXPECT_TRUE(follows(
        play(1000, -1536), [&](int i) { return -forwards[i]; }, 1e-6));
    EXPECT_TRUE(follows(
        play(-1000, 1536), [&](int i) { return forwards[i]; }, 1e-6));
}

TEST(LFOscillators, FollowAFrequencyThatChangesWithinABlock) {
    Def def;
    const Port frequency = def.audioFeed(tabulate(11, [](int i) { return i < 10 ? 1024 : -1024; }));
    EXPECT_TRUE(follows(rigOf().play(def, def.ar("LFSaw", {frequency, 0}), 30),
                        [](int i) { return (10 - std::abs(i - 10)) / 16.0; }));
}

/// Synths of one definition may run side by side in lanes, which must give each the bits it has alone: here against
/// the same synths each of its own definition, alike in all but the name, so that none runs beside another. The
/// frequency is held through each block, or moved at audio rate by a sine, through ordinary and wild values (NaN,
/// infinities, zero, negative, far beyond the sample rate), and the initial phases go far outside the cycle too. The
/// pulses' and skewed saws' widths, and the synced saws' own frequencies, change from block to block, wild ones too.
TEST(LFOscillators, GiveEachSynthSideBySideTheBitsItHasAlone) {
    constexpr float kWild[] = {NAN, INFINITY, -INFINITY, 0, -0.0f, -200, 1e30f, 30000, 1e-30f, -1e9f};
    constexpr float kPhases[] = {0, 0.5f, -1, 1, 7.5f, NAN, 1e30f, -3};
    const auto play = [&](const char* unit, bool modulated, int voices, int blockSize, bool apart) {
        EngineRig rig({.blockSize = blockSize, .sampleRate = kRate, .outputs = voices});
        for (int voice = 0; voice < (apart ? voices : 1); ++voice) {
            Def def(voiceDefinition(apart, voice));
            const Port pitch = def.control("pitch", 0);
            const Port frequency =
                modulated
                    ? def.ar("MulAdd", {def.ar("SinOsc", {def.control("rate", 0), 0}), def.control("depth", 0), pitch})
                    : pitch;
            // A synced saw's second input is its own frequency, which the width stands for, and which follows the
            // sync's at audio rate when that moves.
            const Port width = def.control("width", 0);
            const Ports inputs = unit == std::string("SyncSaw")
                                     ? Ports{frequency, modulated ? def.ar("MulAdd", {frequency, 1.5f, width}) : width}
                                     : Ports{frequency, def.control("phase", 0), width};
            def.out(def.control("bus", 0), {def.ar(unit, inputs)});
            rig.load(def);
        }
        for (int voice = 0; voice < voices; ++voice)
            rig.send("/s_new", voiceDefinition(apart, voice), 1000 + voice, 1, 0, "bus", voice, "phase",
                     kPhases[voice % std::size(kPhases)]);
        return processBlocks(rig, 30, blockSize, [&](int block) {
            for (int voice = 0; voice < voices; ++voice) {
                // Ordinary pitches that change from block to block, then one voice at a time wild.
                const bool wild = block >= 10 && block < 26 && (block - 10) % voices == voice;
                const float ordinary = (110.0f + 300 * voice) * (1 + 0.7f * (block % 3));
                const float value = kWild[(block + voice) % std::size(kWild)];
                const float width = 0.1f * (1 + (block + voice) % 9) * (unit == std::string("SyncSaw") ? 3000 : 1);
                rig.send("/n_set", 1000 + voice, "pitch", wild && block % 2 ? value : ordinary, "rate",
                         50.0f + 97 * voice, "depth", wild && block % 2 == 0 ? value : ordinary * 0.8f, "width",
                         wild && block % 3 == 0 ? value : width);
            }
        });
    };
    inBothKernels([&](const bool wide) {
        for (const char* unit : {"LFSaw", "LFTri", "LFPar", "LFCub", "LFPulse", "VarSaw", "SyncSaw"})
            for (const bool modulated : {false, true})
                for (const auto& [voices, blockSize] : {std::pair{8, 64}, {3, 64}, {8, 37}, {5, 1}, {7, 13}}) {
                    const Channels together = play(unit, modulated, voices, blockSize, false);
                    const Channels apart = play(unit, modulated, voices, blockSize, true);
                    ASSERT_TRUE(sameBits(together, apart))
                        << unit << (modulated ? " modulated" : " held") << ", " << voices << " voices in blocks of "
                        << blockSize << (wide ? " with" : " without") << " wide vectors";
                }
    });
}

/// The parabolic, cubic, triangle and saw waves at held frequencies, one sample after another as the equations have
/// them, against the units alone and side by side, bit for bit. The frequencies go through steps of exactly 2^-25 and
/// just below, steps that add up to a quarter of the parabola's cycle in a block and just beyond, steps of audio rate
/// that leave the cycle many times in a block, up to and beyond 24 in all, zero, backwards, steps far too fine for the
/// phase to stay a whole number of 2^-48 after them, and steps just below, at and beyond a quarter of the saw's cycle;
/// the phases start within a cycle, at its ends, just outside it, and where the parabola's phase comes within 2^-25
/// below 1, where it turns from crest to trough.
TEST(LFOscillators, FollowTheirEquationsSampleBySampleAtHeldFrequencies) {
    struct Wave {
        const char* unit;
        double low, cycle;
        bool wrapsAtRead; ///< Brought back into the cycle as the phase is read, or else after each step.
        bool atItsEnd;    ///< After each step, brought back only at the end that the step heads for.
        double startOffset;
        float (*value)(double phase);
        std::vector<float> phases;
    };
    const Wave waves[] = {
        {"LFPar",
         -1,
         4,
         true,
         false,
         0,
         [](double p) {
             return p >= 1 ? static_cast<float>(p - 2) * static_cast<float>(p - 2) - 1
                           : 1 - static_cast<float>(p) * static_cast<float>(p);
         },
         {0, 1, -1, 2.9999f, 3.5f, -1.5f, 1e-20f, 1 - 0x1p-24f}},
        {"LFCub",
         0,
         2,
         true,
         false,
         0.5,
         [](double p) {
             const auto u = static_cast<float>(p < 1 ? p : 2 - p);
             return (6 - 4 * u) * (u * u) - 1;
         },
         {0, 0.5f, 1.5f, -0.75f, 1.25f, -0.5f, 0.3f, 1e-20f}},
        {"LFTri",
         -1,
         4,
         false,
         false,
         0,
         [](double p) { return static_cast<float>(p > 1 ? 2 - p : p); },
         {0, 0.5f, 3.5f, 2.25f, 1, 2.999f, 0.7f, 1e-20f}},
        {"LFSaw",
         -1,
         2,
         false,
         true,
         0,
         [](double p) { return static_cast<float>(p); },
         {0, 1, -1, 0.999f, -0.999f, 1.5f, -1.5f, 1e-20f}},
    };
    // In units of the step that a frequency of 1 Hz takes, 2^-13 a sample for the parabola and triangle here.
    const float frequencies[] = {0.3f, 1.7f,  440,   -1.7f, 128,  128.01f, 5000,    0x1p-12f,         -128,
                                 5,    -0.3f, 0,     -2500, 200,  1e-8f,   3000,    0x1p-12f * 0.99f, 4095.9f,
                                 4096, -2048, -4096, 8000,  -440, 1000.3f, -4095.9f};
    const auto play = [&](const Wave& wave, int voices, int blockSize) {
        EngineRig rig({.blockSize = blockSize, .sampleRate = kRate, .outputs = voices});
        Def def(voiceDefinition(false, 0));
        def.out(def.control("bus", 0), {def.ar(wave.unit, {def.control("pitch", 0), def.control("phase", 0)})});
        rig.load(def);
        for (int voice = 0; voice < voices; ++voice)
            rig.send("/s_new", voiceDefinition(false, 0), 1000 + voice, 1, 0, "bus", voice, "phase",
                     wave.phases[voice % wave.phases.size()]);
        const auto pitch = [&](int block, int voice) {
            return frequencies[(block / 2 + voice) % std::size(frequencies)] * (wave.cycle == 2 ? 2 : 1);
        };
        const Channels heard = processBlocks(rig, 40, blockSize, [&](int block) {
            for (int voice = 0; voice < voices; ++voice)
                rig.send("/n_set", 1000 + voice, "pitch", pitch(block, voice));
        });
        Channels expected(voices);
        const auto hzFactor = static_cast<float>(wave.cycle / kRate);
        const auto wrap = [&](double& phase) {
            if (!(phase >= wave.low && phase < wave.low + wave.cycle))
                phase += phase < wave.low ? wave.cycle : -wave.cycle;
        };
        const auto wrapAtItsEnd = [&](double& phase, float step) {
            if (step >= 0 && phase >= wave.low + wave.cycle)
                phase -= wave.cycle;
            else if (step < 0 && phase <= wave.low)
                phase += wave.cycle;
        };
        for (int voice = 0; voice < voices; ++voice) {
            double phase = wave.phases[voice % wave.phases.size()] + wave.startOffset;
            for (int block = 0; block < 40; ++block) {
                const float step = hzFactor * pitch(block, voice);
                for (int i = 0; i < blockSize; ++i) {
                    if (wave.wrapsAtRead)
                        wrap(phase);
                    expected[voice].push_back(wave.value(phase));
                    phase += step;
                    if (wave.atItsEnd)
                        wrapAtItsEnd(phase, step);
                    else if (!wave.wrapsAtRead)
                        wrap(phase);
                }
            }
        }
        return std::pair{heard, expected};
    };
    inBothKernels([&](const bool wide) {
        for (const Wave& wave : waves)
            for (const auto& [voices, blockSize] : {std::pair{8, 64}, {3, 64}, {8, 37}, {1, 64}, {2, 1}}) {
                const auto [heard, expected] = play(wave, voices, blockSize);
                ASSERT_TRUE(sameBits(heard, expected)) << wave.unit << ", " << voices << " voices in blocks of "
                                                       << blockSize << (wide ? " with" : " without") << " wide vectors";
            }
    });
}

/// The saw, the pulse and the skewed saw at held frequencies, one sample after another as their equations have them,
/// against the units alone and side by side, bit for bit, with widths that change from block to block. The saw wraps
/// at the end it is heading for, downwards at -1 itself; the pulse and the skewed saw take the width, read once a
/// block, where their phase leaves the cycle, and the pulse gives its one sample a cycle as it leaves it upwards. The
/// frequencies go from below a step of 2^-25 to steps that leave the cycle more than 24 times a block, both ways, and
/// the phases start at the ends of the cycle, just inside them and outside by more than a cycle.
TEST(LFOscillators, FollowTheirEquationsWithTheirEndsAndWidths) {
    struct State {
        double phase;
        float duty, rise, fall;
    };
    struct Wave {
        const char* unit;
        double hzFactor;
        double (*start)(double initial);
        void (*take)(State& state, float width); ///< Sets the duty (and slopes) from a width.
        float (*next)(State& state, float step, float width);
        std::vector<float> phases;
    };
    const auto floorInto = [](double phase, double low, double cycle) {
        return phase - std::floor((phase - low) / cycle) * cycle;
    };
    static const auto into = floorInto;
    const Wave waves[] = {
        {"LFSaw",
         2,
         [](double p) { return p; },
         [](State&, float) {},
         [](State& s, float step, float) {
             const auto z = static_cast<float>(s.phase);
             s.phase += step;
             // Past the end it is heading for it goes back a cycle, or as many as a longer step takes.
             if ((step >= 0 && s.phase >= 1) || (step < 0 && s.phase <= -1)) {
                 s.phase += step >= 0 ? -2 : 2;
                 if (!(s.phase >= -1 && s.phase <= 1))
                     s.phase = into(s.phase, -1, 2);
             }
             return z;
         },
         {-1, 1, 0, -0.5f, 0.999f, 1.5f, -2.5f, 1e-20f}},
        {"LFPulse",
         1,
         [](double p) { return p; },
         [](State& s, float width) { s.duty = width; },
         [](State& s, float step, float width) {
             float z;
             if (s.phase >= 0 && s.phase < 1) {
                 z = s.phase < s.duty;
             } else {
                 const bool upwards = s.phase >= 1;
                 s.phase = into(s.phase, 0, 1);
                 s.duty = width;
                 z = upwards ? width <= 0.5f : s.phase < width;
             }
             s.phase += step;
             return z;
         },
         {0, 0.5f, 1, -1, 0.999f, 3.25f, -3.5f, 1e-20f}},
        {"VarSaw",
         1,
         [](double p) { return p - std::floor(p); },
         [](State& s, float width) {
             s.duty = std::min(std::max(width, 0.001f), 0.999f);
             s.rise = 2 / s.duty;
             s.fall = 2 / (1 - s.duty);
         },
         [](State& s, float step, float width) {
             if (!(s.phase >= 0 && s.phase < 1)) {
                 s.phase = into(s.phase, 0, 1);
                 s.duty = std::min(std::max(width, 0.001f), 0.999f);
                 s.rise = 2 / s.duty;
                 s.fall = 2 / (1 - s.duty);
             }
             const double slope = s.phase < s.duty ? s.phase * s.rise : (1 - s.phase) * s.fall;
             s.phase += step;
             return static_cast<float>(slope) - 1;
         },
         {0, 0.5f, 0.999f, -0.25f, 0.75f, 0.3f, 2.5f, 1e-20f}},
    };
    // Steps of a pulse here: 2^-15 for 1 Hz, 2^-25 for 2^-10 Hz; a block of 64 adds up to 1 at 512 Hz and to 24 at
    // 12288 Hz (the saw's steps are twice as long, and longer than its cycle at 40960 Hz, in the blocks of 8). The
    // saw's first phases meet their first frequencies: -1 and -0.5 heading down, -0.5 to reach -1 within the block, 1
    // and 0 by steps longer than the cycle to land on its ends.
    const float frequencies[] = {-0.3f, -40960, 40960, -256, 512,    512.01f, 5000,     0x1p-10f,
                                 -512,  12288,  5,     440,  0,      -2500,   200,      -1.7f,
                                 1e-8f, 3000,   256,   1.7f, -0.02f, 13000,   -256.01f, 0x1p-10f * 0.99f,
                                 16384, -6000,  90};
    const float widths[] = {0.3f, 0.5f, 0.7f, 0, 1, 0.0005f, 0.25f, 0.9995f, 0.5f, 0.6f, 0.1f};
    const auto play = [&](const Wave& wave, int voices, int blockSize) {
        EngineRig rig({.blockSize = blockSize, .sampleRate = kRate, .outputs = voices});
        Def def(voiceDefinition(false, 0));
        def.out(def.control("bus", 0),
                {def.ar(wave.unit, {def.control("pitch", 0), def.control("phase", 0), def.control("width", 0)})});
        rig.load(def);
        const auto pitch = [&](int block, int voice) {
            return frequencies[(block / 3 + voice) % std::size(frequencies)];
        };
        const auto width = [&](int block, int voice) { return widths[(block + 2 * voice) % std::size(widths)]; };
        for (int voice = 0; voice < voices; ++voice)
            rig.send("/s_new", voiceDefinition(false, 0), 1000 + voice, 1, 0, "bus", voice, "phase",
                     wave.phases[voice % wave.phases.size()], "width", width(0, voice));
        const Channels heard = processBlocks(rig, 48, blockSize, [&](int block) {
            for (int voice = 0; voice < voices; ++voice)
                rig.send("/n_set", 1000 + voice, "pitch", pitch(block, voice), "width", width(block, voice));
        });
        Channels expected(voices);
        const auto hzFactor = static_cast<float>(wave.hzFactor / kRate);
        for (int voice = 0; voice < voices; ++voice) {
            State state{wave.start(wave.phases[voice % wave.phases.size()]), 0, 0, 0};
            wave.take(state, width(0, voice));
            for (int block = 0; block < 48; ++block) {
                const float step = hzFactor * pitch(block, voice);
                for (int i = 0; i < blockSize; ++i)
                    expected[voice].push_back(wave.next(state, step, width(block, voice)));
            }
        }
        return std::pair{heard, expected};
    };
    inBothKernels([&](const bool wide) {
        for (const Wave& wave : waves)
            for (const auto& [voices, blockSize] : {std::pair{8, 64}, {3, 64}, {8, 37}, {1, 64}, {2, 1}, {3, 8}}) {
                const auto [heard, expected] = play(wave, voices, blockSize);
                ASSERT_TRUE(sameBits(heard, expected)) << wave.unit << ", " << voices << " voices in blocks of "
                                                       << blockSize << (wide ? " with" : " without") << " wide vectors";
            }
    });
}

TEST(Impulse, IsMovedByItsPhaseInputAndRampsItsFrequency) {
    const auto firings = [](Def& def, Ports inputs) {
        const Samples heard = rigOf().play(def, def.ar("Impulse", inputs), 192);
        std::vector<int> found;
        for (int i = 1; i < 192; ++i) {
            if (heard[i] == 1)
                found.push_back(i);
        }
        return found;
    };
    Def def;
    // The offset adds a quarter of a cycle: over the second block, or at once.
    EXPECT_THAT(firings(def, {256, def.controlFeed({0, 0.25})}), ElementsAre(107));
    EXPECT_THAT(firings(def, {def.audioFeed({256}), def.audioFeed({0, 0, 0.25})}), ElementsAre(96));
    // Run backwards, with the offset turned too, the phase mirrors the one above and fires where it does.
    EXPECT_THAT(firings(def, {def.audioFeed({-256}), def.audioFeed({0, 0, -0.25})}), ElementsAre(96));
    // An offset that swings by half a cycle at every sample (0, 1/2, 0, ...) is half a cycle ahead at the even samples,
    // so the phase of 1/128 a sample fires half a cycle early, at 64. The firing's step back meets the offset's swing
    // back, which leaves the phase below the cycle, where a forward step does not turn it: now only the odd samples
    // are ahead, and the next firing is a whole cycle later, at 192, beyond what is heard.
    EXPECT_THAT(firings(def, {def.audioFeed({256}), def.audioFeed({0, 0.5})}), ElementsAre(64));
    // The phase reaches 1/2 in the first block, and (1 + 2 + ... + k) / 8192 + k / 128 passes 1/2 at k = 47.
    EXPECT_THAT(firings(def, {def.controlFeed({256, 512}), 0}), ElementsAre(64 + 47, 176));
}

TEST(LFGauss, EndsItsSynthAfterOneCycleWhenItDoesNotLoop) {
    Def def;
    def.ar("LFGauss", {100 / kRate, 0.1, 0, 0, 2});
    EngineRig rig = rigOf();
    rig.start(def);
    rig.run(128);
    EXPECT_TRUE(rig.hasNode(1000));
    rig.run(64);
    EXPECT_FALSE(rig.hasNode(1000));
}

TEST(Vibrato, WaitsThenFadesIn) {
    for (const int blockSize : kBlockSizes) {
        Def def;
        // The constructor's sample counts towards the delay.
        const Port port = def.ar("Vibrato", {100, 1024, 0.5, 11 / kRate, 63 / kRate, 0, 0, 0.25, 0});
        const auto expected = [](int i) { return 100 + 50 * std::clamp((i - 9) / 64.0, 0.0, 1.0) * parabolic(i - 10); };
        EXPECT_TRUE(follows(rigOf(blockSize).play(def, port, 200), expected, 1e-4));
    }
}

TEST(Vibrato, RunsItsCycleBackwardsAtANegativeRate) {
    for (const float rate : {1024, -1024}) {
        Def def;
        const Port port = def.ar("Vibrato", {100, rate, 0.5, -1, -1, 0, 0, 0.25, 0});
        EXPECT_TRUE(follows(
            rigOf().play(def, port, 300), [](int i) { return 100 + 50 * parabolic(i); }, 1e-4))
            << rate;
    }
}

TEST(Vibrato, DrawsEachCyclesDepthsFromInputsThatItHasNotOverwritten) {
    Def def;
    const Port port = def.ar("Vibrato", {1, 1024, def.audioFeed({0.25}), -1, -1, 0, 1, 0, 0});
    EngineRig rig = rigOf();
    engine::RGen random = rig.world().mRGens[0];
    const Samples heard = rig.play(def, port, 64);
    for (const int start : {0, 32}) {
        RGen_NextBits(random);
        EXPECT_NEAR(heard[start + 8], 1 + 0.25 * (1 + RGen_NextSignedFloat(random)), 1e-6);
        EXPECT_NEAR(heard[start + 24], 1 - 0.25 * (1 + RGen_NextSignedFloat(random)), 1e-6);
    }
}

TEST(RateConverters, RampHoldOrPlaceAValue) {
    for (const int n : kBlockSizes) {
        Def def;
        const Port step = def.controlFeed({0, 2});
        const Port spike = def.audioFeed(tabulate(2 * n + 1, [=](int i) { return i == 2 * n - 1 ? 3 : -1; }));
        EngineRig rig = rigOf(n);
        // The last one's output is the block of its input.
        rig.start(def, {def.ar("K2A", {step}), def.ar("DC", {def.controlFeed({5, 6})}), def.kr("A2K", {spike}),
                        def.kr("T2K", {spike}), def.ar("T2A", {step, 200}), def.ar("T2A", {def.audioFeed({4}), -3})});
        const Channels heard = rig.run(3 * n);
        EXPECT_TRUE(follows(
            heard[0], [=](int i) { return std::clamp(2.0 * (i - n) / n, 0.0, 2.0); }, 1e-6));
        EXPECT_THAT(heard[1], Each(5));
        EXPECT_THAT(heard[2], ElementsAre(-1, n == 1 ? 3 : -1, -1));
        EXPECT_THAT(heard[3], ElementsAre(0, 3, 0));
        EXPECT_TRUE(follows(heard[4], [=](int i) { return i == 2 * n - 1 ? 2 : 0; }));
        EXPECT_TRUE(follows(heard[5], [](int i) { return i == 0 ? 4 : 0; }));
    }
}

TEST(RateConverters, AHeldBlockOf64IsFilledFourSamplesAtATime) {
    float block[64];
    std::fill_n(block, 64, -1.0f);
    const float group[4] = {1, 2, 3, 4};
    units::fillBlock64(block, group);
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(block[i], group[i % 4]) << i;
    EXPECT_THAT(std::span(block).last(4), Each(-1));
    // DC at 64 samples a block: the first four, and the rest through the same fill.
    Def def;
    EXPECT_THAT(EngineRig().play(def, def.ar("DC", {0.25f}), 192), Each(0.25f));
}

TEST(RangesAndMappings, GiveTheSameValuesAtEveryRateOfTheirParameters) {
    const struct {
        const char* unit;
        Samples in, parameters, out;
    } cases[] = {
        {"Wrap", {0.5, 1, 1.5, 3.25, -0.25}, {0, 1}, {0.5, 0, 0.5, 0.25, 0.75}},
        {"Wrap", {7}, {2, 2}, {2}},
        {"Fold", {1, 1.25, 2.5, -0.25}, {0, 1}, {1, 0.75, 0.5, 0.25}},
        {"Clip", {0.5, 3, -3, NAN}, {1, -1}, {0.5, 1, -1, NAN}},
        {"ModDif", {0.1, 0.8, 3.4}, {0.9, 1}, {0.2, 0.1, 0.5}},
        {"Unwrap", {0.9, -0.9, -0.1, -0.9, 0.9}, {1, -1}, {0.9, 1.1, 1.9, 1.1, 0.9}},
        // The first input is taken as it is, though it lies more than half the range from 0.
        {"Unwrap", {0.75, 0.9, 0.1, 0.95}, {0, 1}, {0.75, 0.9, 1.1, 0.95}},
        {"InRange", {1, 2, 0.9, 2.1, NAN}, {1, 2}, {1, 1, 0, 0, 0}},
        {"InRect", {0, 1, 2, 3}, {5, 1, 4, 2, 5}, {0, 1, 1, 0}},
        {"InRect", {1}, {6, 1, 4, 2, 5}, {0}},
        {"LinExp", {1, 2, 3, 4}, {1, 3, 0.5, 2}, {0.5, 1, 2, 4}},
        {"AmpComp", {100, 400, -25}, {100, 0.5}, {1, 0.5, -2}},
        // The A-weighting is 0 dB at 1 kHz, -19.145 dB at 100 Hz, and greatest, +1.271 dB, near 2.5 kHz.
        {"AmpCompA", {0, 100, 1000, 2511.8}, {0, 0.25, 1}, {1, 0.92851, 0.35207, 0.25}},
    };
    using enum CalcRate;
    for (const int blockSize : kBlockSizes) {
        for (const auto& [unit, in, parameters, out] : cases) {
            for (const auto& [early, late] :
                 {std::pair{scalar, scalar}, {control, scalar}, {audio, control}, {control, audio}, {audio, audio}}) {
                Def def;
                Ports inputs = {def.audioFeed(in)};
                for (size_t k = 0; k < parameters.size(); ++k) {
                    const CalcRate rate = k < parameters.size() / 2 ? early : late;
                    inputs.push_back(rate == scalar ? Port(parameters[k]) : def.feed(rate, {parameters[k]}));
                }
                EXPECT_TRUE(near(rigOf(blockSize).play(def, def.ar(unit, inputs), in.size()), out, 1e-4)) << unit;
            }
        }
    }
}

TEST(Clip, RampsAChangedBoundAndRecoversFromNaN) {
    Def def;
    const Samples heard = rigOf().play(def, def.ar("Clip", {9, 0, def.controlFeed({1, 2, NAN, 3})}), 320);
    EXPECT_TRUE(follows({heard.begin(), heard.begin() + 129}, [](int i) { return std::max(i / 64.0, 1.0); }));
    EXPECT_THAT(Samples(heard.begin() + 256, heard.end()), Each(3));
}

} // namespace
} // namespace zelkor::test
