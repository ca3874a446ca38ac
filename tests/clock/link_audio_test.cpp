/*
 * Drives a real core, clock and LinkAudioHost with OSC commands and checks replies, log lines,
 * lane samples and what reaches the fake network. ask() sends a command and drains the core's
 * egress, runBlock() advances the core by a millisecond, and deliver() plays the peer. Between
 * delivery and the lanes a worker thread fills a port, so tests that look at samples wait with
 * waitForFrames() before the next block. Two tests need no core blocks at all for their subject:
 * the host time map and the conversion to 16 bits.
 */
#include "clock/fake_network.h"
#include "core/client_boundary.h"
#include "core/core.h"
#include "core/core_log.h"
#include "core/shared_memory/arena.h"
#include "orchestration/clock_control.h"
#include "support/osc_text.h"
#include "units/families.h"
#include "zuzarader/handle/core.h"

#include <gmock/gmock.h>

namespace zelkor::test {
namespace {

using testing::Contains;
using testing::Each;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::StartsWith;

constexpr uint32_t kRate = 48000;
constexpr uint32_t kBlock = 48;
constexpr int64_t kStartMicros = 10'000'000;

// Each case maps two moments 10 ms apart, the second off by `late` µs. An error of 300 µs is taken
// up by 3 µs, one of 40 ms by 10 µs, and one of 60 ms at once if `follow` is set. An error of -60
// ms is slewed as well, since jumping would give 950'000 after 1'000'000 and turn time back.
TEST(HostTimeMap, SlewsToLinksClockAndJumpsOnlyOverADropout) {
    const struct {
        int64_t late;
        bool follow;
        int64_t moved;
    } cases[] = {{300, true, 3}, {40000, true, 10}, {60000, true, 60000}, {-60000, true, -10}, {60000, false, 0}};
    for (const auto& [late, follow, moved] : cases) {
        HostTimeMap map;
        EXPECT_EQ(map.map(5000, 1'000'000, follow), 1'000'000);
        EXPECT_EQ(map.map(15000, 1'010'000 + late, follow), 1'010'000 + moved);
        // After a reset the next host time is taken as it is, with no memory of the earlier ones.
        map.reset();
        EXPECT_EQ(map.map(0, 7, follow), 7);
    }
}

/// A real core whose blocks, a millisecond each, are run by the test; its Link Audio is on the fake network.
struct LinkAudio : testing::Test {
    // The order matters: the collaborators and the reserved lanes are given to the core before
    // coreInit(), while the boundary and the host's lanes are set up afterwards from the arena and
    // input count of the finished core.
    LinkAudio() {
        network.now = kStartMicros;
        clock.setStartTime(true, 100);
        coreSetCollaborators(core, {.clock = &clock, .linkAudio = &host});
        reserveLinkAudioLanes(core);
        CoreConfig config;
        config.blockFrames = kBlock;
        config.families = units::allFamilies();
        coreInit(core, config);
        boundary = boundaryOpen(coreArena(core)->bytes());
        egress.setCore(core);
        host.configureLanes(core, kRate, coreEngineInputCount(core));
    }

    // The members are destroyed only after this body, so the host, the clock and the boundary have
    // to let go of the core before it is shut down here.
    ~LinkAudio() override {
        host.endpoint().unsubscribeAll();
        clock.useOwnTimeline();
        boundary.reset();
        zuzarader_core_shutdown(core);
    }

    /// The replies without their prefix. Log lines go to `log`.
    template <class... Arguments>
    std::string ask(const std::string& verb, const Arguments&... arguments) {
        control.handleLinkCommand({}, buildOscMessage("/zuzarader/clock/" + verb, arguments...));
        std::string answer;
        for (EgressItem item; boundaryReadEgress(boundary.get(), {&item, 1}) > 0;) {
            if (const auto line = logLineOf(item.message))
                log.emplace_back(*line);
            else if (const std::string text = oscText(item.message); text.starts_with("/zuzarader/clock/"))
                answer += text.substr(17);
        }
        return answer;
    }

