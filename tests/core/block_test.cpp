// What happens inside a block: the IN drain, timed events, the core verbs and the audio's way through.
#include "core/core_rig.h"
#include "core/stream_writers.h"
#include "support/heap_calls.h"
#include "zuzarader/ports/ports.h"

#include <cstring>
#include <memory>
#include <numeric>

namespace zelkor::test {
namespace {

using namespace zuzarader;

// Boots in the constructor. A test that must configure the core before that, such as the one for
// ports with its link lanes, uses CoreRig directly.
struct Block : CoreRig {
    Block() { boot(); }

    // The reply "/synced" with the token shows when and in which order the event was performed. A
    // negative frame makes it late from the start.
    void sendAt(int64_t dueFrame, int32_t token) {
        push(oscBundle(tagOfFrame(dueFrame), {buildOscMessage("/sync", token)}));
    }
    // The message travels as a blob inside an immediate command, a different way into the
    // scheduler from a timed bundle, and the two are flushed apart.
    void scheduleAt(int64_t dueFrame, const Packet& message) {
        send("/zuzarader/schedule", OscTime{tagOfFrame(dueFrame)}, Bytes(message));
    }
    // The numbers agree with each other as a commit requires: 2 channels of 100 frames at 4 bytes
    // a sample are 800 bytes.
    Lines commitAudio(int32_t id) { return ask("/zuzarader/asset/commit", id, 1, 0, 800, 2, 100, 44100.f); }
};

TEST_F(Block, TakesThirtyTwoMessagesAndLogsWhichBlockTookThem) {
    // One block takes 32 messages, so the first leaves 8 for the second. Sequence numbers start at
    // 0, which makes 31 the last one of the first block.
    for (int token = 0; token < 40; ++token)
        push(buildOscMessage("/zuzarader/ping", token), 7);
    run();
    EXPECT_THAT(takeReplies(), SizeIs(32));
    run();
    EXPECT_EQ(takeReplies().back(), "7:/zuzarader/pong 39");

    const DrainLog& log = arena().drainLog;
    EXPECT_EQ(log.count, 2u);
    EXPECT_EQ(log.entries[0].lastSequence, 31u);
    EXPECT_EQ(log.entries[0].blockTag, tagOfFrame(0));
    EXPECT_EQ(metrics().messagesHandled.get(), 40u);
}

TEST_F(Block, SurvivesACorruptRingAndNoticesGaps) {
    send("/zuzarader/ping");
    // Overwrites the length in the header of the waiting message with an impossible value. The
    // whole pending region is then dropped, as the next message can't be found without a length,
    // and the ping after it must work again.
    storeLittle(arena().inData + 4, 3);
    run();
    EXPECT_THAT(ask("/zuzarader/ping"), ElementsAre("/zuzarader/pong"));
    // Skips three numbers, as if three messages had been lost on the way into the ring.
    arena().control.inSequence += 3;
    ask("/zuzarader/ping");
    push(asBytes("no/slash"));
    run();
    EXPECT_THAT(takeLog(), ElementsAre("ERROR: IN ring corrupt (bad length): head=36 tail=0 - pending region dropped",
                                       "WARNING: IN sequence gap: 3 message(s) missing (total 3)",
                                       "ERROR: no backend for OSC no/slash — dropped"));
    // The flag stays set although later messages were read without trouble.
    EXPECT_TRUE(arena().control.has(ControlFlag::badInLength));
}

TEST_F(Block, PerformsTimedEventsInTheirBlockAndInOrder) {
    std::vector<DrainCallCtx> forwarded;
    // Returning true tells the core that the command was taken; the comma expression records the
    // call first.
    coreSetControlForwarder(core, [&](const DrainCallCtx& call, Bytes) { return forwarded.push_back(call), true; });
    // A block has 128 frames, so 130 and 200 fall into the second and 300 into the third. Events
    // go by time, and the two at 130 keep the order they were sent in.
    sendAt(200, 3);
    sendAt(130, 1);
    sendAt(130, 2);
    scheduleAt(300, buildOscMessage("/zuzarader/osc/send"));
    run();
    EXPECT_THAT(takeReplies(), IsEmpty());
    EXPECT_EQ(metrics().timedWaiting.get(), 4u);
    run();
    EXPECT_THAT(takeReplies(), ElementsAre("/synced 1", "/synced 2", "/synced 3"));
    EXPECT_THAT(forwarded, IsEmpty());
    run();
    ASSERT_THAT(forwarded, SizeIs(1));
    EXPECT_EQ(forwarded[0].dueTime, tagOfFrame(300));
    // The call carries both times: the event's own, frame 300, and that of its block, frame 256.
    // The tolerance allows for rounding in the tags.
    EXPECT_NEAR(forwarded[0].blockTime - tagOfFrame(0), tagOfFrame(256) - tagOfFrame(0), 2);
    EXPECT_THAT(takeLog(), IsEmpty());
}

TEST_F(Block, FlushesBundlesAndScheduledMessagesApart) {
    // Queues one event of each kind and then the flush, all read in the same block and before
    // either event is due. Two blocks cover 256 frames, enough for whatever survives to answer.
    const auto survivorsOf = [&](const Packet& flush) {
        sendAt(frame + 200, 1);
        scheduleAt(frame + 201, buildOscMessage("/sync", 2));
        push(flush);
        run(2);
        return takeReplies();
    };
    // Without an argument the flush removes scheduled messages and spares the bundles; with
    // "synth" it is the other way round, as with /clearSched.
    EXPECT_THAT(survivorsOf(buildOscMessage("/zuzarader/sched/flush")), ElementsAre("/synced 1"));
    EXPECT_THAT(survivorsOf(buildOscMessage("/zuzarader/sched/flush", "synth")), ElementsAre("/synced 2"));
    EXPECT_THAT(survivorsOf(buildOscMessage("/clearSched")), ElementsAre("/synced 2"));
}

TEST_F(Block, ReportsLateEventsAndDropsThoseBeyondTheLimit) {
    coreSetLateLimit(core, 50);
    // At 48 frames a millisecond this is 80 ms late, beyond the limit of 50, and is dropped. The
    // next two are one frame over 20 and 10 ms, so that truncation can't turn them into 19 and 9.
    sendAt(-80 * 48, 1);
    sendAt(-20 * 48 - 1, 2);
    sendAt(-10 * 48 - 1, 3);
    sendAt(-100, 4);
    run();
    EXPECT_THAT(takeReplies(), ElementsAre("/synced 2", "/synced 3", "/synced 4"));
    EXPECT_THAT(takeLog(), ElementsAre("[schedule] a timed event 80 ms late was dropped: the host allows 50 ms",
                                       "LATE: 20.0ms (count=1)"));
    // The event that is 100 frames late, about 2 ms, is performed without counting as late, and
    // the dropped one has a counter of its own. The second late event updates the last value but
    // not the worst, and logs no line.
    EXPECT_EQ(metrics().lateEvents.get(), 2u);
    EXPECT_EQ(metrics().worstLatenessMs.get(), 20u);
    EXPECT_EQ(metrics().lastLatenessMs.get(), 10u);
    EXPECT_EQ(metrics().timedTooLate.get(), 1u);
}

TEST_F(Block, ReportsDropsOnceASecond) {
    // The scheduler holds 512 events. These are due in 100 seconds, so none leaves it during the
    // test.
    for (int token = 0; token < 512 + 5; ++token)
        sendAt(100 * kRate, token);
    // At 32 messages a block, 517 need 17 blocks, and the surplus is met in the last of them.
    run(18);
    sendAt(100 * kRate, 0);
    // A second is 375 blocks. The 18 before and these 373 end just short of a second after the
    // first report, so the new drop is counted but not yet logged; the three blocks below go past
    // that point.
    run(kRate / kBlock - 2);
    EXPECT_THAT(takeLog(), ElementsAre("ERROR: 5 timed bundles dropped: the scheduler is full (5 since start)"));
    run(3);
    EXPECT_THAT(takeLog(), ElementsAre("ERROR: 1 timed bundle dropped: the scheduler is full (6 since start)"));
}

TEST_F(Block, CountsRepliesThatNobodyReadsAndSaysSoWhenThereIsRoom) {
    // Far more than the OUT ring and the spool behind it hold, as nobody reads.
    constexpr int kRounds = 10, kPerRound = 300;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kPerRound; ++i)
            send("/zuzarader/echo", std::string(400, 'x'));
        // 300 messages need 10 blocks, so each round empties the IN ring and the loss can arise
        // only on the way out.
        run(kPerRound / 32 + 1);
    }
    size_t delivered = 0;
    // Each run lets the core move more from the spool into the space just freed; an empty read
    // means that both are drained.
    while (const size_t got = takeReplies().size()) {
        delivered += got;
        run();
    }
    const size_t dropped = kRounds * kPerRound - delivered;
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(metrics().repliesDropped.get(), dropped);
    // A little over a second, so that the next report of drops comes due.
    run(kRate / kBlock + 1);
    EXPECT_THAT(takeLog().back(),
                testing::EndsWith("the reply ring buffer was full (" + std::to_string(dropped) + " since start)"));
    EXPECT_EQ(metrics().messagesMissing.get(), dropped);
}

