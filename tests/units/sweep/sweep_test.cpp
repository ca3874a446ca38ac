// Every registered unit under definitions that no sane client would send. Set ZELKOR_SWEEP to a unit's name to run
// only that one.
#include "engine/alloc_pool.h"
#include "engine/hidden_world.h"
#include "engine/host_bridge.h"
#include "engine/unit_library.h"
#include "support/engine_rig.h"
#include "units/kit/define.h"

#include <cstdlib>
#include <random>

namespace zelkor::test {
namespace {

constexpr int kShards = 8;
constexpr int kTrials = 60; // for each unit and block size
constexpr int kBuffers = 6;
/// Fills the wires before each block, where another synth would have left its samples.
constexpr float kStale = 12345.678f;

const Samples kTame = {0, 0, 1, 1, 2, 3, 4, 5, 0.5f, 0.01f, 0.001f, 8, 64, 440};
const Samples kWild = {NAN,    INFINITY, -INFINITY, -1,    -0.5f,   -0.0f,    1e-20f, -1e-20f,
                       1e-42f, 1e9f,     -1e9f,     3e38f, 0x1p31f, -0x1p31f, 70000,  kBuffers};

class Trials {
public:
    Trials(std::string unit, int blockSize)
        : mUnit(std::move(unit)),
          mRandom(blockSize),
          mRig({.blockSize = blockSize, .options = "maxWireBufs=128\nnumBuffers=" + std::to_string(kBuffers)}) {}

    /// All that the unit has output.
    Samples run() {
        const size_t poolBefore = engine::World_Pool(mRig.world()).totalFree();
        for (int trial = 0; trial < kTrials; ++trial)
            runTrial();
        EXPECT_EQ(engine::World_Pool(mRig.world()).totalFree(), poolBefore) << "real-time memory has leaked";
        return mHeard;
    }

private:
    template <class T>
    T pick(std::initializer_list<T> choices) {
        return choices.begin()[mRandom() % choices.size()];
    }

    float value(unsigned wildness) {
        const Samples& values = mRandom() % 10 < wildness ? kWild : kTame;
        return values[mRandom() % values.size()];
    }

    Port input(Def& def, unsigned wildness) {
        using enum CalcRate;
        const CalcRate rate = pick({scalar, scalar, scalar, control, control, audio, demand});
        if (rate == scalar)
            return value(wildness);
        return def.feed(rate, tabulate(pick({1, 5, rate == audio ? 100 : 3}), [&](int) { return value(wildness); }));
    }

    /// Leaves each buffer empty, or gives it some shape from one frame upwards.
    void changeBuffers() {
        for (int number = 0; number < kBuffers; ++number) {
            const int channels = pick({1, 1, 1, 2, 3});
            if (const int frames = pick({0, 1, 2, 3, 8, 64, 100, 256}); frames > 0)
                mRig.fillBuffer(number, Samples(frames * channels, 0.25f), channels);
            else
                mRig.send("/b_free", number);
        }
    }

    void runTrial() {
        using enum CalcRate;
        Def def;
        def.addControl("values", {1, 2, 3, 4});
        def.localBuffers = def.localAudioBuses = def.localControlBuses = pick({0, 2});
        def.blockSize = pick({0, 0, 0, 0, 2, 128});
        def.resampleFactor = pick({1, 1, 1, 4});

        const unsigned wildness = pick({0, 1, 3, 8});
        Ports inputs;
        for (int count = pick({0, 1, 2, 3, 4, 5, 6, 8, 10, 13, 21, 40}); count > 0; --count)
            inputs.push_back(input(def, wildness));
        const CalcRate rate = pick({audio, audio, audio, control, control, demand, demand, scalar, CalcRate{7}});
        const int outputs = pick({0, 1, 1, 1, 2, 2, 4, 20});
        const Port port = def.unit(rate, mUnit, inputs, outputs, pick({0, 0, -1, static_cast<int>(mRandom() % 54)}));

        // A demand-rate unit is pulled and reset at every position of the block.
        const bool pulled = rate == demand && outputs > 0;
        const Port heard = pulled ? def.ar("Demand", {def.audioFeed(mTriggers), def.audioFeed(mResets), port}) : port;

        changeBuffers();
        mRig.start(def, {outputs > 0 ? heard : Port(0)});
        for (int block = 0; block < 6; ++block) {
            if (block == 3)
                changeBuffers();
            runBlock(rate == audio && def.blockSize == 0 && def.resampleFactor == 1);
        }
        mRig.send("/g_freeAll", 0);
        runBlock(false);
    }

    void runBlock(bool checkWholeBlock) {
        engine::World& world = mRig.world();
        std::fill_n(world.mWireBufSpace, world.mMaxWireBufs * world.mBlockSize, kStale);
        const Samples block = mRig.run(mRig.blockSize())[0];
        if (checkWholeBlock && !block.empty() && block.front() != kStale) {
            EXPECT_NE(block.back(), kStale) << "only the start of the block was written";
        }
        mHeard.insert(mHeard.end(), block.begin(), block.end());
    }

    const Samples mTriggers = tabulate(200, [](int i) { return i % 3 == 0; });
    const Samples mResets = tabulate(200, [](int i) { return i % 50 == 49; });
    std::string mUnit;
    std::minstd_rand mRandom;
    EngineRig mRig;
    Samples mHeard;
};

TEST(Library, HasAllItsUnitsAndBufferGenerators) {
    EngineRig rig;
    EXPECT_EQ(rig.unitNames().size(), 350u);
    EXPECT_EQ(rig.world().mHidden->mLibrary.bufGens.count(), 10u);
}

class Sweep : public testing::TestWithParam<int> {};

TEST_P(Sweep, EveryUnitSurvivesAndGivesTheSameBitsWithAndWithoutWideVectors) {
    const char* only = std::getenv("ZELKOR_SWEEP");
    const Lines names = EngineRig().unitNames();
    for (size_t i = GetParam(); i < names.size(); i += kShards) {
        if (only && names[i] != only)
            continue;
        // A crash leaves no trace of its own.
        std::printf("%s\n", names[i].c_str());
        std::fflush(stdout);
        for (const int blockSize : kBlockSizes) {
            SCOPED_TRACE(names[i] + " in blocks of " + std::to_string(blockSize));
            units::gUseWideVectors = false;
            const Samples plain = Trials(names[i], blockSize).run();
            units::gUseWideVectors = platform::hasWideVectors();
            EXPECT_TRUE(near(Trials(names[i], blockSize).run(), plain));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, Sweep, testing::Range(0, kShards));

} // namespace
} // namespace zelkor::test
