/*
 * Drives the audio device callback as a host would and checks what reaches the outputs, the
 * metrics and the log. The fixture starts a core that copies input to output; a test then calls
 * start with a buffer size and sends samples through process on a separate thread. After a start
 * or a timing reset the first four callbacks are silent, so tests play past them before expecting
 * sound. The last test feeds the load meter made-up timings without any device.
 */
#include "clock/zuzarader_clock.h"
#include "core/callback/load_meter.h"
#include "core/core_rig.h"
#include "core/core_state.h"
#include "core/processor.h"
#include "engine/host_bridge.h"
#include "support/heap_calls.h"

#include <numbers>
#include <numeric>
#include <thread>

namespace zelkor::test {
namespace {

/// A device with one input and three outputs, in front of an engine that copies the input to its first output.
struct Processor : CoreRig {
    Processor() {
        config.inputs = 1;
        processor.startCore(core, config);
        connect();
        Def def;
        def.out(0, {def.ar("In", {2})});
        play(def);
    }

    void start(uint32_t frames) {
        smoothie::DeviceStartInfo info;
        info.sampleRate = kRate;
        info.bufferSize = frames;
        info.activeInputs = 1;
        info.activeOutputs = 3;
        processor.aboutToStart(info);
    }

    /// The callbacks run on a thread of their own, which the first of them makes real-time. Returns the first output.
    Samples playThrough(const Samples& input, uint32_t frames, smoothie::ProcessContext context = {}) {
        // Filled with NAN so that a sample the processor leaves unwritten fails the comparisons.
        Samples first(input.size(), NAN), third(input.size(), NAN);
        // The temporary thread joins at the end of this statement, so the buffers are complete
        // before they are read. The heap count is per thread and must not move across the
        // callbacks.
        std::jthread([&] {
            const size_t heapCalls = heapCallsOfThisThread();
            // The input length must be a multiple of frames, or the last callback would run past
            // the buffers.
            for (size_t at = 0; at < input.size(); at += frames) {
                const float* const inputs[] = {&input[at]};
                // The null entry stands for an output without a buffer, which process must skip
                // while still silencing the third.
                float* const outputs[] = {&first[at], nullptr, &third[at]};
                processor.process(inputs, outputs, frames, context);
            }
            EXPECT_EQ(heapCallsOfThisThread(), heapCalls);
        });
        EXPECT_THAT(third, Each(0.f));
        return first;
    }

    Samples playOnes(int callbacks) { return playThrough(Samples(callbacks * 256, 1), 256); }

