/*
 * Drives a whole engine through boot, failure and shutdown, through its OSC verbs, through the
 * rings between its threads and through the driver that renders without a device. A packet goes in
 * by `send` or `submitPacket`, is taken by the control drain or by a rendered block, and is
 * answered through the egress rings, where `replies` and `log` collect it. By default the test
 * renders by calling `renderFrames`. With `externalControlDrain` it also decides when control
 * messages are handled, which makes full rings repeatable, and the headless tests replace the
 * clock with a scripted pacer.
 */
#include "core/core_log.h"
#include "core/core_scope.h"
#include "core/shared_memory/arena.h"
#include "orchestration/engine_parts.h"
#include "support/running_engine.h"

#include <latch>

namespace zelkor::test {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// ---- Bring-up and shutdown

using Lifecycle = RunningEngine;

TEST_F(Lifecycle, BootsAnnouncesAndStopsOnce) {
    // Without a running engine a packet is turned away with a status, not queued for later.
    EXPECT_EQ(send("/status"), BoundaryStatus::Closed);
    EXPECT_EQ(engine.openClientBoundary(), nullptr);
    boot();
    // A second `boot` is harmless, as is the second `shutdown` further down: each state change is
    // announced once.
    boot();
    EXPECT_NE(engine.openClientBoundary(), nullptr);
    EXPECT_THAT(log.takeThrough("[engine] state: booting -> running (boot)"),
                IsSupersetOf({"[engine] state: stopped -> booting (init)", "[engine] DSP block size = 128 samples",
                              "[engine] audio source: requests"}));

    send("/zuzarader/notify");
    EXPECT_THAT(replies.takeThrough("/zuzarader/audio/source"),
                ElementsAre("/zuzarader/notify.reply 1 f9ebf407d086", "/zuzarader/statechange running snapshot 1",
                            "/zuzarader/audio/source requests"));

    engine.shutdown();
    engine.shutdown();
    EXPECT_THAT(replies.take(), ElementsAre("/zuzarader/statechange stopped shutdown 1"));
    EXPECT_THAT(log.take(), ElementsAre("[engine] state: running -> stopped (shutdown)"));
    EXPECT_EQ(engine.state(), EngineState::stopped);
    EXPECT_EQ(send("/status"), BoundaryStatus::Closed);
}

TEST_F(Lifecycle, AFailedInitThrowsAndCanBeTriedAgain) {
    // The limit counts the terminating NUL: 1024 characters need 1025 bytes and fail, and the
    // `pop_back` below leaves 1023, which fits exactly.
    config.engineOptions = std::string(1024, '\n');
    EXPECT_THAT([&] { boot(); }, ThrowsMessage<std::runtime_error>(StartsWith(
                                     "guest config is 1025 bytes with its NUL, but its region holds 1024: raise")));

    config.engineOptions.pop_back();
    // A non-empty answer aborts the boot and becomes the text of the exception. No clean-up call
    // comes between the attempts, so a failed one must leave nothing behind that blocks the next.
    engine.startCheck = [] { return "not today"; };
    EXPECT_THAT([&] { boot(); }, ThrowsMessage<std::runtime_error>(StrEq("not today")));

    engine.startCheck = {};
    boot();
    EXPECT_EQ(engine.state(), EngineState::running);
}

TEST_F(Lifecycle, AGuestThatRefusesToStartLeavesAnEngineThatExplains) {
    config.engineOptions = "numBuffers=0\n";
    // Unlike a bad configuration this does not throw: the engine comes up in its error state and
    // keeps answering control verbs, so a client can learn the reason.
    boot();
    EXPECT_EQ(engine.state(), EngineState::error);

    send("/zuzarader/notify");
    EXPECT_THAT(replies.await("/zuzarader/statechange"), AllOf(StartsWith("/zuzarader/statechange error "),
                                                               HasSubstr("did not start"), HasSubstr("numBuffers")));
    EXPECT_EQ(send("/status"), BoundaryStatus::NoInstance);
    EXPECT_EQ(replies.await("/zuzarader/error"), "/zuzarader/error /status no instance 0");
    // Rendering still advances by a whole block although no instance is there to play.
    EXPECT_EQ(engine.renderFrames(1), 128u);
}

TEST_F(Lifecycle, TheBlockFollowsASmallDeviceBuffer) {
    const struct {
        int32_t asked, buffer;
        // A block size that was asked for wins over the buffer and is kept within 32 to 1024. When
        // none is asked for, a buffer of 64 shrinks the block, but 256 and the tiny 16 leave it at
        // 128.
        uint32_t block;
    } cases[] = {{0, 256, 128}, {0, 64, 64}, {0, 16, 128}, {512, 64, 512}, {8, 0, 32}, {4096, 0, 1024}};
    for (const auto [asked, buffer, block] : cases) {
        config.blockSize = asked;
        config.hardwareBufferSize = buffer;
        boot();
        // Rendering rounds up to whole blocks, so asking for one frame returns the block size.
        EXPECT_EQ(engine.renderFrames(1), block) << asked << ", " << buffer;
        engine.shutdown();
    }
}

TEST_F(Lifecycle, RunsOnWithoutSegmentsThatCannotBeMade) {
    config.makeShmSegment = config.shmCommands = true;
    // Leaves 327,680 bytes below 4 GB, too few for the rest of the segment. The boot goes on, and
    // both segments are null.
    config.assetsLaneBytes = 0xfffb0000;
    boot();
    EXPECT_THAT(log.takeThrough("[engine] state: booting -> running"),
                IsSupersetOf<Matcher<std::string>>(
                    {"[engine] shared memory creation failed: shared memory lanes exceed what the header can address "
                     "(4 GB)",
                     EndsWith("command plane disabled")}));
    EXPECT_EQ(engine.shmSegment(), nullptr);
    EXPECT_EQ(engine.commandSegment(), nullptr);
}

// ---- Verbs and rendering on request

using OnRequest = RunningEngine;

TEST_F(OnRequest, AnswersEveryVerb) {
    boot();
    const std::string badCount =
        "/zuzarader/error /zuzarader/render expected the number of frames to render, an int32 of 0 or more 1";
    // The address takes 20 bytes, the type tag 4 and the argument 4. Without the last 4 the tag
    // promises an integer that is missing, and 24 bytes remain, as the log line says.
    Packet cutShort = buildOscMessage("/zuzarader/render", 1);
    cutShort.resize(cutShort.size() - 4);

    const std::pair<Packet, std::string> cases[] = {
        {buildOscMessage("/zuzarader/render", 200), "/zuzarader/render.reply 256"},
        {buildOscMessage("/zuzarader/render", 256, 7), "/zuzarader/render.reply 256 7"},
        {buildOscMessage("/zuzarader/render", 0, "no tag"), "/zuzarader/render.reply 0"},
        {buildOscMessage("/zuzarader/render", -1), badCount},
        {buildOscMessage("/zuzarader/render", 10.0f), badCount},
        {buildOscMessage("/zuzarader/render"), badCount},
        {buildOscMessage("/zuzarader/info"), "/zuzarader/error /zuzarader/info unknown zuzarader verb 1"},
        {buildOscMessage("/zuzarader/notify/x"), "/zuzarader/error /zuzarader/notify/x unknown zuzarader verb 1"},
        {cutShort, "/zuzarader/error /zuzarader/render unknown zuzarader verb 1"},
    };
    for (const auto& [request, reply] : cases) {
        // One request at a time, so the next reply must belong to it. A tag comes back only if it
        // is an integer, and frames are rounded up, so 200 gives 256.
        engine.submitPacket(request, 0);
        EXPECT_EQ(replies.await("/"), reply);
    }
    EXPECT_THAT(log.await("[control] "), StartsWith("[control] malformed /zuzarader/render (24 bytes): "));
    // Two blocks for 200 frames, two for 256 and none for 0. The refused requests rendered
    // nothing.
    EXPECT_EQ(coreArena(engine.core())->metrics.blocks.get(), 4u);
}

TEST_F(OnRequest, AnUnsubscribedClientHearsOfNoChange) {
    boot();
    send("/zuzarader/notify");
    send("/zuzarader/notify/unregister");
    // Renders nothing, but its reply proves that both earlier verbs have been handled. What turns
    // up after it can only come from the shutdown.
    send("/zuzarader/render", 0);
    replies.await("/zuzarader/render.reply");
    engine.shutdown();
    EXPECT_THAT(replies.take(), IsEmpty());
}

TEST_F(OnRequest, ATimedVerbIsHandledBeforeTheNextBlockWithItsTimes) {
    config.startTime = 1000;
    // Keeps the drain from running until `start` is called on the gateway, so the route can be
    // added without a race.
    config.externalControlDrain = true;
    boot();

    // Routes are added before the drain runs.
    EngineParts& parts = *engine.parts();
    DrainCallCtx seen;
    uint32_t blocksBefore = 0;
    parts.control.controlRoutes().add("probe", [&](const DrainCallCtx& call, Bytes) {
        seen = call;
        blocksBefore = coreArena(parts.core)->metrics.blocks.get();
        return true;
    });
    parts.control.gateway().start();

    // One second after the start time plus a fraction of about 0.23 ms, well inside the 2.7 ms
    // block that begins at 1001.
    const uint64_t due = (uint64_t{1001} << 32) + 1'000'000;
    engine.submitPacket(
        buildOscMessage("/zuzarader/schedule", OscTime{due}, Bytes(buildOscMessage("/zuzarader/probe"))), 9);
    engine.renderFrames(96000);
    // One second takes 375 blocks, and the one that contains the due time makes 376. The verb is
    // told that block's own time, not just the due time.
    EXPECT_EQ(blocksBefore, 48000u / 128 + 1);
    EXPECT_EQ(seen.source, 9);
    EXPECT_EQ(seen.dueTime, due);
    EXPECT_EQ(seen.blockTime, uint64_t{1001} << 32);
}

TEST_F(OnRequest, BlocksThatQueueNothingLeaveTheDrainAsleep) {
    int hooks = 0, passes = 0;
    config.beforeRenderBlock = [&] { ++hooks; };
    config.externalControlDrain = true;
    boot();
    RingReader& gateway = engine.parts()->control.gateway();
    gateway.addPassReader([&] { ++passes; });
    gateway.start();

    engine.renderFrames(128);
    // Counted after a first block, so that passes caused by the start don't matter. The thousand
    // blocks that follow queue nothing and must not wake the drain.
    const int before = passes;
    engine.renderFrames(128 * 1000);
    EXPECT_EQ(hooks, 1001);
    EXPECT_EQ(passes, before);
}

TEST_F(OnRequest, WaitsOutAControlCall) {
    std::latch aboutToRender(1);
    std::once_flag once;
    // The hook runs before each of the two blocks, but a latch may not be counted down below zero,
    // hence the `call_once`.
    config.beforeRenderBlock = [&] { std::call_once(once, [&] { aboutToRender.count_down(); }); };
    boot();
    {
        const CoreScope control(engine.core());
        send("/zuzarader/render", 256);
        aboutToRender.wait();
        // The scope is held until a block has found the core busy. Letting go earlier could miss
        // the collision that is being tested.
        while (zuzarader_core_busy_count(engine.core()) == 0)
            std::this_thread::yield();
    }
    EXPECT_EQ(replies.await("/"), "/zuzarader/render.reply 256");
    // The second block begins at frame 128, so the block that met the busy core was rendered late,
    // not skipped.
    EXPECT_EQ(coreArena(engine.core())->sampleClock.position.framePosition, 128u);
}

// ---- The rings of the control plane, with the test as their only thread

class Rings : public RunningEngine {
protected:
    // Nothing is drained until a test calls `drainControl`, so it can look at a ring between two
    // steps.
    Rings() { config.externalControlDrain = true; }

