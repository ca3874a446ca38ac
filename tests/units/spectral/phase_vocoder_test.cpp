/*
 * Runs single PV_ units on spectral frames held in buffers and checks the frame, its form and the
 * buffer number each passes on. A frame is DC, Nyquist, then two values for a bin: real and
 * imaginary parts, or magnitude and phase. Vocoder starts one such unit in a synth; change() then
 * writes a frame to buffer kA, runs one block and reads the buffer back. The unit keeps its state
 * between those calls, and a control feed moves on by one value a call. The last tests wire the
 * rig by hand instead, for bad chains, resized buffers and hostile inputs.
 */
#include "engine/host_bridge.h"
#include "engine/rt_pool.h"
#include "engine/world_functions.h"
#include "support/engine_rig.h"

#include <algorithm>
#include <random>
#include <set>

namespace zelkor::test {
namespace {

using engine::Coord;
using std::numbers::pi;

constexpr int kA = 1;
constexpr int kB = 2;

// These units read a second chain. begin() and the hand-wired tests look names up here, so a unit
// left out of the set would get its first parameter where the second chain belongs.
const std::set<std::string> kTwoChainUnits = {"PV_Add",       "PV_Mul",     "PV_Div",      "PV_MagMul",
                                              "PV_MagDiv",    "PV_Max",     "PV_Min",      "PV_CopyPhase",
                                              "PV_RectComb2", "PV_BinWipe", "PV_RandWipe", "PV_Copy"};

/// One unit that is told of a frame in every block.
class Vocoder : public EngineRig {
public:
    using EngineRig::EngineRig;

    void begin(Def& def, const std::string& name, Ports parameters) {
        // Inserting kB first and kA in front of it gives kA, kB, parameters: PV_MagDiv with {0.5}
        // starts with {1, 2, 0.5}.
        if (kTwoChainUnits.contains(name))
            parameters.insert(parameters.begin(), kB);
        parameters.insert(parameters.begin(), kA);
        start(def, {def.kr(name, parameters)});
    }

    void begin(const std::string& name, const Ports& parameters) {
        Def def;
        begin(def, name, parameters);
    }

    void put(int number, const Samples& frame, Coord form = Coord::none) {
        fillBuffer(number, frame);
        world().mBuffers[number].coord = form;
    }

    /// What the unit makes of a frame. One without a form is taken as it is.
    Samples change(const Samples& frame, Coord form = Coord::none) {
        put(kA, frame, form);
        // The chain input is a constant, so a single block is enough for the unit to take the
        // frame. Its one control-rate sample is what a following unit would receive.
        chain = run(blockSize())[0][0];
        return buffer(kA);
    }