    std::string add(const std::string& channel) { return ask("audio/input/add", "peer", channel); }

    void runBlock() {
        BlockTiming timing{.sampleTime = kBlock * blocks++};
        ASSERT_EQ(renderEngineBlock(core, timing, 2), BlockResult::rendered);
    }

    // Input channels lie one after the other, kBlock samples each, not interleaved.
    std::span<const float> lane(uint32_t index) { return coreInputBuffer(core).subspan(index * kBlock, kBlock); }

    /// Waits for the worker.
    void waitForFrames(uint32_t frames) {
        zuzarader::PortRegistry* ports = zuzarader_core_ports(core);
        const auto deadline = platform::deadlineAfter(std::chrono::seconds(60));
        while (zuzarader_ports_readable(ports, coreArena(core)->channelMap.streams[0].port) < frames) {
            ASSERT_LT(platform::MonotonicClock::now(), *deadline);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }

    /// Delivers a steady +0.25 on the left and -0.5 on the right, for host times from `first` to `last` ms.
    void deliver(int first, int last) {
        std::vector<int16_t> samples(2 * kBlock);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = i % 2 ? -16384 : 8192;
        for (int ms = first; ms < last; ++ms)
            network.deliver(1, network.stamp(kStartMicros / 1e6 + ms / 1e3, kBlock, 2, kRate, ms + 1), samples);
    }

    // stats() may have nothing to give yet, so this spins until it has, and then publishes into
    // the core's own metrics. The reference stays tied to them and changes with the next call.
    PerformanceMetrics& status() {
        ask("audio/inputs/get");
        while (!host.endpoint().stats())
            std::this_thread::yield();
        host.publishStatus(coreArena(core)->metrics);
        return coreArena(core)->metrics;
    }

    // Created before the members below and ended by the destructor's body, not by a member of its
    // own.
    ZuzaraderCore* core = zuzarader::zuzarader_core_new();
    FakeNetwork network;
    ZuzaraderClock clock;
    LinkAudioHost host{clock, network};
    OscEgress egress;
    ClockControl control{egress, clock, host};
    OwnedBoundary boundary;
    std::vector<std::string> log;
    uint64_t blocks = 0;
};

TEST_F(LinkAudio, PeersChannelArrivesOnItsLanesAfterTheLatency) {
    network.announce("bass", 1);
    EXPECT_EQ(ask("audio/channels/get", 3), "audio/channels.reply 1 0100000000000000 bass ab01000000000000 peer 3");
    EXPECT_EQ(ask("audio/input/add", "peer", "bass", 5), "audio/input/add.reply 1 32 5");
    EXPECT_EQ(ask("audio/inputs/get"), "audio/inputs.reply 1 peer bass 32 0 0 0.0 1 0 0 0 0 0.05 0 0 0 0");
    // 0.0078125 is 1/128, which a float holds exactly, so it comes back digit for digit in the
    // reply below.
    EXPECT_EQ(ask("audio/input/latency/set", "peer", "bass", 0.0078125f), "audio/input/latency/set.reply 1");

    // More than the port holds, so that the worker has to be woken when there is room again.
    deliver(0, 400);
    for (int ms = 0; ms < 390; ++ms) {
        runBlock();
        // With a latency of 7.8125 ms the sound sets in within block 7. Blocks 7 and 8 hold the
        // onset and are left unchecked.
        if (ms < 7) {
            ASSERT_THAT(std::vector(lane(32).begin(), lane(32).end()), Each(testing::FloatNear(0, 0.005))) << ms;
        } else if (ms > 8) {
            ASSERT_THAT(std::vector(lane(32).begin(), lane(32).end()), Each(testing::FloatNear(0.25, 1e-3))) << ms;
            ASSERT_THAT(std::vector(lane(33).begin(), lane(33).end()), Each(testing::FloatNear(-0.5, 1e-3))) << ms;
        }
        // The worker must have refilled the port before the next block, or the test would measure
        // thread timing instead of the audio.
        waitForFrames(kBlock);
    }
    EXPECT_THAT(ask("audio/inputs/get"),
                MatchesRegex("audio/inputs.reply 1 peer bass 32 48000 2 1[67][.0-9]* 2 0 0 400 0 0.0078125 0 0 0 0"));
    EXPECT_THAT(log, Contains(StartsWith("[link-audio] endpoint worker realtime: status=")));

    // The stream ends, and comes back: the silence between counts as glitches.
    while (blocks < 500)
        runBlock();
    deliver(480, 600);
    waitForFrames(1000);
    // A copy, because its glitch count is compared after the input has been removed.
    const InputInfo input = host.endpoint().inputs().at(0);
    // Numbers 401 to 480 never came. Glitches are counted in frames: about 93 blocks of silence
    // make 4464, with a wide margin for the moment of return.
    EXPECT_EQ(input.lostBuffers, 80u);
    EXPECT_NEAR(input.glitches, 93 * kBlock, 20 * kBlock);
    EXPECT_EQ(input.state, InputState::inTrouble);

    ask("audio/input/remove", "peer", "bass");
    EXPECT_FALSE(network.deliver(1, {}, {}));
    // The total keeps the glitches of an input that is gone.
    EXPECT_EQ(status().linkAudioGlitches.get(), input.glitches);
    EXPECT_EQ(status().linkAudioChannels.get(), 0u);
}

TEST_F(LinkAudio, HandsOutEightPairsAndSaysWhyItRefuses) {
    for (uint8_t number = 0; number < 9; ++number)
        network.announce(std::to_string(number), number);
    // Pairs are handed out in ascending order: 32, 34 and so on up to 46.
    for (int number = 0; number < 8; ++number)
        EXPECT_EQ(add(std::to_string(number)), "audio/input/add.reply 1 " + std::to_string(32 + 2 * number));
    // Adding a channel again returns the pair it already has, 32 + 2 * 2, and takes no second one.
    EXPECT_EQ(add("2"), "audio/input/add.reply 1 36");
    EXPECT_EQ(add("8"), "audio/input/add.reply 0 -1");
    EXPECT_THAT(log, Contains("[link-audio] no channel pair free for peer/8: the 16 Link Audio lanes are all in use"));
    EXPECT_EQ(add("9"), "audio/input/add.reply 0 -1");
    EXPECT_THAT(log, Contains("[link-audio] no channel '9' published by peer 'peer'"));

    // Same name, new id: the input keeps its lanes, while its subscription moves from 2 to 20.
    network.announce("2", 20);
    EXPECT_EQ(add("2"), "audio/input/add.reply 1 36") << "published anew";
    EXPECT_TRUE(network.deliver(20, {}, {}) && !network.deliver(2, {}, {}));
    ask("audio/input/remove", "peer", "1");
    // Channel 1 gave back pair 34, which is now the free one.
    EXPECT_EQ(add("8"), "audio/input/add.reply 1 34");

    for (const float seconds : {2.5f, -1.0f, NAN})
        EXPECT_EQ(ask("audio/input/latency/set", "peer", "0", seconds), "audio/input/latency/set.reply 0");
    // The value is not at fault here: "1" was removed above, so there is no input to set.
    EXPECT_EQ(ask("audio/input/latency/set", "peer", "1", 1.0f), "audio/input/latency/set.reply 0");

    ask("audio/input/clear");
    // 33 channels end at index 32, so the pair 32/33 lacks its second half.
    host.configureLanes(core, kRate, 33);
    EXPECT_EQ(add("0"), "audio/input/add.reply 0 -1");
    EXPECT_THAT(log, Contains("[link-audio] channel pair 32/33 does not fit 33 allocated input channels"));
}

TEST_F(LinkAudio, InputsFollowTheLanesOrAreDropped) {
    network.announce("stays", 1);
    network.announce("goes", 2);
    add("stays");
    add("goes");
    coreRebuild(core);
    // The lanes now begin at 40 and hold a single pair. The input added first gets it. The inputs
    // learn of the move through configureLanes(), which therefore has to follow the restart.
    coreSetChannels(core, 40, 2);
    coreSetLinkLanes(core, 2);
    coreRestartAtRate(core, kRate, 0);
    host.configureLanes(core, kRate, coreEngineInputCount(core));

    EXPECT_THAT(ask("audio/inputs/get"), StartsWith("audio/inputs.reply 1 peer stays 40 "));
    EXPECT_THAT(log, Contains("[link-audio] peer/goes dropped: the Link Audio lanes moved and have no room for it"));
}

TEST_F(LinkAudio, MainIsPublishedWhileLinkIsOnAndEverySwitchDropsTheRest) {
    ask("audio/publish/set", 1);
    EXPECT_EQ(ask("audio/publish/get"), "audio/publish.reply 1");
    // The wish to publish is remembered while Link is off, but nothing is announced until it is
    // switched on.
    EXPECT_THAT(network.published, IsEmpty());

    ask("visibility", 2);
    EXPECT_EQ(clock.timeline().load().flags, 5u);
    network.announce("bass", 1);
    add("bass");
    ask("audio/sink/add", "drums", 0, 1);
    // Adding the same name again replaces the sink, as the reply below shows.
    ask("audio/sink/add", "drums", 2, 2);
    // Asking for the level already set is no switch, so "drums" survives it.
    ask("visibility", 2);
    EXPECT_THAT(network.published, ElementsAre("Main", "drums"));
    EXPECT_EQ(ask("audio/sinks/get"), "audio/sinks.reply 1 drums 2 2 0");
    EXPECT_TRUE(status().linkAudioPublishing.get() == 1 && status().linkAudioPublications.get() == 1);

    ask("visibility", 1);
    EXPECT_THAT(network.published, ElementsAre("Main"));
    EXPECT_EQ(ask("audio/inputs/get"), "audio/inputs.reply 0");

    runBlock();
    runBlock();
    ASSERT_EQ(network.commits.size(), 2u);
    // The network's clock stands still in this test. The second block is stamped 1000 µs later
    // because it starts 48 samples further on.
    EXPECT_EQ(network.commits[1].hostTime, kStartMicros + 1000);
    EXPECT_EQ(network.commits[1].samples.size(), 2 * kBlock);

    ask("audio/publish/set", 0);
    EXPECT_THAT(network.published, IsEmpty());
    ask("visibility", 0);
    EXPECT_EQ(clock.timeline().load().flags, 0u);
}

TEST_F(LinkAudio, PublishesSixteenBitFrames) {
    host.publisher().setPublishing(true, true);
    // Scaled by 32768, rounded and clipped: 1 and 9 give 32767, -9 gives -32768, 2.5 steps go away
    // from zero to 3, and NaN becomes 0.
    const float left[] = {1, -1, 2.5f / 32768, NAN};
    const float right[] = {9, -9, -2.5f / 32768, 0.5};
    EXPECT_TRUE(host.publishFrames(left, right, 4, kRate, 77, 4));
    // Without a right channel the buffer is mono, and a host time of 0 is replaced by the
    // network's present time.
    EXPECT_TRUE(host.publishFrames(right, nullptr, 4, kRate, 0, 4));
    EXPECT_FALSE(host.publishFrames(left, right, 4, 0, 77, 4));
    const std::vector<float> tooLong(2049);
    EXPECT_FALSE(host.publishFrames(tooLong.data(), tooLong.data(), 2049, kRate, 77, 4));

    // The calls with a rate of 0 and with 2049 frames returned false and committed nothing.
    ASSERT_EQ(network.commits.size(), 2u);
    EXPECT_THAT(network.commits[0].samples, ElementsAre(32767, 32767, -32768, -32768, 3, -3, 0, 16384));
    EXPECT_THAT(network.commits[1].samples, ElementsAre(32767, -32768, -3, 16384));
    EXPECT_TRUE(network.commits[1].channels == 1 && network.commits[1].hostTime == kStartMicros);
}

} // namespace
} // namespace zelkor::test