    PerformanceMetrics& metrics() { return coreArena(engine.core())->metrics; }

    /// A message of exactly `size` bytes.
    static Packet padded(std::string_view address, size_t size) {
        // Measures the message with an empty blob and makes the blob as large as the rest. For
        // "/filler" and 1000 that is 16 and 984. The size must be a multiple of four, as OSC pads
        // blobs, and no smaller than the empty message, or the subtraction wraps.
        return buildOscMessage(address, Bytes(Packet(size - buildOscMessage(address, Bytes()).size())));
    }

    /// Everything that waits in the egress rings, for a host that drains them itself.
    std::vector<std::string> readEgress(CommandSegment* peer = nullptr) {
        std::vector<std::string> texts;
        // Takes one item at a time until a read returns 0. Log lines share these rings and are
        // skipped. With a `peer` each message is also passed on to its ring, as a host would do.
        for (EgressItem item[1]; boundaryReadEgress(engine.boundary(), item);) {
            if (logLineOf(item->message))
                continue;
            texts.push_back(oscText(item->message));
            if (peer) {
                EXPECT_TRUE(peer->writePeerEgress(item->message, item->source, item->tag));
            }
        }
        return texts;
    }
};

TEST_F(Rings, AVerbWaitsUntilItsReplyHasRoom) {
    config.hostDrainsEgress = true;
    boot();
    readEgress();
    const ByteRing nrt = coreArena(engine.core())->nrtRing();
    // Stops with less than 16384 bytes free, which is too little for a verb to be handled.
    while (nrt.freeBytes() >= 16384)
        coreSendNrt(engine.core(), 0, buildOscMessage("/filler"));

    send("/zuzarader/what");
    engine.drainControl();
    // The first drain left the verb where it was. Reading the fillers out frees the ring, and the
    // second drain then answers it.
    EXPECT_THAT(readEgress(), Each(Eq("/filler")));
    engine.drainControl();
    EXPECT_THAT(readEgress(), ElementsAre(StartsWith("/zuzarader/error /zuzarader/what")));
}

TEST_F(Rings, ARenderEndsOnlyWhenItsReplyHasRoom) {
    config.hostDrainsEgress = true;
    boot();
    readEgress();
    std::latch allQueued(1);
    // Holds up the device lane, so that the render requests pile up behind it and are then
    // answered in one rush.
    engine.parts()->lane.postToDeviceLane([&] { allQueued.wait(); });
    for (int tag = 0; tag < 3000; ++tag) {
        send("/zuzarader/render", 0, tag);
        engine.drainControl();
    }
    allQueued.count_down();

    const ByteRing nrt = coreArena(engine.core())->nrtRing();
    // Waits until the ring has no room for a message of the largest size. From here on the lane
    // has to pause until the reads below make space.
    while (nrt.freeBytes() >= kNrtEgressMaxMessage)
        std::this_thread::yield();
    std::this_thread::sleep_for(20ms); // Time for a pump that did not wait to overrun the ring.
    // Each request gets one reply, so counting to 3000 proves that none was lost, and the dropped
    // counter is checked before each read.
    for (size_t answered = 0; answered < 3000; answered += readEgress().size())
        ASSERT_EQ(metrics().repliesDropped.get(), 0u);
}

TEST_F(Rings, TheHopFromTheAudioThreadRefusesWhatItCannotCarry) {
    boot();
    int handled = 0;
    engine.parts()->control.controlRoutes().add("track/", [&](const DrainCallCtx&, Bytes) { return ++handled; });

    // Four bytes over the limit of 66560, so it is refused for its width. The five that follow fit
    // singly but not together.
    engine.submitPacket(padded("/zuzarader/track/note", 66564), 0);
    for (int i = 0; i < 5; ++i)
        engine.submitPacket(padded("/zuzarader/track/note", 66560), 0);
    // The messages cross the audio thread, so a block has to be rendered before the drain can see
    // them.
    engine.renderFrames(1);
    engine.drainControl();

    EXPECT_EQ(handled, 3);
    // One was too wide and two met a full ring. The log line counts the two alone, because it
    // speaks of the ring.
    EXPECT_EQ(metrics().messagesRefused.get(), 3u);
    const std::vector<std::string> lines = log.take();
    EXPECT_THAT(lines, Contains("WARNING: control message /zuzarader/track/note of 66564 bytes dropped — wider than "
                                "the audio-to-control hop carries (66560)"));
    EXPECT_THAT(lines, Contains("[engine] a message was refused on its way in: /zuzarader/track/note (66560 bytes): "
                                "the audio-to-control ring was full (2 refused since the engine started)"));
}

TEST_F(Rings, ABlockedPassNamesTheVerbThatBlockedIt) {
    boot();
    engine.parts()->engineControl.addVerb("/zuzarader/slow", [](int32_t, const OscMessage&) {
        // Blocks the pass for long enough to be reported and then throws. The exception ends as a
        // log line, and the report must name this verb, not the one that was queued after it.
        std::this_thread::sleep_for(250ms);
        throw std::runtime_error("and then it failed");
    });
    send("/zuzarader/slow");
    send("/zuzarader/notify/unregister");
    engine.drainControl();
    engine.drainControl();
    EXPECT_THAT(log.take(), IsSupersetOf<Matcher<std::string>>(
                                {"[control] malformed /zuzarader/slow (20 bytes): and then it failed",
                                 MatchesRegex(R"(\[nrt\] control drain blocked [0-9.]+s handling /zuzarader/slow)")}));
}

class Peer : public Rings {
protected:
    Peer() {
        config.makeShmSegment = config.shmCommands = config.hostDrainsEgress = true;
        // Boots here because the segment exists only in a running engine, and then empties the
        // rings so that a test sees just its own replies.
        boot();
        readEgress();
    }