TEST_F(Block, ABlockThatWritesMoreThanTheOutRingHoldsLosesNothing) {
    Def def("tone");
    def.addControl("partials of the tone", Samples(8, 0.125f));
    def.out(0, {def.ar("SinOsc", {440, 0})});
    play(def);
    constexpr int kSynths = 1000;
    // The rig's own synth has the id 1000, so this loop adds the other 999. Each goes to the head
    // of the group, which is why the dump lists the highest id first.
    for (int id = 1001; id < 1000 + kSynths; ++id)
        send("/s_new", def.name, id, 0, 0);
    send("/sync", 1);
    run(kSynths / 32 + 2);
    ASSERT_THAT(takeReplies(), testing::Contains("/synced 1"));
    // Clears the log so that what is collected below comes from the dump.
    takeLog();

    // One block prints two lines for each synth, more than the OUT ring holds.
    send("/g_dumpTree", 0, 1);
    run();
    send("/sync", 2);
    Lines log, replies;
    // The step is in the loop header, so log and replies are emptied before each new block and the
    // ring gets room again. The limit of 100 blocks ends the loop if the reply is lost.
    for (int block = 0; block < 100 && !std::ranges::count(replies, "/synced 2"); ++block, run()) {
        std::ranges::move(takeLog(), std::back_inserter(log));
        std::ranges::move(takeReplies(), std::back_inserter(replies));
    }
    // The reply to what was sent after the dump comes after all of it.
    ASSERT_THAT(log, testing::Contains("END NODE TREE Group 0"));
    EXPECT_EQ(metrics().repliesDropped.get(), 0u);
    // Proves that the dump really pressed against the ring; otherwise the test could pass without
    // the case it is about.
    EXPECT_GT(metrics().ringBytesPeak[PerformanceMetrics::kOutRing].get(), 120000u);

    std::vector<std::string> named, expected;
    // Keeps the line that names each synth and leaves out the one with its controls, which ends in
    // a value.
    for (const std::string& line : log)
        if (line.ends_with(" tone"))
            named.push_back(line);
    for (int id = 1000 + kSynths - 1; id >= 1000; --id)
        expected.push_back("   " + std::to_string(id) + " tone");
    EXPECT_EQ(named, expected);
}