    float chain = 0;
};

// DC, Nyquist and four bins.
const Samples kFrameA = {-3, 2, 1, 2, 4, 1, 2, -1, 3, 5};
// Nyquist at -4 outweighs the 2 of kFrameA only by absolute value, and PV_Max is expected to
// choose it. Read as polar, the last bin has magnitude 0 but still a phase.
const Samples kFrameB = {2, -4, 2, 1, 1, -1, 4, 2, 0, 2};

TEST(PhaseVocoder, EachUnitChangesAFrameByItsRuleInItsForm) {
    using enum Coord;
    struct Case {
        std::string name;
        Ports parameters;
        Coord form; ///< None: it leaves either form as it is.
        Samples expected;
    };
    // Some rows worked out. PV_RectComb moves a phase from 0.1 by 2.5 / 5 = 0.5 a step and keeps
    // values where its fraction is below 0.5: DC, the second bin and the fourth. PV_BinShift by
    // -0.25 puts 3/4 of a bin in its own place and 1/4 in the one below, so the first real part is
    // 0.75 * 1 + 0.25 * 4 = 1.75. PV_MagSmear by 99 is cut to a reach of 3, which divides the sum
    // of 10 by 7.
    const Case cases[] = {
        {"PV_MagAbove", {3}, polar, {-3, 0, 0, 2, 4, 1, 0, -1, 3, 5}},
        {"PV_MagBelow", {2}, polar, {0, 2, 1, 2, 0, 1, 2, -1, 0, 5}},
        {"PV_MagClip", {1.5}, polar, {-1.5, 1.5, 1, 2, 1.5, 1, 1.5, -1, 1.5, 5}},
        {"PV_MagSquared", {}, polar, {9, 4, 1, 2, 16, 1, 4, -1, 9, 5}},
        {"PV_LocalMax", {0}, polar, {-3, 0, 0, 2, 4, 1, 0, -1, 3, 5}},
        {"PV_LocalMax", {3.5}, polar, {0, 0, 0, 2, 4, 1, 0, -1, 0, 5}},
        {"PV_PhaseShift", {0.5}, polar, {-3, 2, 1, 2.5, 4, 1.5, 2, -0.5, 3, 5.5}},
        {"PV_MagSmear", {1}, polar, {-3, 2, 5 / 3.f, 2, 7 / 3.f, 1, 3, -1, 5 / 3.f, 5}},
        {"PV_MagSmear", {99}, polar, {-3, 2, 10 / 7.f, 2, 10 / 7.f, 1, 10 / 7.f, -1, 10 / 7.f, 5}},
        {"PV_MagShift", {1, 1}, polar, {-3, 2, 0, 2, 1, 1, 4, -1, 2, 5}},
        {"PV_MagShift", {0.5, 0}, polar, {-3, 2, 1, 2, 6, 1, 3, -1, 0, 5}},
        {"PV_MagFreeze", {1}, polar, kFrameA},
        {"PV_Diffuser", {0}, polar, kFrameA},
        {"PV_Conj", {}, complex, {-3, 2, 1, -2, 4, -1, 2, 1, 3, -5}},
        {"PV_PhaseShift90", {}, complex, {-3, 2, -2, 1, -1, 4, 1, 2, -5, 3}},
        {"PV_PhaseShift270", {}, complex, {-3, 2, 2, -1, 1, -4, -1, -2, 5, -3}},
        {"PV_BinShift", {2, 1, 0}, complex, {-3, 2, 0, 0, 1, 2, 0, 0, 4, 1}},
        {"PV_BinShift", {1, -0.25, 1}, complex, {-3, 2, 1.75, 1.75, 3.5, 0.5, 2.25, 0.5, 2.25, 3.75}},
        {"PV_BrickWall", {0.6}, none, {0, 2, 0, 0, 0, 0, 2, -1, 3, 5}},
        {"PV_BrickWall", {-0.3}, none, {-3, 0, 1, 2, 4, 1, 2, -1, 0, 0}},
        {"PV_BrickWall", {-7}, none, Samples(10)},
        {"PV_BrickWall", {0.2}, none, kFrameA},
        {"PV_RectComb", {2.5, 0.1, 0.5}, none, {-3, 0, 0, 0, 4, 1, 0, 0, 3, 5}},
        {"PV_RandComb", {1}, none, Samples(10)},
        {"PV_BinScramble", {1, 0}, none, kFrameA},
        {"PV_Add", {}, complex, {-1, -2, 3, 3, 5, 0, 6, 1, 3, 7}},
        {"PV_Mul", {}, complex, {-6, -8, 0, 5, 5, -3, 10, 0, -10, 6}},
        {"PV_Div", {}, complex, {-1.5, -0.5, 0.8, 0.6, 1.5, 2.5, 0.3, -0.4, 2.5, -1.5}},
        {"PV_MagMul", {}, polar, {-6, -8, 2, 2, 4, 1, 8, -1, 0, 5}},
        {"PV_MagDiv", {0.5}, polar, {-1.5, 4, 0.5, 2, 4, 1, 0.5, -1, 6, 5}},
        {"PV_Max", {}, polar, {-3, -4, 2, 1, 4, 1, 4, 2, 3, 5}},
        {"PV_Min", {}, polar, {2, 2, 1, 2, 1, -1, 2, -1, 0, 2}},
        {"PV_CopyPhase", {}, polar, {3, -2, 1, 1, 4, -1, 2, 2, 3, 2}},
        {"PV_BinWipe", {0.5}, none, {2, 2, 2, 1, 1, -1, 2, -1, 3, 5}},
        {"PV_BinWipe", {1}, none, kFrameB},
        {"PV_RectComb2", {-2.5, 0.6, 0.5}, none, {2, 2, 1, 2, 1, -1, 2, -1, 0, 2}},
        {"PV_RandWipe", {1}, none, {-3, 2, 2, 1, 1, -1, 4, 2, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vocoder vocoder;
        vocoder.put(kB, kFrameB);
        vocoder.begin(c.name, c.parameters);
        EXPECT_TRUE(near(vocoder.change(kFrameA), c.expected, 1e-6));
        EXPECT_EQ(vocoder.chain, kA);
        EXPECT_TRUE(near(vocoder.buffer(kB), kFrameB));
        for (const Coord form : {complex, polar}) {
            // These further frames are judged by their form alone, since a unit that holds state
            // or draws at random need not repeat the first result.
            vocoder.change(kFrameA, form);
            EXPECT_EQ(vocoder.world().mBuffers[kA].coord, c.form == none ? form : c.form);
        }
    }
}

TEST(PhaseVocoder, ConvertsAllRoundTheCircle) {
    constexpr int kBins = 360;
    // Phases are measured from -pi/4, and read from anywhere.
    const auto frame = [](auto first, auto second) {
        return tabulate(2 + 2 * kBins, [&](int i) {
            // Bin 1 lies at -44.5 degrees and bin 360 at 314.5, one degree apart. The half degree
            // keeps all of them off the axes and diagonals. DC and Nyquist hold -7, which a
            // conversion must leave alone.
            const double phase = (i / 2 - 45.5) * pi / 180;
            return i < 2 ? -7 : i % 2 == 0 ? first(phase) : second(phase);
        });
    };
    const Samples complex = frame([](double p) { return 2 * std::cos(p); }, [](double p) { return 2 * std::sin(p); });
    const auto polar = [&](int turns) {
        return frame([](double) { return 2.0; }, [=](double p) { return p + 2 * pi * turns; });
    };
    {
        Vocoder vocoder;
        vocoder.begin("PV_PhaseShift", {0});
        EXPECT_TRUE(near(vocoder.change(complex, Coord::complex), polar(0), 1.5e-3));
        // The bins that the grid above misses: an empty one, one straight down and one on the
        // negative real axis, where the phase must come out as pi and not -pi.
        EXPECT_TRUE(near(vocoder.change({1, 1, 0, 0, 0, -2, -3, 0}, Coord::complex), {1, 1, 0, 0, 2, 1.5 * pi, 3, pi}));
    }
    Vocoder vocoder;
    vocoder.begin("PV_BinShift", {1, 0});
    // A stretch of 1 and a shift of 0 move nothing, so what remains is the conversion to complex
    // form, which must ignore whole turns in the phase.
    for (const int turns : {0, 3, -2})
        EXPECT_TRUE(near(vocoder.change(polar(turns), Coord::polar), complex, 2e-3));
}

TEST(PhaseVocoder, DivisionByAZeroBinGivesZero) {
    Vocoder vocoder;
    // DC and the second bin are zero here. The others still divide as usual: (2 - i) / (4 + 2i) =
    // 0.3 - 0.4i.
    vocoder.put(kB, {0, -4, 2, 1, 0, 0, 4, 2, 0, 2});
    vocoder.begin("PV_Div", {});
    EXPECT_TRUE(near(vocoder.change(kFrameA), {0, -0.5, 0.8, 0.6, 0, 0, 0.3, -0.4, 2.5, -1.5}, 1e-6));
}

TEST(PhaseVocoder, CopyFillsAndPassesOnTheSecondChain) {
    Vocoder vocoder;
    vocoder.put(kB, kFrameB);
    vocoder.begin("PV_Copy", {});
    EXPECT_EQ(vocoder.firstSamples()[0], kB);
    vocoder.change(kFrameA, Coord::polar);
    EXPECT_EQ(vocoder.world().mBuffers[kB].coord, Coord::polar);
    // This frame has 4 samples and kB has 10, so nothing is copied and kB must still hold kFrameA,
    // though the chain goes on naming it.
    vocoder.change({1, 2, 3, 4});
    EXPECT_EQ(vocoder.chain, kB);
    EXPECT_TRUE(near(vocoder.buffer(kB), kFrameA));
}

TEST(PhaseVocoder, FreezeHoldsMagnitudesAndLetsOtherSizesPass) {
    Vocoder vocoder;
    Def def;
    vocoder.begin(def, "PV_MagFreeze", {def.controlFeed({1, 1, 1, 0, 1})});
    vocoder.change({1, 2, 3, 4});
    // The first frame is stored and gives the held 1, 2 and 3, while the phase 8 is the new
    // frame's own. The feed's fourth value, 0, lets a frame through and stores its magnitudes,
    // which the fifth call then gets back.
    EXPECT_TRUE(near(vocoder.change({5, 6, 7, 8}), {1, 2, 3, 8}));
    EXPECT_TRUE(near(vocoder.change(kFrameA), kFrameA));
    EXPECT_EQ(vocoder.chain, kA);
    EXPECT_TRUE(near(vocoder.change({5, 6, 7, 8}), {5, 6, 7, 8}));
    EXPECT_TRUE(near(vocoder.change({0, 0, 0, 1}), {5, 6, 7, 1}));
}

TEST(PhaseVocoder, PhaseShiftIntegratesAndOutlivesANaN) {
    Vocoder vocoder;
    Def def;
    vocoder.begin(def, "PV_PhaseShift", {def.controlFeed({4, 4, NAN, 4}), 1});
    // The bin has magnitude 1 and phase 0, so element 3 is the summed shift itself. The NaN spoils
    // its own frame but not the sum: 8 is carried on, less one turn, and 4 more make 12 - 2 * pi.
    const Samples phases = tabulate(4, [&](int) { return vocoder.change({0, 0, 1, 0})[3]; });
    EXPECT_TRUE(near(phases, {4, 8, NAN, 12 - 2 * pi}, 1e-5));
}

TEST(PhaseVocoder, AWideSmearOfAHugeFrameIsAnAverageToo) {
    constexpr int kBins = 200000;
    constexpr int kReach = 150000;
    Vocoder vocoder;
    vocoder.begin("PV_MagSmear", {kReach});
    // All magnitudes are 1, so the result is the share of the window that lies inside the frame.
    // The first bin reaches bins 0 to 150000, which gives 150001 / 300001, about 0.5.
    const auto expected = [](int i) {
        const int k = i / 2 - 1;
        return i < 2 || i % 2 ? 1
                              : (std::min(k + kReach, kBins - 1) - std::max(k - kReach, 0) + 1) / (2.0 * kReach + 1);
    };
    EXPECT_TRUE(follows(vocoder.change(Samples(2 + 2 * kBins, 1)), expected, 1e-6));
}

TEST(PhaseVocoder, RandomUnitsDrawInAFixedOrder) {
    constexpr int kBins = 20;
    const Samples frame = tabulate(2 + 2 * kBins, [](int i) { return i + 1; });
    engine::RGen random;
    Samples expected;
    const auto check = [&](const char* name, const Ports& parameters, Coord form, const std::function<void()>& model) {
        Vocoder vocoder;
        vocoder.begin(name, parameters);
        // The generator is copied after the unit has started, so the model begins at the state
        // from which the frame is changed. Comparing s1 afterwards also catches a draw too many or
        // too few.
        random = vocoder.world().mRGens[0];
        expected = frame;
        model();
        EXPECT_TRUE(near(vocoder.change(frame, form), expected, 1e-5)) << name;
        EXPECT_EQ(vocoder.world().mRGens[0].s1, random.s1) << name;
    };
    const auto shuffled = [&] {
        Samples order = tabulate(kBins, [](int i) { return i; });
        // The partner comes from the first kBins - i places, counted from 0 and not from i. At i =
        // 5 a draw of 0.5 gives int(15 * 0.5) = 7. Another way to shuffle would not match the
        // unit.
        for (int i = 0; i < kBins; ++i)
            std::swap(order[i], order[static_cast<int>((kBins - i) * RGen_NextFloat(random))]);
        return std::vector<int>(order.begin(), order.end());
    };
    for (const Coord form : {Coord::complex, Coord::polar}) {
        check("PV_MagNoise", {}, form, [&] {
            for (int k = 1; k <= kBins; ++k) {
                const float gain = RGen_NextSignedFloat(random);
                expected[2 * k] *= gain;
                expected[2 * k + 1] *= form == Coord::complex ? gain : 1;
            }
            expected[0] *= RGen_NextSignedFloat(random);
            expected[1] *= RGen_NextSignedFloat(random);
        });
    }
    check("PV_Diffuser", {0.5}, Coord::polar, [&] {
        // The upper ten bins draw too, and multiply the draw by 0, so that the generator ends
        // where the unit leaves it.
        for (int k = 1; k <= kBins; ++k)
            expected[2 * k + 1] += RGen_NextFloat(random) * (k <= kBins / 2 ? 2 * pi : 0);
    });
    check("PV_RandComb", {0.25}, Coord::none, [&] {
        const std::vector<int> order = shuffled();
        for (int i = 0; i < kBins / 4; ++i)
            std::fill_n(&expected[2 + 2 * order[i]], 2, 0);
    });
    check("PV_BinScramble", {0.5, 0.25}, Coord::none, [&] {
        const std::vector<int> order = shuffled();
        for (int i = 0; i < kBins; ++i) {
            const int low = std::max(order[i] - 5, 0), high = std::min(order[i] + 5, kBins - 1);
            // For bin 2 the range is 0 to 7, and a draw of 0.5 takes bin 3. The source is the
            // unchanged frame, and the ten bins that stay as they are draw as well.
            const int from = static_cast<int>((high - low) * RGen_NextFloat(random) + low);
            std::copy_n(&frame[2 + 2 * from], i < kBins / 2 ? 2 : 0, &expected[2 + 2 * order[i]]);
        }
    });
}

TEST(PhaseVocoder, ATriggerBetweenFramesDrawsANewPlan) {
    const Samples frame = tabulate(128, [](int i) { return i + 1; });
    for (const std::string name : {"PV_RandComb", "PV_RandWipe", "PV_BinScramble", "PV_Diffuser"}) {
        Vocoder vocoder;
        vocoder.put(kB, Samples(128));
        Def def;
        Ports parameters(name == "PV_Diffuser" ? 0 : name == "PV_BinScramble" ? 2 : 1, 0.5);
        parameters.push_back(def.controlFeed({1, 1, 1, 0, 1}));
        vocoder.begin(def, name, parameters);
        const Samples first = vocoder.change(frame);
        const Samples second = vocoder.change(frame);
        // The trigger input is 1 during all three frames. A new plan is expected for the second
        // frame and the same one again for the third, since the input has not risen in between.
        EXPECT_NE(second, first) << name;
        EXPECT_EQ(vocoder.change(frame), second) << name;
        vocoder.send("/b_free", kA);
        // These two blocks take the feed's 0 and 1 while kA is gone. The rise meets no frame, and
        // the next frame must still get a new plan.
        vocoder.run(128);
        EXPECT_NE(vocoder.change(frame), second) << name;
    }
}

TEST(PhaseVocoder, WithoutMemoryMoversTryAgainAndTheOthersGiveUp) {
    const std::set<std::string> movers = {"PV_MagSmear", "PV_MagShift", "PV_BinShift"};
    std::set<std::string> names = {"PV_MagFreeze", "PV_Diffuser", "PV_RandComb", "PV_RandWipe", "PV_BinScramble"};
    names.insert(movers.begin(), movers.end());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        Vocoder vocoder;
        vocoder.begin(name, {});
        const Samples frame(4096, 1);
        vocoder.put(kB, frame);
        vocoder.put(kA, frame);
        std::vector<void*> hoard;
        // Taking blocks until none is left makes a later request of this size fail inside the
        // unit, whose frame has 4096 samples.
        while (void* block = engine::World_Alloc(vocoder.world(), 4096))
            hoard.push_back(block);
        EXPECT_EQ(vocoder.run(128)[0], Samples(2, -1));
        for (void* block : hoard)
            engine::World_Free(vocoder.world(), block);
        EXPECT_EQ(vocoder.run(64)[0][0], movers.contains(name) ? kA : -1);
        const std::string line = name + "_next: alloc failed, increase server's RT memory (e.g. via RezeroDazurid)\n";
        // The movers are silent about the failure and pass the frame once memory is back. The
        // others log one line, not one a block, and stay at -1.
        EXPECT_EQ(vocoder.takeLog(), Lines(movers.contains(name) ? 0 : 1, line));
    }
}

Lines vocoderNames() {
    Lines names = EngineRig().unitNames();
    std::erase_if(names, [](const std::string& name) { return !name.starts_with("PV_"); });
    EXPECT_EQ(names.size(), 31u);
    return names;
}

TEST(PhaseVocoder, AChainThatNamesNoBufferTouchesNone) {
    // One value for each of the four blocks. Buffer 0 is filled as well, to show up a bad number
    // that ends as 0.
    const Samples chains = {-1, NAN, 1e6, INFINITY};
    for (const std::string& name : vocoderNames()) {
        EngineRig rig;
        rig.fillBuffer(0, kFrameA);
        rig.fillBuffer(kB, kFrameB);
        Def def;
        Ports outputs = {def.kr(name, {def.controlFeed(chains), kB, 1, 1})};
        if (kTwoChainUnits.contains(name))
            outputs.push_back(def.kr(name, {kB, def.controlFeed(chains), 1, 1}));
        rig.start(def, outputs);
        for (const Samples& output : rig.run(256))
            EXPECT_EQ(output, Samples(4, -1)) << name;
        EXPECT_EQ(rig.buffer(0), kFrameA) << name;
        EXPECT_EQ(rig.buffer(kB), kFrameB) << name;
    }
}

// What this finds, it finds mostly under the sanitizers.
TEST(PhaseVocoder, EveryUnitSurvivesHostileInputsAndBuffersThatChangeUnderIt) {
    const Samples values = {0,   1,   -1,       0.5f,      -0.5f, 2,       0.999999f,
                            100, NAN, INFINITY, -INFINITY, 3e38f, 0x1p31f, -0x1p31f};
    const int sizes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 64};
    std::minstd_rand random(1);
    const auto any = [&](const auto& choices) { return choices[random() % std::size(choices)]; };
    const auto wild = [&](int count) { return tabulate(count, [&](int) { return any(values); }); };

    for (const std::string& name : vocoderNames()) {
        EngineRig rig({.blockSize = 4});
        const size_t poolBefore = engine::World_Pool(rig.world()).totalFree();
        const auto resize = [&](int number, int size) {
            size > 0 ? rig.fillBuffer(number, wild(size)) : rig.send("/b_free", number);
        };
        int framesPassed = 0;
        for (int trial = 0; trial < 48; ++trial) {
            // Only FFTTrigger announces frames too small or too odd to transform.
            const bool transformed = trial % 2 == 0;
            // Transformed trials cycle through 8, 16 and 32 samples, and the others take any
            // listed size, 0 meaning a freed buffer.
            const int size = transformed ? 8 << trial % 3 : any(sizes);
            resize(kA, size);
            resize(kB, trial % 5 == 4 ? 16 : size);
            Def def;
            const auto source = [&](int number) {
                return transformed ? def.kr("FFT", {number, def.audioFeed(wild(200)), 0, trial % 3 - 1, 1})
                                   : def.kr("FFTTrigger", {number, 0, trial % 4 == 1});
            };
            Ports inputs = {source(kA)};
            if (kTwoChainUnits.contains(name))
                inputs.push_back(trial % 7 == 0 ? inputs[0] : source(kB));
            // Forty values last exactly for the five rounds of eight blocks that follow.
            while (inputs.size() < 5)
                inputs.push_back(def.controlFeed(wild(40)));
            const Port chain = def.unit(trial % 8 < 6 ? CalcRate::control : CalcRate::audio, name, inputs);
            rig.start(def, {chain, def.ar("IFFT", {chain})});
            for (int round = 0; round < 5; ++round) {
                const Samples announced = rig.run(32)[0];
                framesPassed += std::ranges::count_if(announced, [](float number) { return number >= 0; });
                // kB changes after even rounds and kA after odd ones. The first two changes take
                // any size and the later ones restore the trial's own, so frames can pass again.
                resize(round % 2 ? kA : kB, round < 2 ? any(sizes) : size);
            }
            rig.send("/g_freeAll", 0);
            rig.run(4);
        }
        // Without this the test could succeed with units that pass nothing at all.
        EXPECT_GT(framesPassed, 500) << name;
        EXPECT_EQ(engine::World_Pool(rig.world()).totalFree(), poolBefore) << name;
    }
}

} // namespace
} // namespace zelkor::test