    CommandSegment& segment() { return *engine.commandSegment(); }
    bool write(const Packet& packet) { return segment().commandRing().writeRingFrame(0, packet); }
};

TEST_F(Peer, CommandsFromBeforeARebuildAreRefusedButControlVerbsAreNot) {
    write(buildOscMessage("/sync", 1));
    write(buildOscMessage("/zuzarader/what"));
    // Marks the point in the ring up to which commands are refused. The first `/sync` was written
    // before it and the second after, while the verb between them is handled as usual.
    engine.parts()->control.recordRefusal("rebuilding");
    write(buildOscMessage("/sync", 2));
    write(padded("/zuzarader/huge", 70000));
    engine.drainControl();
    // The drain passes `/sync 2` on, and it takes a block to answer it. That reply comes by
    // another way than the errors, so the order is left open.
    engine.renderFrames(1);

    EXPECT_THAT(readEgress(), UnorderedElementsAre("/zuzarader/error /sync rebuilding 1", "/synced 2",
                                                   "/zuzarader/error /zuzarader/what unknown zuzarader verb 1",
                                                   "/zuzarader/error /zuzarader/huge too big 1"));
}

TEST_F(Peer, ACommandWaitsForRoomInTheInRing) {
    // Without rendering nothing empties the in ring, so this ends once it is full.
    while (send("/zuzarader/sched/flush") == BoundaryStatus::Ok) {
    }
    write(padded("/zuzarader/sync", 64));
    engine.drainControl();
    // The command stays in the peer's ring rather than being lost. After a block has made room,
    // the next drain moves it.
    EXPECT_FALSE(segment().commandRing().empty());

    engine.renderFrames(1);
    engine.drainControl();
    EXPECT_TRUE(segment().commandRing().empty());
}

TEST_F(Peer, ANewPeerStartsWithoutSubscriptions) {
    write(buildOscMessage("/zuzarader/notify"));
    engine.drainControl();
    EXPECT_EQ(coreSubscriptions(engine.core()), NotifyEngine);
    // Stands for another peer taking over the segment: the subscriptions of the one before must
    // not be left to it.
    ++segment().plane().peerGeneration;
    engine.drainControl();
    EXPECT_EQ(coreSubscriptions(engine.core()), 0u);
}

TEST_F(Peer, VerbsWaitForRoomInThePeersRingEvenForRepliesOnTheirWayThere) {
    const Packet filler = padded("/filler", 1000);
    // Leaves at most 30,000 bytes free in the peer's ring. The twenty replies of 1000 bytes that
    // the host takes next, but has not written there yet, claim 20,000 of them.
    while (segment().egressRing().freeBytes() > 30000)
        segment().writePeerEgress(filler, 0, 0);
    for (int i = 0; i < 20; ++i)
        coreSendNrt(engine.core(), 0, filler);
    EgressItem onTheirWay[20];
    ASSERT_EQ(boundaryReadEgress(engine.boundary(), onTheirWay), 20u);

    write(buildOscMessage("/zuzarader/what"));
    engine.drainControl();
    EXPECT_EQ(segment().plane().egressRoomWanted, 1u);
    // This empty read is all that happens between the two drains. By coming back for more, the
    // host shows that it is done with the twenty, so the room kept for them is free again and the
    // verb goes through.
    EXPECT_THAT(readEgress(), IsEmpty());

    engine.drainControl();
    EXPECT_THAT(readEgress(), SizeIs(1));
}

TEST_F(Peer, ACorruptRingIsEmptiedAndCountedAndThenServesAgain) {
    write(buildOscMessage("/zuzarader/what"));
    write(buildOscMessage("/zuzarader/what"));
    // Spoils a field of the ring itself, not a message. The two waiting commands are given up
    // together and counted as one fault, and the ring is usable again right away.
    segment().section().bytes()[offsetof(CommandSegmentFront, commandRing)] ^= 1;
    engine.drainControl();
    EXPECT_EQ(metrics().ringFaults.get(), 1u);
    EXPECT_THAT(readEgress(), IsEmpty());

    write(buildOscMessage("/zuzarader/what"));
    engine.drainControl();
    EXPECT_THAT(readEgress(&segment()), SizeIs(1));

    for (SharedWord* cursor : {&segment().plane().egressWrite, &segment().plane().egressRead}) {
        for (const uint32_t bad : {0x20000u, 0xfffffffcu, 1022u}) {
            // Puts one bad value in one cursor at a time and restores it afterwards, so two
            // cursors and three values make six refused writes. 1022 fails to be a multiple of
            // four.
            const uint32_t good = cursor->exchange(bad);
            EXPECT_FALSE(segment().writePeerEgress(buildOscMessage("/lost"), 0, 0));
            *cursor = good;
        }
    }
    EXPECT_EQ(segment().plane().egressDropped, 6u);
}

// ---- The headless driver

/// Time that passes only by sleeping, and by the stalls of a script.
class ScriptedPacer final : public HeadlessPacer {
public:
    static constexpr size_t kBlocks = 80;