TEST_F(Block, AReplyThatCanNeverFitTheOutRingHoldsUpNothingBehindIt) {
    // Input events go back to a subscriber as they came, and the IN ring takes more than the OUT ring holds.
    ASSERT_TRUE(coreSetSubscribed(core, NotifyMidi, true));
    send("/zuzarader/midi/in/sysex", "keys", Bytes(std::vector<uint8_t>(200000)));
    send("/sync", 1);
    Lines replies;
    for (int block = 0; block < 20 && !std::ranges::count(replies, "/synced 1"); ++block) {
        run();
        std::ranges::move(takeReplies(), std::back_inserter(replies));
    }
    // The oversized event is given up and counted once, instead of waiting for room that can't
    // come.
    EXPECT_THAT(replies, ElementsAre("/synced 1"));
    EXPECT_EQ(metrics().repliesDropped.get(), 1u);
}

TEST_F(Block, AnswersTheBasicVerbs) {
    const uint8_t blob[5] = {};
    // In the clock reply the fourth field, 7, comes out as 1 behind the 90, the packed meter is
    // taken apart into 7 and 8, and the closing 4 is the token of the request.
    arena().timeline.store({90, 10, 20, 7, 3, TimelineRecord::packMeter(7, 8), 0});
    const std::pair<Packet, const char*> cases[] = {
        {buildOscMessage("/zuzarader/ping", "no token"), "/zuzarader/pong"},
        {buildOscMessage("/zuzarader/sync"), "/zuzarader/synced 0"},
        {buildOscMessage("/zuzarader/echo", Bytes(blob)), "/zuzarader/echo.reply <5>"},
        {buildOscMessage("/zuzarader/echo", 1.f), "/zuzarader/error /zuzarader/echo echo takes one string or blob 1"},
        {buildOscMessage("/zuzarader/echo", std::string(600, 'x')), "/zuzarader/error /zuzarader/echo malformed 1"},
        {buildOscMessage("/zuzarader/clock/state/get", 4), "/zuzarader/clock/state.reply 90.0d 1 10.0d 20.0d 3 7 8 4"},
        {buildOscMessage("/zuzarader/ping/x"), "/zuzarader/error /zuzarader/ping/x unknown zuzarader verb 1"},
        {buildOscMessage("/zuzarader/asset/x"), "/zuzarader/error /zuzarader/asset/x unknown zuzarader verb 1"},
        {buildOscMessage("/zuzarader/sched/flush", 1), "/zuzarader/error /zuzarader/sched/flush malformed 1"},
        {buildOscMessage("/zuzarader/schedule", 1), "/zuzarader/error /zuzarader/schedule malformed 1"},
        {buildOscMessage("/zuzarader/schedule", 0.0, Bytes(buildOscMessage("/zuzarader/ping", 2))),
         "/zuzarader/pong 2"},
    };
    // One message to a block, so each reply can be matched to its request. A message scheduled for
    // time 0 is performed in the very block that reads it.
    for (const auto& [request, reply] : cases) {
        push(request);
        run();
        EXPECT_THAT(takeReplies(), ElementsAre(reply));
    }
}

