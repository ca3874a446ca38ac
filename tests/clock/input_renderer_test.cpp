/*
 * Plays a simulated peer's audio through LinkAudioInputRenderer and works out from the sound
 * itself how far playback is off. send() queues numbered, stamped packets, deliverUntil() hands
 * over those that are due, and listen() alternates delivery and rendering block by block while it
 * collects the worst errors. Time is simulated and moves only as `played` grows, so ten minutes
 * pass without waiting. The usual order in a test is to set up the sender, let the renderer settle
 * with listen(), and then demand clean sound with expectClean().
 */
#include "clock/fake_network.h"
#include "clock/link_audio/input_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <numbers>
#include <random>

namespace zelkor::test {
namespace {

using zuzarader_link::LinkAudioInputRenderer;
using zuzarader_link::ReceivedAudio;

constexpr double kRate = 48000;
constexpr size_t kBlock = 512;
constexpr size_t kSentFrames = 125;
constexpr double kLatency = 0.05;
constexpr double kLevel = 0.5;
// At 5 Hz a period lasts 0.2 s, so a phase read from the output is unambiguous up to 0.1 s either
// way.
constexpr double kRadiansPerSecond = 2 * std::numbers::pi * 5;

/// A peer sends a slow sine on the left and its cosine on the right, so every frame that comes out tells at what host
/// time it was stamped.
struct InputRenderer : testing::Test {
    struct Packet {
        double arrival;
        LinkAudioBufferInfo info;
        std::vector<int16_t> samples;
    };

    /// What was heard in a stretch of time.
    struct Heard {
        size_t missingFrames = 0;
        double worstOffset = 0; ///< From the beat grid, in seconds.
        double worstStep = 0;   ///< From one sample to the next.
    };

    void send() {
        // Buffers are spaced by the true rate, while their info names the nominal one. With 100
        // ppm the true rate is 48004.8, which shows only in the stamps.
        const double actualRate = senderRate * (1 + senderPpm * 1e-6);
        const double start = static_cast<double>(sent) * kSentFrames / actualRate;
        Packet packet{
            start + 0.003 + noise(random) * jitter,
            network.stamp(start + (noise(random) - 0.5) * stampJitter, kSentFrames, channels, senderRate, ++sent),
            std::vector<int16_t>(kSentFrames * channels)};
        int16_t* sample = packet.samples.data();
        for (size_t frame = 0; frame < kSentFrames; ++frame) {
            const double phase = kRadiansPerSecond * (start + static_cast<double>(frame) / actualRate);
            *sample++ = static_cast<int16_t>(std::lround(32768 * kLevel * std::sin(phase)));
            if (channels == 2)
                *sample++ = static_cast<int16_t>(std::lround(32768 * kLevel * std::cos(phase)));
        }
        underway.push_back(std::move(packet));
    }

    // Packets leave strictly in order, so delaying the front one holds back all behind it. On
    // return the queue has a front packet that is not yet due, and the "late" break relies on
    // that.
    void deliverUntil(double time) {
        for (;; underway.pop_front()) {
            if (underway.empty())
                send();
            if (underway.front().arrival > time)
                return;
            tamper(underway.front());
            // `copies` falls back to 1 after one packet. With 0 the packet is popped without
            // having been delivered, which makes a gap in the numbering.
            for (int copy = std::exchange(copies, 1); copy > 0; --copy)
                network.deliver(1, underway.front().info, underway.front().samples);
        }
    }

    LinkAudioInputRenderer::Rendered renderAt(double time) {
        return renderer.render(block, network, kRate, std::llround(time * 1e6), 4);
    }

    Heard listen(double seconds) {
        Heard heard;
        for (const double end = now() + seconds; now() < end; played += kBlock) {
            deliverUntil(now());
            const size_t frames = renderAt(now()).frames;
            heard.missingFrames += kBlock - frames;
            if (frames == 0)
                continue;
            // Sine and cosine together give the phase of the block's first frame. Subtracting the
            // phase due at this time less the latency leaves the error, which remainder() wraps to
            // half a turn before it becomes seconds. This needs two channels.
            const double phase = std::atan2(block[0], block[1]) - kRadiansPerSecond * (now() - renderer.latency());
            const double offset = std::remainder(phase, 2 * std::numbers::pi) / kRadiansPerSecond;
            heard.worstOffset = std::max(heard.worstOffset, std::abs(offset));
            // Checks the left side only. `previous` lives on between blocks and calls, so a jump
            // at a block boundary or after a gap counts too.
            for (const float *sample = block.data(), *last = sample + 2 * frames; sample < last; sample += 2) {
                const double step = std::fabs(*sample - previous);
                heard.worstStep = step > heard.worstStep ? step : heard.worstStep;
                previous = *sample;
            }
        }
        return heard;
    }

    // Call it once the renderer has settled: a single missing frame fails it. The step limit is
    // about 3.9e-4, of which the sine's slope makes up 3.3e-4.
    void expectClean(double seconds, double offsetFrames = 1) {
        const Heard heard = listen(seconds);
        EXPECT_EQ(heard.missingFrames, 0u);
        EXPECT_LT(heard.worstOffset * kRate, offsetFrames);
        // The sine's own slope, and the 16-bit steps.
        EXPECT_LT(heard.worstStep, kLevel * kRadiansPerSecond / kRate + 2.0 / 32768);
    }

    double now() const { return static_cast<double>(played) / kRate; }

    uint32_t senderRate = 48000;
    size_t channels = 2;
    double senderPpm = 0;
    double jitter = 0.02;
    double stampJitter = 0;
    int copies = 1; ///< Of the next buffer.
    std::function<void(Packet&)> tamper = [](Packet&) {};