    Time now() override { return mNow; }
    double steadySeconds() override { return std::chrono::duration<double>(mNow).count(); }
    double wallSeconds() override { return 4e9 + steadySeconds(); }

    // Each call starts one block. Time never runs backwards, so a block that is overdue starts at
    // once. The stalls come after the third and the sixth call, as if rendering had taken that
    // long.
    void sleepUntil(Time time) override {
        // Once the script is over, scripted time stands still and `starts` no longer changes, so
        // the test can read it while the driver's thread idles here.
        if (starts.size() == kBlocks)
            return std::this_thread::sleep_for(1ms);
        mNow = std::max(mNow, time);
        starts.push_back(mNow);
        mNow += starts.size() == 3 ? 150ms : starts.size() == 6 ? 90ms : 0ms;
        if (starts.size() == kBlocks)
            finished.count_down();
    }

    std::vector<Time> starts; ///< Of each block after the first.
    std::latch finished{1};

private:
    Time mNow = 1s;
};

class Headless : public RunningEngine {
protected:
    Headless() {
        config.manualAudioPump = config.fixedStartTime = false;
        config.headless = true;
    }

    /// Dozes that end `oversleep` later than asked, and a packet in one of them.
    void dozeAndPing(std::chrono::milliseconds oversleep);
};

TEST_F(Headless, CatchesUpAfterAShortStallAndSkipsALongOne) {
    const auto pacer = std::make_shared<ScriptedPacer>();
    config.headlessPacer = pacer;
    config.blockSize = 64;
    config.hardwareBufferSize = 512;
    boot();
    pacer->finished.wait();

    // The length of 64 frames at 48000 Hz. The first block starts at 1 s without a sleep, so
    // `starts[2]` belongs to the fourth.
    constexpr auto period = 1'333'333ns;
    const auto& starts = pacer->starts;
    EXPECT_EQ(starts[2], 1s + 3 * period);
    EXPECT_EQ(starts[3], starts[2] + 150ms);
    // After 150 ms the missed blocks are given up and the schedule begins anew from here.
    EXPECT_EQ(starts[4], starts[3] + period);
    EXPECT_EQ(starts[6], starts[5] + 90ms);
    // The stall of 90 ms is 67.5 periods, and those blocks are made up without any sleep between
    // them. Block 79 is therefore back on the schedule that `starts[3]` began.
    EXPECT_EQ(starts[60], starts[6]);
    EXPECT_EQ(starts[79], starts[3] + 76 * period);
}

/// Time that passes only by sleeping, in a pacer that can be woken: a packet handed over at a time of the script wakes
/// the doze that it falls in. It notes what the first two blocks after the packet find.
class DozingPacer final : public HeadlessPacer {
public:
    static constexpr Time kStart = 1s, kPacketTime = 1500ms + 700us, kEnd = 2500ms;

