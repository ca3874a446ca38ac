#include "engine/node.h"
#include "engine/node_functions.h"
#include "engine/unit_interface.h"
#include "engine/world.h"
#include "support/engine_rig.h"
#include "support/kernels.h"

#include <gmock/gmock.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <tuple>

namespace zelkor::test {
namespace {

using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr int kPrivateBus = 10;
const Samples kCounting = tabulate(1024, [](int i) { return i + 1; });

Def writer(const std::string& unit, Ports inputs, CalcRate rate = CalcRate::audio) {
    Def def(unit);
    def.unit(rate, unit, std::move(inputs), 0);
    return def;
}

Def countingWriter(const std::string& unit, float bus) {
    Def def("counting");
    def.ar(unit, {bus, def.audioFeed(kCounting)}, 0);
    return def;
}

TEST(BusWriters, AddReplaceOrCrossfadeWhatTheBlockAlreadyHas) {
    const struct {
        const char* unit;
        Ports inputs;
        float alone, afterAnother;
    } cases[] = {
        {"Out", {kPrivateBus, 2}, 2, 10},           {"ReplaceOut", {kPrivateBus, 2}, 2, 2},
        {"XOut", {kPrivateBus, 0.25, 2}, 0.5, 6.5}, {"XOut", {kPrivateBus, 1, 2}, 2, 2},
        {"XOut", {kPrivateBus, 0, 2}, 0, 8},
    };
    for (const CalcRate rate : {CalcRate::audio, CalcRate::control}) {
        for (const auto& [unit, inputs, alone, afterAnother] : cases) {
            SCOPED_TRACE(unit);
            EngineRig rig;
            Def reader("reader");
            const Port heard = reader.unit(rate, "In", {kPrivateBus});
            rig.start(writer(unit, inputs, rate), {}, 1);
            EXPECT_THAT(rig.play(reader, heard, 192), Each(alone));

            Def first("first");
            first.unit(rate, "Out", {kPrivateBus, 8}, 0);
            rig.load(first);
            rig.send("/s_new", "first", 2, 0, 0);
            EXPECT_THAT(rig.play(reader, heard, 192), Each(afterAnother));
        }
    }
}

TEST(BusWriters, AWriterThatComputesTheProductOfASineAndASignalWritesTheBitsOfTheProduct) {
    // Every pair of a wild pitch and a wild level comes once.
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float payload = std::bit_cast<float>(0xFFC54321u);
    const std::array<float, 8> pitches{440, nan, kInf, -kInf, 3e38f, -1e5f, 0, 1e-30f};
    const std::array<float, 10> levels{0.5f, -3, 0, -0.0f, kInf, -kInf, nan, payload, 3e38f, 1e-30f};
    const int frames = static_cast<int>(pitches.size() * levels.size());
    const Samples pitch = tabulate(frames, [&](int i) { return pitches[i % pitches.size()]; });
    const Samples level = tabulate(frames, [&](int i) { return levels[i / pitches.size()]; });
    const auto bitsOf = [](const Samples& samples) {
        std::vector<uint32_t> words;
        for (const float sample : samples)
            words.push_back(std::bit_cast<uint32_t>(sample));
        return words;
    };
    constexpr int kBus = kPrivateBus;
    inBothKernels([&](bool wide) {
        for (const char* writer : {"Out", "ReplaceOut"}) {
            for (const bool under : {false, true}) {
                SCOPED_TRACE(testing::Message() << writer << (wide ? ", wide" : ", plain") << (under ? ", under" : ""));
                // With a second reader the product runs, and the writer only adds what it wrote.
                Samples heard[2];
                for (const bool runs : {false, true}) {
                    EngineRig rig;
                    if (under) {
                        Def first("first");
                        first.ar("Out", {kBus, 0.25}, 0);
                        rig.load(first);
                        rig.send("/s_new", "first", 2, 0, 0);
                    }
                    Def voice("voice");
                    const Port sine = voice.ar("SinOsc", {voice.audioFeed(pitch), 0});
                    const Port product = voice.ar("BinaryOpUGen", {sine, voice.audioFeed(level)}, 1, 2);
                    voice.ar(writer, {kBus, product}, 0);
                    if (runs)
                        voice.ar("Out", {kBus + 1, voice.ar("BinaryOpUGen", {product, 1}, 1, 2)}, 0);
                    rig.load(voice);
                    rig.send("/s_new", "voice", 3, 1, 0);
                    Def reader("reader");
                    heard[runs] = rig.play(reader, reader.ar("In", {kBus}), frames);
                }
                EXPECT_EQ(bitsOf(heard[0]), bitsOf(heard[1]));
                // The sine is never NaN, so the product is NaN where the level is, and not where it is finite.
                for (int i = 0; i < frames; ++i) {
                    if (!std::isinf(level[i])) {
                        EXPECT_EQ(std::isnan(heard[0][i]), std::isnan(level[i])) << "at " << i;
                    }
                }
            }
        }
    });
}

TEST(BusWriters, AKindWhoseProductsAWriterMayComputeWritesNoNaNWhateverItsInputs) {
    // A writer may multiply two signals as it reads them only when one never holds a NaN: every kind marked so plays
    // with wild values at each of its first inputs, held for a block or changing at every sample.
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const std::array<float, 12> wild{440,    std::numeric_limits<float>::quiet_NaN(), kInf,  -kInf, 3e38f, -1e5f, 0,
                                     1e-30f, std::bit_cast<float>(0xFFC54321u),       -0.5f, 20000, 1e-40f};
    constexpr int kInputs = 4;
    constexpr int kFrames = 16 * 64;
    std::vector<std::string> marked;
    for (const std::string& name : EngineRig().unitNames()) {
        EngineRig rig;
        if (engine::World_GetUnitDef(rig.world(), name)->mFolding.neverNaN)
            marked.push_back(name);
    }
    EXPECT_THAT(marked, testing::IsSupersetOf(
                            {"SinOsc", "WhiteNoise", "PinkNoise", "LFNoise0", "Dust2", "LFDNoise0", "LFDClipNoise"}));
    inBothKernels([&](bool wide) {
        for (const std::string& name : marked) {
            for (const CalcRate rate : {CalcRate::audio, CalcRate::control}) {
                SCOPED_TRACE(testing::Message() << name << (wide ? ", wide" : ", plain")
                                                << (rate == CalcRate::audio ? ", audio-rate inputs" : ""));
                Def def;
                Ports inputs;
                for (int input = 0; input < kInputs; ++input) {
                    const int every = rate == CalcRate::audio ? 1 : 64;
                    inputs.push_back(def.feed(rate, tabulate(kFrames / every, [&](int i) {
                                                  return wild[(i * (input + 1) + 3 * input) % wild.size()];
                                              })));
                }
                const Samples out = EngineRig().play(def, def.ar(name, inputs), kFrames);
                const auto nan = std::ranges::find_if(out, [](float sample) { return std::isnan(sample); });
                EXPECT_EQ(nan, out.end()) << "a NaN at " << nan - out.begin();
            }
        }
    });
}

/// How the voices below reach `Out`: as they are, or through a product that `Out` computes as it reads them, with a
/// constant or with a sine.
enum class Reading { plain, byConstant, bySine };

/// Voices of a saw side by side, all writing two private buses that another synth may have written first, each voice
/// on its own definition when `apart`, and what the buses hold after them. The gains go wild, NaNs of either sign and
/// infinities of both, and now and then a voice writes elsewhere or nowhere.
Channels playWriters(int voices, bool apart, int blockSize, Reading reading) {
    constexpr int kBlocks = 24;
    EngineRig rig({.blockSize = blockSize, .outputs = 6});
    Def heard("heard");
    const Port buses = heard.ar("In", {kPrivateBus}, 6);
    heard.out(0, {buses[0], buses[1], buses[2], buses[3], buses[4], buses[5]});
    rig.load(heard);
    rig.send("/s_new", "heard", 3, 1, 0);
    Def under("under");
    under.out(under.control("bus", 0), {under.ar("DC", {under.control("value", 0)}), 0.5});
    rig.load(under);
    rig.send("/s_new", "under", 2, 0, 0);
    for (int voice = 0; voice < (apart ? voices : 1); ++voice) {
        Def def(voiceDefinition(apart, voice));
        const Port saw = def.ar("Saw", {def.control("pitch", 0)});
        Ports channels;
        for (const char* gain : {"gain", "otherGain"}) {
            const Port scaled = def.ar("BinaryOpUGen", {saw, def.control(gain, 0)}, 1, 2);
            channels.push_back(reading == Reading::plain ? scaled
                               : reading == Reading::byConstant
                                   ? def.ar("BinaryOpUGen", {scaled, 0.5}, 1, 2)
                                   : def.ar("BinaryOpUGen", {scaled, def.ar("SinOsc", {3000, 0})}, 1, 2));
        }
        def.out(def.control("bus", kPrivateBus), channels);
        rig.load(def);
    }
    const float negativeNaN = std::bit_cast<float>(0xffc00001u), nan = std::bit_cast<float>(0x7fc00002u);
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const std::array kWild{nan, negativeNaN, kInf, -kInf, 0.0f, -0.0f, 3e38f, -3e38f};
    const auto set = [&](int voice, int block) {
        const bool wild = block >= 8 && (block + voice) % 3 != 0;
        const float gain = wild ? kWild[(block + voice) % kWild.size()] : 0.1f * (voice + 1);
        const float otherGain = wild ? kWild[(block * 3 + voice) % kWild.size()] : -0.2f;
        // Most blocks every voice writes two buses; in some one of them writes the next two, or names no bus.
        const float bus = kPrivateBus + (block % 4 == 3 && voice == block % voices ? (block % 8 == 3 ? 2 : nan) : 0);
        rig.send("/n_set", 1000 + voice, "pitch", 110.0f + 70 * voice, "gain", gain, "otherGain", otherGain, "bus",
                 bus);
    };
    for (int voice = 0; voice < voices; ++voice) {
        rig.send("/s_new", voiceDefinition(apart, voice), 1000 + voice, 2, 3);
        set(voice, 0);
    }
    return processBlocks(rig, kBlocks, blockSize, [&](int block) {
        // The synth before them writes the buses first in every other block, at times a NaN of its own; in the others
        // the buses still hold the block before.
        rig.send("/n_set", 2, "bus", kPrivateBus + (block % 2 ? 0 : 4), "value",
                 block % 6 == 1 ? kWild[block % kWild.size()] : 0.25f);
        for (int voice = 0; voice < voices; ++voice)
            set(voice, block);
    });
}

TEST(BusWriters, SynthsSideBySideAddToTheirBusesInTheirOrder) {
    inBothKernels([&](const bool wide) {
        for (const auto& [voices, blockSize, reading] : {std::tuple{8, 64, Reading::plain},
                                                         {5, 64, Reading::plain},
                                                         {11, 37, Reading::plain},
                                                         {2, 1, Reading::plain},
                                                         {8, 64, Reading::byConstant},
                                                         {6, 37, Reading::byConstant},
                                                         {8, 64, Reading::bySine},
                                                         {3, 1, Reading::bySine}}) {
            const Channels together = playWriters(voices, false, blockSize, reading);
            ASSERT_TRUE(sameBits(together, playWriters(voices, true, blockSize, reading)))
                << voices << " voices in blocks of " << blockSize << ", reading " << static_cast<int>(reading)
                << (wide ? " with" : " without") << " wide vectors";
            // Sums of finite samples and NaNs both came out.
            EXPECT_TRUE(std::ranges::any_of(together[0], [](float x) { return std::isfinite(x) && x != 0; }));
            EXPECT_TRUE(std::ranges::any_of(together[0], [](float x) { return std::isnan(x); }));
        }
    });
}

/// Three voices of a saw that `writer` puts on `channels` buses from `bus`, named by a constant or, not `fixed`, by a
/// control that holds the same number, after a synth that writes the same buses in every other block. Outputs 0 and 1
/// hear the host's inputs before the voices, and outputs 2 to 4 the voices' buses after them; a last channel holds, for
/// each block, 1 where the engine was told that a unit wrote on an input's bus. The gains go wild.
Channels playOnBuses(const char* writer, int channels, int bus, bool fixed, int blockSize, Reading reading) {
    constexpr int kBlocks = 12, kVoices = 3, kInputBus = 6;
    EngineRig rig({.blockSize = blockSize, .inputs = 2, .outputs = 6, .options = "numAudioBusChannels=20"});
    Def early("early");
    const Port inputs = early.ar("In", {kInputBus}, 2);
    early.out(0, {inputs[0], inputs[1]});
    Def late("late");
    late.out(2, {late.ar("In", {bus}), late.ar("In", {bus + 1}), late.ar("In", {bus + 2})});
    Def under("under");
    under.out(under.control("bus", 0), {under.ar("DC", {under.control("value", 0)})});
    Def voice("voice");
    const Port saw = voice.ar("Saw", {voice.control("pitch", 0)});
    Ports written;
    for (int channel = 0; channel < channels; ++channel) {
        const Port scaled = voice.ar("BinaryOpUGen", {saw, voice.control("gain", 0)}, 1, 2);
        written.push_back(reading == Reading::plain ? scaled
                          : reading == Reading::byConstant
                              ? voice.ar("BinaryOpUGen", {scaled, 0.5f * (channel + 1)}, 1, 2)
                              : voice.ar("BinaryOpUGen", {scaled, voice.ar("SinOsc", {3000, 0})}, 1, 2));
    }
    Ports inputsOfWriter{fixed ? Port(bus) : voice.control("bus", bus)};
    inputsOfWriter.insert(inputsOfWriter.end(), written.begin(), written.end());
    voice.ar(writer, inputsOfWriter, 0);
    for (const Def* def : {&early, &late, &under, &voice})
        rig.load(*def);
    rig.send("/s_new", "late", 1, 1, 0);
    for (int i = 0; i < kVoices; ++i)
        rig.send("/s_new", "voice", 100 + i, 0, 0);
    rig.send("/s_new", "under", 2, 0, 0);
    rig.send("/s_new", "early", 3, 0, 0);
    const float nan = std::bit_cast<float>(0x7fc00002u), negativeNaN = std::bit_cast<float>(0xffc00001u);
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const std::array kWild{nan, negativeNaN, kInf, -kInf, 0.0f, -0.0f, 3e38f, -3e38f};
    Channels heard(7);
    for (int block = 0; block < kBlocks; ++block) {
        // The synth before them writes the voices' buses only in odd blocks. In the last two blocks every voice is a
        // NaN, and in the last one so is that synth, of the other sign: a NaN meets a NaN at every sample.
        const bool last = block + 1 == kBlocks;
        rig.send("/n_set", 2, "bus", block % 2 ? bus : 0, "value",
                 last             ? negativeNaN
                 : block % 4 == 1 ? kWild[block % kWild.size()]
                                  : 0.25f);
        for (int i = 0; i < kVoices; ++i) {
            const bool wild = block >= 6 && (block + i) % 3 != 0;
            rig.send("/n_set", 100 + i, "pitch", 110.0f + 70 * i, "gain",
                     block + 2 >= kBlocks ? nan
                     : wild               ? kWild[(block + i) % kWild.size()]
                                          : 0.1f * (i + 1));
        }
        const Channels outputs = rig.process(blockSize, {Samples(blockSize, 0.75f), Samples(blockSize, -0.5f)});
        for (size_t channel = 0; channel < outputs.size(); ++channel)
            heard[channel].insert(heard[channel].end(), outputs[channel].begin(), outputs[channel].end());
        heard[6].push_back(rig.world().mInputBusesWritten ? 1 : 0);
    }
    return heard;
}

TEST(BusWriters, OnBusesFixedWhenMadeWriteWhatTheyWouldOnBusesTheyLookUp) {
    // Where the bus input is a constant, the writer finds the places of its buses when it is made; where a control
    // names the same bus, it looks them up in every block. Both write the same bits, also where its buses run past the
    // World's last one or reach the host's inputs, which the engine copies again after a unit has written them.
    const struct { int channels, bus; } places[] = {{1, 8}, {2, 10}, {3, 17}, {3, 18}, {2, 6}, {1, 5}};
    inBothKernels([&](const bool wide) {
        for (const char* writer : {"Out", "ReplaceOut"}) {
            for (const auto& [channels, bus] : places) {
                for (const int blockSize : kBlockSizes) {
                    for (const Reading reading : {Reading::plain, Reading::byConstant, Reading::bySine}) {
                        SCOPED_TRACE(testing::Message()
                                     << writer << " on " << channels << " from bus " << bus << " in blocks of "
                                     << blockSize << ", reading " << static_cast<int>(reading)
                                     << (wide ? " with" : " without") << " wide vectors");
                        const Channels fixed = playOnBuses(writer, channels, bus, true, blockSize, reading);
                        EXPECT_TRUE(sameBits(fixed, playOnBuses(writer, channels, bus, false, blockSize, reading)));
                        EXPECT_TRUE(std::ranges::any_of(fixed[2], [](float x) { return std::isfinite(x) && x != 0; }));
                        EXPECT_TRUE(std::all_of(fixed[2].end() - blockSize, fixed[2].end(),
                                                [](float x) { return std::isnan(x); }));
                        // The voices reach an input's bus in every block, the synth before them in every other.
                        const bool inputs = bus < 8 && bus + channels > 6;
                        EXPECT_THAT(fixed[6], Each(inputs ? 1 : 0)) << "the engine told of writes on input buses";
                    }
                }
            }
        }
    });
}

TEST(BusWriters, XOutRampsAChangedCrossfadeOverOneBlock) {
    Def def;
    def.ar("XOut", {0, def.controlFeed({0, 1}), 1}, 0);
    EngineRig rig;
    rig.start(def);
    EXPECT_TRUE(follows(rig.process(192)[0], [](int i) { return std::clamp((i - 64) / 64.0, 0.0, 1.0); }));
}

TEST(Buses, OnlyChannelsThatExistAreWrittenOrRead) {
    EngineRig rig({.options = "numAudioBusChannels=4\nnumControlBusChannels=4"});
    rig.send("/c_set", 0, 7.0f);
    Def def;
    def.out(3, {1, 2});
    def.out(-1, {3, 4});
    def.out(1, {5});
    def.out(4, {6});
    def.kr("Out", {-1, 5}, 0);
    def.kr("Out", {3, 6, 9}, 0);
    const Port audio = def.ar("In", {3}, 2);
    const Port control = def.kr("In", {-1}, 6);
    rig.start(def, {audio[0], audio[1], def.ar("In", {0}), def.ar("In", {1}), control[0], control[1], control[4],
                    control[5]});
    Samples last;
    for (const Samples& probe : rig.run(64))
        last.push_back(probe.back());
    EXPECT_THAT(last, ElementsAre(1, 0, 4, 5, 0, 7, 6, 0));
}

TEST(SharedControls, FollowTheirNumberWhileTheRunFitsAndAreSilentWithoutAny) {
    // This engine makes no shared controls: whatever the number, nothing is written and zeros are read.
    {
        EngineRig rig;
        Def def;
        def.kr("SharedOut", {def.controlFeed({0, NAN, 4e9, -3}), 1, 2});
        const Port read = def.kr("SharedIn", {def.controlFeed({0, NAN, 4e9, -3})}, 2);
        rig.start(def, {read[0], read[1]});
        for (const Samples& probe : rig.run(4 * 64))
            EXPECT_THAT(probe, Each(0));
    }
    // Given some, a run that fits moves the units to it, and one that does not leaves them where they were.
    EngineRig rig;
    std::array<float, 4> shared{};
    rig.world().mSharedControls = shared.data();
    rig.world().mNumSharedControls = shared.size();
    Def def;
    const Port number = def.controlFeed({0, 2, 3, 4294967295.0f, NAN, 2});
    def.kr("SharedOut", {number, def.controlFeed({1, 5, 7, 9, 11, 13}), def.controlFeed({2, 6, 8, 10, 12, 14})});
    const Port read = def.kr("SharedIn", {number}, 2);
    rig.start(def, {read[0], read[1]});
    const Channels heard = rig.run(6 * 64);
    // Numbers 3 and 4294967295 do not fit two values, so both units stay on 2; NaN selects 0.
    EXPECT_THAT(heard[0], ElementsAre(1, 5, 7, 9, 11, 13));
    EXPECT_THAT(heard[1], ElementsAre(2, 6, 8, 10, 12, 14));
    EXPECT_THAT(shared, ElementsAre(11, 12, 13, 14));
    rig.send("/n_free", 1000);
    rig.process(64);
    rig.world().mSharedControls = nullptr;
    rig.world().mNumSharedControls = 0;
}

TEST(OffsetOut, StartsOnItsSampleAndPlaysItsTailAfterTheEnd) {
    for (const auto& [blockSize, factor] : {std::pair{0, 1}, {16, 1}, {0, 4}, {2, 4}}) {
        SCOPED_TRACE(testing::Message() << blockSize << " x" << factor);
        Def def("counting");
        def.ar("OffsetOut", {0, def.audioFeed(kCounting)}, 0);
        def.blockSize = blockSize;
        def.resampleFactor = factor;
        EngineRig rig;
        rig.load(def);
        rig.sendPacket(buildOscMessage("/s_new", "counting", 1, 0, 0), 10);
        Samples heard = rig.process(128)[0];
        engine::Node_End(*engine::World_GetNode(rig.world(), 1));
        std::ranges::copy(rig.process(64)[0], std::back_inserter(heard));
        EXPECT_TRUE(follows(heard, [&](int i) { return i >= 10 && i < 138 ? (i - 10) * factor + 1 : 0; }));
    }
}

TEST(BusReaders, InHearsThisBlockAndInFeedbackAlsoTheLastOne) {
    for (const bool resampled : {false, true}) {
        Def reader("reader");
        reader.blockSize = resampled ? 16 : 0;
        const Ports probes = {reader.ar("In", {kPrivateBus}), reader.ar("InFeedback", {kPrivateBus})};
        EngineRig rig;
        rig.start(reader, probes, 1);
        rig.start(countingWriter("Out", kPrivateBus), {}, 2);
        Channels heard = rig.run(192);
        EXPECT_THAT(heard[0], Each(0));
        EXPECT_TRUE(follows(heard[1], [](int i) { return std::max(i - 63, 0); }));

        rig.send("/n_before", 2, 1);
        heard = rig.run(64);
        for (const Samples& probe : heard)
            EXPECT_TRUE(follows(probe, [](int i) { return 193 + i; }));

        // What has been heard once is not heard again.
        rig.send("/n_free", 2);
        EXPECT_THAT(rig.run(128), Each(Each(0)));
    }
}

TEST(BusReaders, AnOutputStartsEveryBlockSilent) {
    // Read before its writer runs, an output holds nothing: the block before is not kept there. The writer plays for
    // three blocks and is then freed; what it played reaches the output, and no reader hears any of it.
    constexpr int kOutput = 1;
    Def reader("reader");
    const Ports probes = {reader.ar("InFeedback", {kOutput}), reader.ar("In", {kOutput})};
    EngineRig rig;
    rig.start(reader, probes, 1);
    rig.start(countingWriter("Out", kOutput), {}, 2);
    Channels played = rig.process(192);
    EXPECT_TRUE(follows(played[kOutput], [](int i) { return i + 1; }));
    rig.send("/n_free", 2);
    played = rig.process(128);
    EXPECT_THAT(played, Each(Each(0)));
    EXPECT_THAT(rig.run(0), Each(Each(0)));
}

TEST(BusReaders, InTrigFiresOnlyInTheBlockOfAWriteAndLagInGlides) {
    EngineRig rig;
    rig.send("/c_set", 3, 1.0f);
    Def def;
    def.kr("Out", {def.controlFeed({-9, 3, -9}), 5}, 0);
    const Port wide = def.kr("LagIn", {3, 0.1}, 17);
    rig.start(def, {def.kr("InTrig", {3}), wide, wide[16]});
    const Channels heard = rig.run(64 * 76);
    EXPECT_TRUE(follows(heard[0], [](int i) { return i == 1 ? 5 : 0; }));
    EXPECT_TRUE(follows(
        heard[1], [](int i) { return 5 - 4 * std::pow(0.001, i / 75.0); }, 1e-4));
    EXPECT_THAT(heard[2], Each(0));
}

TEST(LocalBuses, FeedBackOnePassLaterAfterTheirDefault) {
    for (const int blockSize : {64, 4}) {
        Def def;
        def.blockSize = blockSize;
        def.localAudioBuses = def.localControlBuses = 1;
        const Port audio = def.ar("LocalIn", {-1});
        const Port control = def.kr("LocalIn", {-2});
        const Port counting = def.audioFeed(kCounting);
        def.ar("LocalOut", {counting}, 0);
        def.ar("LocalOut", {counting}, 0);
        def.kr("LocalOut", {7}, 0);
        EngineRig rig;
        rig.start(def, {audio, control});
        const Channels heard = rig.run(192);
        EXPECT_THAT(rig.firstSamples(), ElementsAre(-1, -2));
        EXPECT_TRUE(follows(heard[0], [=](int i) { return i < blockSize ? -1 : 2 * (i - blockSize + 1); }));
        EXPECT_TRUE(follows(heard[1], [](int i) { return i == 0 ? -2 : 7; }));
    }
}

TEST(LocalBuses, AnAudioRateDefaultIsNotOverwrittenByAnEarlierChannel) {
    Def def;
    def.localAudioBuses = 2;
    const Port in = def.ar("LocalIn", {-1, def.audioFeed(Samples(128, 5))}, 2);
    EngineRig rig;
    rig.start(def, {in[0], in[1]});
    EXPECT_THAT(rig.run(64), ElementsAre(Each(-1), Each(5)));
}

TEST(LocalBuses, AreSilentWithALogLineWhenTheDefinitionHasTooFew) {
    Def def;
    def.localControlBuses = 1;
    def.kr("LocalOut", {1, 2}, 0);
    EngineRig rig;
    EXPECT_THAT(rig.play(def, def.ar("LocalIn", {1}), 64), Each(0));
    EXPECT_THAT(rig.takeLog(), ElementsAre("ERROR: LocalOut: channel count (2) out of range.\n",
                                           HasSubstr("LocalIn: Synth without local audio buses")));
}

TEST(ControlUnits, HoldTriggerLagOrRamp) {
    Def def;
    const int level = def.addControl("level", {1});
    const int trigger = def.addControl("trigger", {3});
    EngineRig rig;
    rig.start(def, {def.ar("Control", {}, 1, level), def.kr("TrigControl", {}, 1, trigger),
                    def.kr("LagControl", {0.1}, 1, level), def.ar("AudioControl", {}, 1, level)});
    EXPECT_THAT(rig.firstSamples(), ElementsAre(1, 0, 1, 1));
    rig.send("/c_set", 0, 2.0f);
    rig.send("/n_map", 1000, "level", 0);
    const Channels heard = rig.run(192);
    EXPECT_THAT(heard[0], Each(2));
    EXPECT_THAT(heard[1], ElementsAre(3, 0, 0));
    EXPECT_TRUE(follows(
        heard[2], [](int i) { return 2 - std::pow(0.001, (i + 1) / 75.0); }, 1e-6));
    EXPECT_TRUE(follows(heard[3], [](int i) { return std::min(1 + i / 64.0, 2.0); }));

    rig.send("/n_mapa", 1000, "level", kPrivateBus);
    rig.start(countingWriter("Out", kPrivateBus), {}, 1);
    EXPECT_TRUE(follows(rig.run(128)[3], [](int i) { return std::max(i - 63, 0); }));
}

TEST(ControlUnits, BeyondTheSynthsControlsAreSilent) {
    Def def;
    def.addControl("only", {1});
    EngineRig rig;
    EXPECT_THAT(rig.play(def, def.kr("Control", {}, 2), 64), Each(0));
    EXPECT_THAT(
        rig.takeLog(),
        ElementsAre("Control_Ctor: the SynthDef gives this unit fewer controls than it reads, so it is silent\n"));
}

TEST(Resampling, WritesEveryFactorthSampleAndHoldsWhatItReads) {
    // 96 is divided neither by 64 nor by what the wire space leaves of 256.
    const struct {
        int worldBlock, blockSize, factor;
        const char* options;
    } cases[] = {{64, 0, 4, ""}, {64, 16, 1, ""}, {64, 2, 8, ""}, {96, 64, 1, ""}, {96, 256, 4, "maxWireBufs=5"}};
    for (const auto& [worldBlock, blockSize, factor, options] : cases) {
        SCOPED_TRACE(testing::Message() << worldBlock << ", " << blockSize << " x" << factor);
        Def def;
        def.blockSize = blockSize;
        def.resampleFactor = factor;
        const Port in = def.ar("In", {2});
        def.out(0, {def.audioFeed(kCounting)});
        def.ar("ReplaceOut", {1, in}, 0);
        EngineRig rig({.blockSize = worldBlock, .inputs = 1, .options = options});
        rig.start(def, {in});
        const Channels heard = rig.process(worldBlock, {Samples(kCounting.begin(), kCounting.begin() + worldBlock)});
        EXPECT_TRUE(follows(heard[0], [&](int i) { return i * factor + 1; }));
        EXPECT_TRUE(follows(heard[1], [](int i) { return i + 1; }));
        const Samples read = rig.run(0)[0];
        EXPECT_EQ(read.size(), static_cast<size_t>(worldBlock * factor));
        EXPECT_TRUE(follows(read, [&](int i) { return i / factor + 1; }));
    }
}

TEST(Resampling, FallsBackWithAWarningOnWishesThatCannotBeMet) {
    const struct {
        int blockSize;
        float factor;
        const char* warning;
        size_t passes, samples;
    } cases[] = {
        {0, 3, "upsample factor (3.000000) not a power of two", 1, 64},
        {0, 0.5, "downsampling (0.500000) not supported", 1, 64},
        {0, NAN, "bad resample factor", 1, 64},
        {0, 128, "above 64, using 64", 64, 4096},
        {24, 1, "block size (24) not a power of two", 1, 64},
        {512, 2, "Adjusting block size to 128 samples", 1, 128},
        {-1, -1, "block size control index 5 out of range", 2, 128},
    };
    for (const auto& [blockSize, factor, warning, passes, samples] : cases) {
        Def def;
        def.blockSize = blockSize;
        def.blockSizeControl = 5;
        def.resampleFactor = factor;
        EngineRig rig;
        rig.start(def, {def.control("factor", 2), def.audioFeed({1})});
        const Channels heard = rig.run(64);
        EXPECT_THAT(rig.takeLog(), ElementsAre(HasSubstr(warning)));
        EXPECT_EQ(heard[0].size(), passes) << warning;
        EXPECT_EQ(heard[1].size(), samples) << warning;
    }
}

} // namespace
} // namespace zelkor::test