    ZuzaraderProcessor processor;
};

TEST_F(Processor, HandsItsHostModeToTheEngine) {
    EXPECT_EQ(engine::EngineCore_Config(*StateRef(core)->guest.instance()).reserved, 2u);
}

TEST_F(Processor, PassesAudioWithoutAGapWhateverTheBuffer) {
    for (const uint32_t frames : {128, 441, 32, 100, 1024}) {
        start(frames);
        Samples ramp(frames * 30);
        std::iota(ramp.begin(), ramp.end(), 1.f);
        // The shortest delay that never leaves a callback short of samples. A buffer that is a
        // multiple of kBlock needs none; one sharing no factor with kBlock needs kBlock - 1.
        const uint32_t warmUp = 4 * frames, delay = kBlock - std::gcd(frames, kBlock);
        Samples expected(warmUp + delay, 0.f);
        expected.insert(expected.end(), ramp.begin() + warmUp, ramp.end() - delay);
        EXPECT_EQ(playThrough(ramp, frames), expected) << frames;
    }
    // Five buffer sizes at 30 callbacks each: the count carries on across restarts.
    EXPECT_EQ(processor.callbackWord().value, 150u);
}

TEST_F(Processor, FadesOutStopsAndFadesBackIn) {
    // A half cosine over 960 samples, passing 0.5 at sample 480; direction 1 rises and -1 falls.
    // Five callbacks give 1280 samples, so the level held after the fade is checked too.
    const auto expectFade = [](std::span<const float> samples, double direction) {
        for (size_t i = 0; i < samples.size(); ++i)
            ASSERT_NEAR(samples[i], 0.5 - direction * 0.5 * std::cos(std::numbers::pi * std::min(i / 960.0, 1.0)),
                        1e-6);
    };
    start(256);
    EXPECT_EQ(playOnes(5)[4 * 256], 1);
    processor.requestFadeOut();
    expectFade(playOnes(5), -1);
    EXPECT_TRUE(processor.fadeOutDone());

    const uint32_t blocks = metrics().blocks.get();
    EXPECT_THAT(playOnes(2), Each(0.f));
    processor.resetTiming();
    EXPECT_FALSE(processor.fadeOutDone());
    // These are the silent warm-up callbacks. The block count stays where it was when the fade
    // ended, so the engine does not run in them.
    EXPECT_THAT(playOnes(4), Each(0.f));
    EXPECT_EQ(metrics().blocks.get(), blocks);
    expectFade(playOnes(5), 1);

    processor.resetTiming();
    // Nothing is audible during warm-up, so the fade counts as done after one callback instead of
    // 960 samples.
    processor.requestFadeOut();
    playOnes(1);
    EXPECT_TRUE(processor.fadeOutDone());
}

TEST_F(Processor, PlaysSilenceWhileAControlCallHoldsTheCore) {
    start(256);
    playOnes(5);
    {
        // The callbacks run on another thread that is joined inside this scope, so a process that
        // waited for the core would hang the test.
        const CoreScope scope(core);
        EXPECT_THAT(playOnes(2), Each(0.f));
    }
    EXPECT_THAT(playOnes(1), Each(1.f));
    EXPECT_EQ(metrics().deviceSilentCallbacks.get(), 2u);
    EXPECT_THAT(takeLog(), Contains("[device] 256 frames played as silence: a control call held the engine "
                                    "(1 callbacks since the engine started)"));
}

TEST_F(Processor, TheClockCountsTheFramesPlayedAsSilence) {
    ZuzaraderClock clock;
    coreSetCollaborators(core, {.clock = &clock});
    constexpr uint32_t kFrames = 8 * kBlock;
    start(kFrames);
    const auto play = [&](int callbacks) { return playThrough(Samples(callbacks * kFrames, 1), kFrames); };
    play(4 + 2); // Past the warm-up, which plays no block.
    {
        const CoreScope scope(core);
        EXPECT_THAT(play(3), Each(0.f));
    }
    play(1);
    // Two callbacks after the warm-up, three silent ones and one more make six; leaving out the
    // silent ones would give three.
    EXPECT_EQ(clock.framePosition(), 6 * kFrames);
    // The core outlives the local clock, so it must let go of the pointer first.
    coreSetCollaborators(core, {});
}

TEST_F(Processor, TheInputKeepsItsDelayAcrossBlocksThatDidNotRun) {
    for (const uint32_t frames : {kBlock, 2 * kBlock}) {
        start(frames);
        Samples ramp(12 * frames);
        std::iota(ramp.begin(), ramp.end(), 1.f);
        const auto callbacks = [&](uint32_t from, uint32_t to) {
            return Samples(ramp.begin() + from * frames, ramp.begin() + to * frames);
        };
        EXPECT_EQ(playThrough(callbacks(0, 6), frames).back(), 6 * frames) << frames;
        {
            const CoreScope scope(core);
            EXPECT_THAT(playThrough(callbacks(6, 8), frames), Each(0.f)) << frames;
        }
        // Input that arrived during the hold is dropped. Had it been queued, the output would lag
        // by two callbacks from here on.
        EXPECT_EQ(playThrough(callbacks(8, 12), frames), callbacks(8, 12)) << frames;
    }
}

TEST_F(Processor, CountsMissedCyclesAndClockJumps) {
    start(256);
    // The first callback only sets the baseline, so its 5 is not counted. The step from 5 to 7
    // adds 2; the drop to 3 and the -1 add nothing. Position 560 is 48 beyond the expected 512,
    // and 800 is 16 short of 816: both count as jumps, but only the forward one adds frames.
    for (const auto& [position, missed] : {std::pair{0, 5}, {256, 5}, {560, 7}, {800, 3}, {1056, -1}})
        playThrough(Samples(256), 256, {0, double(position), missed});
    EXPECT_EQ(metrics().deviceMissedCycles.get(), 2u);
    EXPECT_EQ(arena().nativeStats.overruns.get(), 2u) << "a device that counts what it missed counts the overruns";
    EXPECT_EQ(metrics().deviceClockJumps.get(), 2u);
    EXPECT_EQ(metrics().deviceFramesJumped.get(), 48u);
    EXPECT_THAT(takeLog(), testing::IsSupersetOf(
                               {"[device] the driver says the device missed 2 cycles (2 since the engine started)",
                                "[device] the device's clock moved +48 frames (+1.0 ms) beyond the 256 it played "
                                "(1 jumps since the engine started)"}));
}

TEST_F(CoreRig, TheLoadIsReportedForAMinuteThatWasHard) {
    boot();
    LoadMeter meter(core);
    for (int callback = 1; callback <= 201; ++callback) {
        const double elapsed = callback == 150 ? 0.030 : callback % 10 == 0 ? 0.00405 : 0.00105;
        // A hundred steps of 0.6001 s last just over 60 s, so callback 101 closes the first
        // minute, which logs nothing, and 201 closes the second, which holds the 30 ms overrun.
        // There 99 of 100 callbacks take at most 4.05 ms, so the outlier shows only as the
        // longest.
        meter.measure({1 + (callback - 1) * 0.6001, 0.010, elapsed, 0.025, std::nullopt, 1});
    }
    EXPECT_THAT(takeLog(),
                ElementsAre("[overrun] of that render, 25.00ms was rendering blocks and 5.00ms the rest of the "
                            "callback; it handled 1 message",
                            "[overrun] render took 30.0ms of 10.0ms budget (total overruns: 1)",
                            "[load] in the last 60 s, 100 blocks of 10.00 ms rendered: start to finish, half within "
                            "1.10 ms, 99 in 100 within 4.10 ms, the longest 30.00 ms; 1 over budget"));
}

} // namespace
} // namespace zelkor::test