TEST_F(Block, CopiesInputEventsToSubscribersOnly) {
    Lines forwarded;
    coreSetControlForwarder(core, [&](auto&, Bytes verb) { return forwarded.push_back(oscText(verb)), true; });
    EXPECT_TRUE(coreSetSubscribed(core, NotifyGamepad, true));
    // One unknown bit refuses the whole mask, but the gamepad subscription made before it stays in
    // force, as the button event below shows.
    EXPECT_FALSE(coreSetSubscribed(core, NotifyGamepad | 0x20, true));
    // A note is an input event, and with only the gamepad subscribed it goes nowhere. The device
    // list below is a command, so it is forwarded and not copied.
    EXPECT_THAT(ask("/zuzarader/midi/in/note_on", 60), IsEmpty());
    EXPECT_THAT(ask("/zuzarader/gamepad/devices/list"), IsEmpty());
    EXPECT_THAT(forwarded, ElementsAre("/zuzarader/gamepad/devices/list"));

    const auto writerOf = [](std::string_view address) {
        return [=](MutableBytes room) { return OscWriter(room, address).add(1).finish().size(); };
    };
    coreSetControlRing(core, true);
    EXPECT_TRUE(corePushWritten(core, 256, 9, writerOf("/zuzarader/gamepad/in/button")));
    // Eight bytes can't hold even the address, so nothing is queued. The next push has room enough
    // but is refused for its address, which is not an input event.
    EXPECT_FALSE(corePushWritten(core, 8, 9, writerOf("/zuzarader/gamepad/in/button")));
    EXPECT_FALSE(corePushWritten(core, 256, 9, writerOf("/zuzarader/notify")));
    run();
    EXPECT_THAT(takeReplies(), ElementsAre("/zuzarader/gamepad/in/button 1"));
}