    Time now() override { return mNow; }
    double steadySeconds() override { return std::chrono::duration<double>(mNow).count(); }
    double wallSeconds() override { return 4e9 + steadySeconds(); }

    void sleepUntil(Time time) override {
        if (!pass())
            return;
        ++sleeps;
        // Notes the state before time moves on, so a reading shows what the blocks so far have
        // done, not the one about to start.
        if (deliveredAt && wokenAt.size() < 2) {
            const ZuzaraderArena& arena = *coreArena(core);
            wokenAt.push_back({time, arena.metrics.messagesHandled.get(), arena.sampleClock.steadyTime,
                               arena.sampleClock.position.framePosition + arena.sampleClock.position.frames,
                               arena.sampleClock.position.endTime});
        }
        advanceTo(time);
    }

    bool sleepUntilWoken(Time time, zuzarader::WaitCell&, uint32_t) override {
        if (!pass())
            return true;
        ++dozes;
        // The doze that would pass the packet's time ends there instead. The count of handled
        // messages is read before the packet goes in, or the comparison could already include it.
        if (!deliveredAt && time > kPacketTime) {
            mNow = std::max(mNow, kPacketTime);
            handledBefore = coreArena(core)->metrics.messagesHandled.get();
            deliveredAt = mNow;
            deliver();
        } else {
            advanceTo(time + oversleep);
        }
        return true;
    }