    FakeNetwork network;
    zuzarader::WaitCell wake;
    // Built from `network` and `wake`, so both are declared before it and destroyed after it.
    LinkAudioInputRenderer renderer{network, {1}, wake};
    // Keeps its default seed, so each run sees the same jitter.
    std::minstd_rand random;
    std::uniform_real_distribution<double> noise;
    std::deque<Packet> underway;
    uint64_t sent = 0;
    size_t played = 0;
    std::array<float, 2 * kBlock> block{};
    float previous = 0;
};

TEST_F(InputRenderer, StaysOnTheGridForTenMinutesWithASender100PpmFast) {
    senderPpm = 100;
    stampJitter = 20e-6;
    listen(0.1);
    // Over 600 s, 100 ppm add up to 60 ms, more than the whole latency, so a drift left
    // uncorrected could not pass. The stamps are off by up to 10 µs, half a frame, hence the limit
    // of two frames.
    expectClean(600, 2);
    EXPECT_EQ(renderer.statistics().resets + renderer.statistics().largeCorrections, 0u);
    EXPECT_NEAR(renderer.driftPpm(), 100, 10);
    EXPECT_NEAR(renderer.statistics().queuedSeconds, kLatency - 0.02, 0.02);
}

TEST_F(InputRenderer, ConvertsTheRateOfASlowSender) {
    senderRate = 44100;
    senderPpm = -300;
    listen(0.1);
    expectClean(10, 2);
    EXPECT_NEAR(renderer.driftPpm(), -300, 10);
    EXPECT_EQ(renderer.counters().sampleRate, 44100u);
}

TEST_F(InputRenderer, StartsOnTheExactFrameAndPlaysMonoOnBothSides) {
    channels = 1;
    renderer.setWaiting(true);
    EXPECT_FALSE(renderAt(0).tooEarly);
    deliverUntil(0.2);
    // Many buffers came in, but the waiting renderer was woken just once.
    EXPECT_EQ(wake.value, 1u);
    EXPECT_TRUE(renderAt(0).tooEarly);

    // The block begins 200.25 frames before the first sample is due. Frames 0 to 200 are silence
    // that counts as rendered, and frame 201 lies 0.75 frames into the sine. Starting on a whole
    // frame would be off by up to 8e-5, beyond the tolerance.
    const double lead = 200.25 / kRate;
    ASSERT_EQ(renderAt(kLatency - lead).frames, kBlock);
    for (size_t frame = 0; frame < kBlock; ++frame) {
        const double stamped = std::max(static_cast<double>(frame) / kRate - lead, 0.0);
        ASSERT_NEAR(block[2 * frame], kLevel * std::sin(kRadiansPerSecond * stamped), 5e-5) << frame;
        ASSERT_EQ(block[2 * frame], block[2 * frame + 1]);
    }
}

TEST_F(InputRenderer, GlidesToANearbyLatencyAndJumpsToAFarOne) {
    listen(0.5);
    renderer.setLatency(0.06);
    const Heard gliding = listen(1.5);
    EXPECT_EQ(gliding.missingFrames + renderer.statistics().resets, 0u);
    // A little above the sine's own slope, as the glide may bend the speed but must not skip.
    EXPECT_LT(gliding.worstStep, 5e-4);
    expectClean(1);

    renderer.setLatency(1);
    // Going from 0.06 s to 1 s leaves about 0.94 s with nothing due.
    EXPECT_GT(listen(1.1).missingFrames, 0.9 * kRate);
    EXPECT_EQ(renderer.statistics().resets, 1u);
    expectClean(1);
}

TEST_F(InputRenderer, FindsTheGridAgainAfterEveryKindOfBreak) {
    // The wrapped change hits one packet and then stays installed without effect, until the next
    // break replaces it.
    const auto once = [&](auto spoil) {
        tamper = [spoil, done = false](Packet& packet) mutable {
            if (!std::exchange(done, true))
                spoil(packet.info);
        };
    };
    const std::pair<const char*, std::function<void()>> breaks[] = {
        {"lost", [&] { copies = 0; }},
        {"repeated", [&] { copies = 2; }},
        {"late", [&] { underway.front().arrival += 0.1; }},
        {"new session", [&] { ++network.session[0]; }},
        {"no rate", [&] { once([](auto& info) { info.sampleRate = 0; }); }},
        {"absurd rate", [&] { once([](auto& info) { info.sampleRate = UINT32_MAX; }); }},
        {"no tempo", [&] { once([](auto& info) { info.tempo = 0; }); }},
        {"no beat", [&] { once([](auto& info) { info.beats = NAN; }); }},
        {"no frames", [&] { once([](auto& info) { info.frames = 0; }); }},
    };
    listen(0.2);
    for (const auto& [name, cause] : breaks) {
        SCOPED_TRACE(name);
        const uint64_t resets = renderer.statistics().resets;
        cause();
        EXPECT_LT(listen(0.3).missingFrames, 0.12 * kRate);
        EXPECT_GT(renderer.statistics().resets, resets);
        expectClean(0.3);
    }
    // Totals over the whole table: the late, renumbered and malformed buffers add to neither
    // count.
    EXPECT_EQ(renderer.counters().lost, 1u);
    EXPECT_EQ(renderer.counters().duplicates, 1u);
}

TEST_F(InputRenderer, DropsWhatAFullQueueCannotHoldAndRecovers) {
    // Six seconds pass without rendering, so some 2300 buffers meet a queue that nobody empties.
    played = 6 * 48000;
    deliverUntil(now());
    EXPECT_EQ(renderer.counters().queueFullDrops, renderer.counters().received - ReceivedAudio::kCapacity);
    listen(0.2);
    expectClean(0.3);
}

} // namespace
} // namespace zelkor::test