TEST_F(Block, RefusesMalformedInputEventsRatherThanPassThemOn) {
    ASSERT_TRUE(coreSetSubscribed(core, NotifyMidi, true));
    ASSERT_TRUE(coreSetSubscribed(core, NotifyGamepad, true));
    for (const std::string address :
         {"/zuzarader/midi/ports", "/zuzarader/midi/in/note_on", "/zuzarader/gamepad/in/x"}) {
        // The address alone: short of its padding, or padded but without any type tags.
        for (const size_t nuls : {size_t{1}, 4 - address.size() % 4}) {
            // The first address has 21 characters: one nul makes 22 bytes, which is no multiple of
            // four, and three make 24. For the last one, of 23, both counts are 1.
            push(asBytes(address + std::string(nuls, '\0')));
            run();
            EXPECT_THAT(takeReplies(), ElementsAre("/zuzarader/error " + address + " malformed 1")) << nuls;
        }
    }
}

TEST_F(Block, RefusesUnsoundAssets) {
    struct Case {
        int32_t id, kind, offset, bytes, channels, frames, rate;
        const char* refusal;
    };
    // Each row spoils one thing. With offset and size both INT32_MAX the end of the range
    // overflows 32 bits. Two channels of 2^29 + 1 frames make 2^32 + 8 bytes, which cut to 32 bits
    // would equal the 8 given, so the product has to be taken in a wider type.
    for (const Case& c : {
             Case{-5, 1, 0, 8, 1, 2, 1, "-5 bad id"},
             {1, 1, -4, 8, 1, 2, 1, "1 range must be inside the assets area"},
             {1, 1, INT32_MAX, INT32_MAX, 1, 2, 1, "1 range runs past the assets area"},
             {1, 2, 0, 8, 1, 2, 1, "1 unknown kind"},
             {1, 1, 0, 8, 0, 2, 1, "1 audio needs channels and frames"},
             {1, 1, 0, 8, 2, (1 << 29) + 1, 1, "1 frames * channels * 4 must equal bytes"},
             {1, 1, 0, 8, 1, 2, 0, "1 audio needs a sample rate"},
             {1, 0, 0, 8, 0, 0, 0, "1 definitions need an id of 1048576 or more"},
         })
        EXPECT_THAT(ask("/zuzarader/asset/commit", c.id, c.kind, c.offset, c.bytes, c.channels, c.frames, c.rate),
                    ElementsAre(std::string("/zuzarader/asset/refused ") + c.refusal));
    // The arguments are wrong, but the id can still be read, so the refusal names it.
    EXPECT_THAT(ask("/zuzarader/asset/commit", 3, "x"),
                ElementsAre("/zuzarader/asset/refused 3 commit takes id kind offset bytes channels frames rate"));

    EXPECT_THAT(commitAudio(1), ElementsAre("/zuzarader/asset/committed 1"));
    // An id stays held from its commit until the buffer is freed, which reports the release.
    EXPECT_THAT(commitAudio(1), ElementsAre("/zuzarader/asset/refused 1 id is still held; release it first"));
    EXPECT_THAT(ask("/b_free", 1), Contains("/zuzarader/asset/released 1"));
}

// A refused commit must give back its place in the table. If the 4096 refusals kept theirs, the
// last commit would find none.
TEST_F(Block, CommitsAfterEverySlotOfTheAssetTableHasBeenUsed) {
    for (int32_t id = 5000; id < 5000 + 4096; ++id)
        ASSERT_THAT(commitAudio(id), ElementsAre(testing::EndsWith("index out of range")));
    EXPECT_THAT(commitAudio(1), ElementsAre("/zuzarader/asset/committed 1"));
}