    struct Reading {
        Time time;
        uint32_t handled;
        double steadyTime;
        uint64_t framesRendered;
        double endTime;
    };

    // Set by the test after the boot, while the driver's thread is already asking for it in
    // `pass`.
    std::atomic<ZuzaraderCore*> core = nullptr;
    std::function<void()> deliver;
    int sleeps = 0, dozes = 0;
    /// How much later than asked a doze ends, as on a busy machine.
    Time oversleep{};
    std::optional<Time> deliveredAt;
    uint32_t handledBefore = 0;
    std::vector<Reading> wokenAt;
    std::latch finished{1};

private:
    /// Waits for the test to hand over the core. False once the script has ended: time then stands still.
    bool pass() {
        while (!core)
            std::this_thread::sleep_for(1ms);
        if (mNow >= kEnd) {
            std::this_thread::sleep_for(1ms);
            return false;
        }
        return true;
    }

    /// After the call has noted all it notes.
    void advanceTo(Time time) {
        mNow = std::max(mNow, time);
        // Reached once: from then on `pass` returns false and no call gets here, so the latch is
        // not counted down twice.
        if (mNow >= kEnd)
            finished.count_down();
    }

    Time mNow = kStart;
};

void Headless::dozeAndPing(std::chrono::milliseconds oversleep) {
    const auto pacer = std::make_shared<DozingPacer>();
    pacer->oversleep = oversleep;
    const Packet ping = buildOscMessage("/zuzarader/ping", 7);
    // Runs on the driver's own thread, in the middle of its doze.
    pacer->deliver = [&] { engine.submitPacket(ping, 0); };
    config.headlessPacer = pacer;
    config.blockSize = 64;
    boot();
    // Lets the script begin. Results are read after `finished`, when the pacer records nothing
    // more.
    pacer->core = engine.core();
    pacer->finished.wait();
    EXPECT_EQ(replies.await("/zuzarader/pong"), "/zuzarader/pong 7");

    // A second and a half of blocks, some 1100 of them, in fewer than 300 wakes: one a block for a tenth of a second
    // after the start and after the packet, and otherwise one a doze of 50 ms.
    EXPECT_GT(pacer->dozes, 1s / (50ms + oversleep));
    EXPECT_LT(pacer->sleeps + pacer->dozes, 300);

    // The blocks that had fallen due ran before the packet was taken, each with its own time; the next block, at the
    // first time after the packet's, took it.
    constexpr auto period = 1'333'333ns;
    ASSERT_TRUE(pacer->deliveredAt);
    ASSERT_EQ(pacer->wokenAt.size(), 2u);
    const auto [time, handled, steadyTime, framesRendered, endTime] = pacer->wokenAt[0];
    // The packet comes 500.7 ms after the start, between the blocks due at 375 and 376 periods.
    // The first reading is therefore taken at 376, on the same grid as before the doze.
    EXPECT_GT(time, *pacer->deliveredAt);
    EXPECT_LE(time, *pacer->deliveredAt + period);
    EXPECT_EQ((time - DozingPacer::kStart) % period, 0ns);
    // The catch-up blocks have not seen the packet. The block between the two readings handled it,
    // which the second one shows.
    EXPECT_EQ(handled, pacer->handledBefore);
    EXPECT_EQ(pacer->wokenAt[1].handled, pacer->handledBefore + 1);

    const auto lastBlock = time - period;
    EXPECT_NEAR(steadyTime, std::chrono::duration<double>(lastBlock).count(), 1e-9);
    // The last block begins at 375 periods and is number 376, so 24,064 frames have been rendered.
    EXPECT_EQ(framesRendered, 64 * static_cast<uint64_t>((lastBlock - DozingPacer::kStart) / period + 1));
    // Near 4e9 neighbouring doubles lie about 0.5 microseconds apart, so this tolerance has to be
    // wider than the one for the steady time.
    EXPECT_NEAR(endTime, 4e9 + std::chrono::duration<double>(time).count(), 2e-6);
}

// The dozes end when asked, so apart from the doze that the packet interrupts no backlog goes
// beyond one doze.
TEST_F(Headless, DozesWhileIdleAndRunsTheBlocksThatFellDueAtTheirTimesBeforeAPacket) { dozeAndPing(0ms); }

// Woken late, a driver still owes every block of its doze.
TEST_F(Headless, RunsEveryBlockOfADozeThatEndsLate) { dozeAndPing(90ms); }

TEST_F(Headless, RunsByItselfAndToleratesNoSecondSource) {
    boot();
    send("/sync", 5);
    EXPECT_EQ(replies.await("/"), "/synced 5");

    send("/zuzarader/render", 1);
    EXPECT_THAT(replies.await("/"), HasSubstr("render needs Config::manualAudioPump"));
    // With a driver of its own the engine refuses to be rendered from outside and returns 0
    // frames. Two sources would advance the same clock.
    EXPECT_EQ(engine.renderFrames(1), 0u);
    EXPECT_THAT(log.await("[engine] manual pump refused"), HasSubstr("the headless driver is rendering"));

    AudioSources& sources = engine.parts()->sources;
    // Reports success because a source is running, and leaves that one in place. The log line is
    // the sole trace of the extra call.
    EXPECT_TRUE(sources.startAudioSource());
    EXPECT_EQ(log.await("[engine] BUG"), "[engine] BUG: startAudioSource called while Headless already active");

    send("/zuzarader/notify");
    EXPECT_EQ(replies.await("/zuzarader/audio/source"), "/zuzarader/audio/source timer");
    // Sources are stopped and started on the device lane, and a subscribed client hears of both
    // changes.
    engine.parts()->lane.runOnDeviceLane([&] { sources.stopAudioSource(); });
    EXPECT_EQ(replies.await("/"), "/zuzarader/audio/source none");
    engine.parts()->lane.runOnDeviceLane([&] { sources.startAudioSource(); });
    EXPECT_EQ(replies.await("/"), "/zuzarader/audio/source timer");
}

} // namespace
} // namespace zelkor::test
