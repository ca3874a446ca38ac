// The delays, combs and allpasses that own their line, after saws that make their synths run side by side, with delay
// and decay times that hold, glide from block to block and go wild, against the same synths run one at a time: each
// synth of its own definition, alike in all but the name, so that none runs beside another.
#include "support/engine_rig.h"
#include "support/kernels.h"

#include <cmath>
#include <tuple>

namespace zelkor::test {
namespace {

/// A voice's delay and decay times in a stretch of 64 samples: held, then gliding to a new time in every stretch, up
/// and down across whole samples and powers of two, then one voice at a time wild in one of them while the others glide
/// on, and last to and fro between 30 and 390 samples at 0.135 of a sample a sample, nearly as fast as the delays of a
/// vector may move and still lie within a sample of one another, so that the taps of a block reach over the line's
/// end by many distances.
std::pair<float, float> timesAt(int voice, int block) {
    const float time = 0.004f + 0.0003f * voice, decay = voice % 3 == 2 ? -0.3f : 0.2f + 0.05f * voice;
    if (block >= 40) {
        const double along = (block - 40) * 0.135 * 64 / 720 + voice * 0.13;
        const double samples = 30 + 360 * std::abs(2 * (along - std::floor(along)) - 1);
        return {static_cast<float>(samples / kSampleRate), decay};
    }
    constexpr float kWild[] = {NAN, INFINITY, -INFINITY, 0, -0.0f, -0.002f, 1e-30f, 0.5f, 1e30f, 2e-5f};
    if (block < 3)
        return {time, decay};
    const float gliding = time * (1 + 0.25f * std::sin(0.9f * static_cast<float>(block + voice)));
    if (block < 14 || block >= 30)
        return {gliding, decay * (1 + 0.1f * static_cast<float>(block % 4))};
    const bool wild = (block - 14) % 8 == voice;
    const float value = kWild[(block + voice) % std::size(kWild)];
    return {wild && block % 2 == 0 ? value : gliding, wild && block % 2 == 1 ? value : decay};
}

/// The nine that own their line, the cubic ones first.
constexpr const char* kDelays[] = {"CombC",  "AllpassC", "DelayC",   "CombL", "AllpassL",
                                   "DelayL", "CombN",    "AllpassN", "DelayN"};

/// Stretches of 64 samples.
constexpr int kStretches = 120;

/// Each voice's output on a channel of its own.
Channels play(const char* unit, int voices, bool apart, int blockSize) {
    EngineRig rig({.blockSize = blockSize, .outputs = voices});
    for (int voice = 0; voice < (apart ? voices : 1); ++voice) {
        Def def(voiceDefinition(apart, voice));
        const Port saw = def.ar("Saw", {def.control("pitch", 0)});
        const Port delayed = def.ar(unit, {saw, 0.01f, def.control("time", 0), def.control("decay", 0)});
        def.out(def.control("bus", 0), {delayed});
        rig.load(def);
    }
    const auto set = [&](int voice, int block) {
        const auto [time, decay] = timesAt(voice, block * blockSize / 64);
        rig.send("/n_set", 1000 + voice, "pitch", 110.0f + 37 * voice, "time", time, "decay", decay);
    };
    for (int voice = 0; voice < voices; ++voice) {
        rig.send("/s_new", voiceDefinition(apart, voice), 1000 + voice, 1, 0, "bus", voice);
        set(voice, 0);
    }
    return processBlocks(rig, kStretches * 64 / blockSize, blockSize, [&](int block) {
        for (int voice = 0; voice < voices; ++voice)
            set(voice, block);
    });
}

TEST(DelaysInLanes, GiveEachSynthTheBitsItHasAlone) {
    // Blocks of 64, shorter ones, single samples and blocks longer than a stretch; a run of eight and runs of fewer.
    inBothKernels([&](const bool wide) {
        for (const char* unit : kDelays) {
            for (const auto& [voices, blockSize] : {std::tuple{8, 64}, {3, 64}, {8, 37}, {5, 1}, {8, 128}, {7, 16}}) {
                const Channels together = play(unit, voices, false, blockSize);
                ASSERT_TRUE(sameBits(together, play(unit, voices, true, blockSize)))
                    << unit << ", " << voices << " voices in blocks of " << blockSize << (wide ? " with" : " without")
                    << " wide vectors";
                for (const Samples& voice : together)
                    EXPECT_TRUE(std::ranges::any_of(voice, [](float x) { return std::isfinite(x) && x != 0; })) << unit;
            }
        }
    });
}

} // namespace
} // namespace zelkor::test