TEST_F(Block, CleansTheOutputAndFeedsTheScope) {
    Def def;
    const Port nonFinite = def.control("value", INFINITY);
    // A sine of 0 Hz with phase 1 is a constant above zero, so multiplying it by infinity makes
    // every sample infinite, and the output must turn them to 0. The second channel carries a
    // plain tone for comparison.
    def.out(0, {def.ar("MulAdd", {def.ar("SinOsc", {0, 1}), nonFinite, 0}), def.ar("SinOsc", {1000, 0})});
    play(def);
    run(ScopeSlot::kFrames / kBlock);
    EXPECT_THAT(output(0), Each(0.f));

    const ScopeSlot& scope = arena().scope[0];
    ASSERT_EQ(scope.framesWritten, frame);
    // Makes sure that the ring has wrapped, so the comparison below also covers the reuse of old
    // places.
    ASSERT_GT(frame, ScopeSlot::kFrames);
    EXPECT_NE(output(1)[1], 0.f);
    // Remainder and product are taken from left to right: first the frame's place in the ring,
    // then times two for the interleaved pair, plus one for the right channel.
    for (uint32_t i = 0; i < kBlock; ++i)
        ASSERT_EQ(scope.samples[(frame - kBlock + i) % ScopeSlot::kFrames * 2 + 1], output(1)[i]);
    EXPECT_EQ(arena().scope[1].valid, 0u);
}

TEST(ScopeFeed, TheRingReadsAsIfEveryBlockWereWritten) {
    constexpr uint32_t kFrames = 1024, kChannels = 2, kRing = ScopeSlot::kFrames;
    const auto slot = std::make_unique<ScopeSlot>();
    resetScope(*slot, kChannels, 48000);
    std::vector<float> model(kRing * kChannels); // Every frame written, interleaved, at its place in the ring.
    uint64_t position = 0;
    ScopeFeed feed;

    std::vector<float> left(kFrames), right(kFrames);
    float* const lanes[] = {left.data(), right.data()};
    // Feeds one block to the ring and writes the same frames plainly into the model. Comparing
    // bytes rather than values also tells a negative zero from a positive one.
    const auto block = [&](float first, float rest) {
        left.assign(kFrames, rest);
        right.assign(kFrames, 0.f);
        left[0] = first;
        feed(*slot, lanes, kFrames);
        for (uint32_t i = 0; i < kFrames; ++i, ++position)
            for (uint32_t channel = 0; channel < kChannels; ++channel)
                model[position % kRing * kChannels + channel] = lanes[channel][i];
        ASSERT_EQ(slot->framesWritten, position);
        ASSERT_EQ(std::memcmp(slot->samples, model.data(), model.size() * sizeof(float)), 0) << "at " << position;
    };
    const auto blocks = [&](int count, float first, float rest) {
        // A failed ASSERT leaves only the inner lambda, so the loop has to look for the failure
        // itself.
        for (int i = 0; i < count && !testing::Test::HasFatalFailure(); ++i)
            block(first, rest);
    };

    // Silence from the start, a loud stretch, and silence for longer than the ring and for less; a negative zero is
    // not silence, and wraps of the ring fall inside blocks.
    blocks(60, 0, 0);
    blocks(3, 0.5f, 0.25f);
    blocks(30, 0, 0);
    blocks(1, -0.f, 0);
    blocks(60, 0, 0);
    blocks(1, 1, 0);
    blocks(20, 0, 0);

    // After a reset, or with a count that someone else moved, nothing is taken for granted.
    resetScope(*slot, kChannels, 48000);
    std::ranges::fill(model, 0.f);
    position = 0;
    blocks(2, 0.75f, 0);
    blocks(60, 0, 0);
    // Moves the count without the feed, then puts a 2 where the next block will write. A feed that
    // still believed the ring to be silent would skip that block and leave the 2 standing.
    slot->framesWritten = position += 5;
    slot->samples[(position + 3) % kRing * kChannels] = model[(position + 3) % kRing * kChannels] = 2;
    blocks(10, 0, 0);
}

TEST_F(Block, ATapFollowsTheClockAcrossGapsAndWraps) {
    TapStreams::Slot& slot = arena().taps.slots[0];
    slot.head = {
        .active = 1, .channels = 2, .ring_frames = 4, .change_count = 1, .frames_written = 0, .first_position = 0};
    const float first[] = {1, 2}, second[] = {3, 4};
    // The plus signs turn the arrays into pointers, one for each lane. With one lane for two
    // channels, both get the same samples.
    feedTap(slot.head, std::array{+first}, 2, 100);
    feedTap(slot.head, std::array{+second, +first}, 2, 103);
    // Positions 100 and 101 fill frames 0 and 1, the missing 102 becomes silence in frame 2, 103
    // goes to frame 3, and 104 wraps round to frame 0. That makes five frames written, gap
    // included.
    EXPECT_THAT(std::span(slot.samples, 8), ElementsAre(4, 2, 2, 2, 0, 0, 3, 1));
    EXPECT_EQ(slot.head.first_position, 100u);
    EXPECT_EQ(slot.head.frames_written, 5u);
}

TEST_F(Block, StaysOffTheHeap) {
    Def def;
    def.out(0, {def.ar("SinOsc", {440, 0})});
    play(def);
    // Everything is queued before the heap calls are counted: a late bundle, a scheduled message,
    // known and unknown verbs, a broken message and an allocation of a buffer.
    sendAt(-1000, 1);
    scheduleAt(300, buildOscMessage("/zuzarader/echo", "text"));
    for (const char* address : {"/zuzarader/param/list", "/zuzarader/unknown", "/status", "/unknown"})
        send(address);
    // The length is given because the text has nuls inside. The string argument "oops" fills its
    // four bytes without a closing nul, so the message is malformed.
    push(asBytes(std::string_view("/zuzarader/ping\0,s\0\0oops", 24)));
    send("/b_alloc", 0, 1000, 1);

    const size_t heapCalls = heapCallsOfThisThread();
    // 40 blocks are 5120 frames, enough for the message due at frame 300 as well.
    run(40);
    EXPECT_EQ(heapCallsOfThisThread(), heapCalls);
    EXPECT_THAT(takeReplies(), Contains("/zuzarader/error /zuzarader/ping malformed 1"));
}

TEST_F(CoreRig, PortsFeedAndDrainTheirLanes) {
    coreSetLinkLanes(core, 16);
    boot();
    PortRegistry* const ports = zuzarader_core_ports(core);
    const PortId in = zuzarader_ports_register(ports, "peer", PortDirection::input, 2, 1024);
    const PortId out = zuzarader_ports_register(ports, "edge", PortDirection::output, 2, 1024);
    EXPECT_TRUE(coreBindPortChannel(core, in, 47));
    // A port can be bound once: the same id on another channel is refused, and so is an id that
    // was never registered.
    EXPECT_FALSE(coreBindPortChannel(core, in, 32));
    EXPECT_FALSE(coreBindPortChannel(core, 12345, 32));
    EXPECT_TRUE(coreBindPortChannel(core, out, 0));
    const ChannelMap& map = arena().channelMap;
    EXPECT_THAT(std::span(map.inputLanes + 46, 4), ElementsAre(1, 258, 258, 0));
    EXPECT_EQ(map.outputLanes[1], 514u);
    EXPECT_STREQ(map.streams[0].name, "peer");

    Def def;
    // Inputs follow the 48 output buses, so this reads input lane 47, the first of the two bound
    // to the port.
    def.out(0, {def.ar("In", {48 + 47})});
    play(def);
    std::vector<float> samples(2 * kBlock);
    // Interleaved samples 0, 1, 2, 3 and so on: the first channel gets the even ones, hence 0, 2,
    // 4 below.
    std::iota(samples.begin(), samples.end(), 0.f);
    zuzarader_ports_write_interleaved(ports, in, samples);
    run();
    EXPECT_THAT(output(0).first(3), ElementsAre(0, 2, 4));
    EXPECT_EQ(zuzarader_ports_readable(ports, out), 2 * kBlock);

    coreUnbindPortChannel(core, in);
    run();
    EXPECT_THAT(output(0), Each(0.f));
    // Unbinding restores what the lanes held before instead of clearing both: lane 47 goes back to
    // 1 and lane 48 to 0.
    EXPECT_THAT(std::span(map.inputLanes + 46, 4), ElementsAre(1, 1, 0, 0));
    EXPECT_EQ(map.changeCounter % 2, 0u);
}

TEST_F(Block, TellsMidiClockAndLinkAudioOfEachBlock) {
    struct Listener final : CoreLinkAudio, CoreMidiClockOut {
        MOCK_METHOD(void, drain, (double), (override));
        MOCK_METHOD(void, updateLanes, (uint64_t), (override));
        MOCK_METHOD(bool, publishFrames, (const float*, const float*, uint32_t, uint32_t, uint64_t, double),
                    (override));
        void configureLanes(ZuzaraderCore*, uint32_t, uint32_t) override {}
        void resetTimeMapping() override {}
        int64_t mapAudioTimeToHost(double, double, double) override { return 0; }
        void publishStatus(PerformanceMetrics&) override {}
    } listener;
    coreSetCollaborators(core, {.linkAudio = &listener, .midiClockOut = &listener});
    // The clock is drained in all three blocks, even the one without channels. Lanes are updated
    // once, for the one block with a host time, and for its end: 128 frames at 48000 are 2666.7
    // microseconds, rounded to 2667.
    EXPECT_CALL(listener, drain(6000.5)).Times(3);
    EXPECT_CALL(listener, updateLanes(1000 + 2667));
    EXPECT_CALL(listener, publishFrames(output(0).data(), output(1).data(), kBlock, kRate, 1000, 4));
    // With one channel the right pointer is null, and with none nothing is published.
    EXPECT_CALL(listener, publishFrames(output(0).data(), nullptr, kBlock, kRate, 0, 4));

    for (const auto& [channels, hostTime] : {std::pair{8u, 1000u}, {1, 0}, {0, 0}}) {
        BlockTiming timing{.wallTime = 6000.5, .hostTime = hostTime};
        renderEngineBlock(core, timing, channels);
    }
    // The listener is a local and ends before the core does, so it has to be detached first.
    coreSetCollaborators(core, {});
}

TEST_F(Block, NoticesAPauseButNotALongDeviceBuffer) {
    for (int callback = 0; callback < 3; ++callback) {
        // All 64 blocks of a callback share one wall time, so the clock stands still and then
        // jumps by 8192 frames, about 171 ms. The sample position moves by the same amount, which
        // tells this from a pause.
        const double now = kStartSeconds + double(frame) / kRate;
        for (int block = 0; block < 64; ++block, frame += kBlock) {
            BlockTiming timing{.sampleTime = frame, .wallTime = now};
            coreProcess(core, timing);
        }
    }
    pause = 0.09;
    run();
    EXPECT_THAT(takeLog(), IsEmpty());
    // The reported length is the new 0.5 s, not the total of 0.59, so the earlier 90 ms were
    // absorbed without a message.
    pause += 0.5;
    run();
    EXPECT_THAT(takeLog(), ElementsAre("[clock] audio resumed after 0.500s"));
}

TEST_F(Block, KeepsSixteenWaitersForTheClock) {
    // The sixteen are held without an answer, while the one after them is refused at once rather
    // than pushing out an earlier one.
    for (int token = 0; token < 16; ++token)
        EXPECT_THAT(ask("/zuzarader/clock/settled/wait", token), IsEmpty());
    EXPECT_THAT(
        ask("/zuzarader/clock/settled/wait"),
        ElementsAre("/zuzarader/error /zuzarader/clock/settled/wait too many waiting for the clock to settle 1"));
}

} // namespace
} // namespace zelkor::test
