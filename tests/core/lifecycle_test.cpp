// Bringing a guest up, rebuilding it, and the roads by which other threads reach the core meanwhile.
#include "core/core_rig.h"
#include "core/core_state.h"
#include "core/osc_egress.h"
#include "core/shared_memory/arena_layout.h"

#include <cstring>
#include <thread>

namespace zelkor::test {
namespace {

using namespace zuzarader;
using Lifecycle = CoreRig;

// Takes cores through their whole life: first boot, rebuild, failed start and shutdown, with
// clients and other threads calling in between. A test changes config and boots again; a changed
// config brings a new guest, and an equal one keeps the old. The finer road is coreRebuild, which
// ends the guest, and then coreRestartAtRate, which starts the next; between them messages for the
// engine are refused and blocks are silent. A new guest's setup message must go out before it runs
// a block, so many tests first run a block and then compare the order of the replies.
TEST_F(Lifecycle, PlacesReservedLanesAboveTheDevice) {
    coreSetReservedLanes(core, 4);
    coreSetLinkLanes(core, 16);
    // Lanes start above the outputs, rounded up to a multiple of 8 and at least 32. For 2 outputs
    // that is 32 + 4 reserved + 16 link lanes = 52, with the link lanes from 36. For 33 it is 40 +
    // 4 + 16 = 60. For 120 the sum would be 140, above the 128 channels, so none are reserved.
    for (const auto [outputs, lanes, linkBase] : {std::array{2u, 52u, 36u}, {33, 60, 44}, {120, 120, 0}}) {
        config.outputs = outputs;
        boot();
        EXPECT_EQ(coreEngineOutputCount(core), lanes);
        EXPECT_EQ(boundaryInfo(boundary.get()).inputChannels, linkBase ? lanes : 0);
        EXPECT_EQ(coreLinkLaneBase(core), linkBase);
        EXPECT_EQ(arena().scope[0].channels, std::min(outputs, 8u));
    }
    // Each boot replaces bootLog, so this is the log of the last case alone.
    EXPECT_THAT(
        bootLog,
        Contains("WARNING: 20 reserved lanes above channel 120 do not fit kMaxChannels=128; no lanes reserved"));
}

TEST_F(Lifecycle, KeepsTheGuestUnlessSomethingChanged) {
    boot();
    // The second boot has the same config, so the guest stays and its generation is still 1.
    // Nothing is announced.
    boot();
    EXPECT_EQ(coreGuestGeneration(core), 1u);
    EXPECT_THAT(takeReplies(), IsEmpty());
    config.optionText = "maxNodes=64\n";
    boot();
    EXPECT_THAT(takeReplies(), ElementsAre("/zuzarader/setup 48000 128 2"));
    // Changes what the setup says, not the guest: the last number, the generation, stays 2.
    coreSetupChanged(core, 48000, 512);
    EXPECT_THAT(takeReplies(), ElementsAre("/zuzarader/setup/changed 48000 512 2"));
    // This engine takes no new rate where it runs, so the caller rebuilds it; until then it runs on as it was.
    EXPECT_FALSE(coreReconfigure(core, 44100, 2, 2));
    EXPECT_EQ(coreSampleRate(core), 48000);
    EXPECT_EQ(run(), BlockResult::rendered);
    EXPECT_THAT(takeReplies(), IsEmpty());

    // One byte more than a guest's config can hold. The new config is refused before the old guest
    // is touched, so the generation stays 2.
    const std::string tooLong(GUEST_CONFIG_SIZE, '\n');
    config.optionText = tooLong;
    boot();
    EXPECT_THAT(bootLog, ElementsAre(StartsWith("[init] refused: guest config is 1025 bytes")));
    EXPECT_EQ(coreGuestGeneration(core), 2u);
}

TEST_F(Lifecycle, GenerationsRiseAboveTheFloor) {
    // The next generation is one above the floor, here 8.
    coreRaiseEpochFloor(core, 7);
    boot();
    EXPECT_THAT(takeReplies(), ElementsAre("/zuzarader/setup 48000 128 8"));
}

// Leaves work waiting in several places, rebuilds in steps and checks what becomes of each piece.
TEST_F(Lifecycle, ARebuildRefusesWhatWaitsAndKeepsAssets) {
    boot();
    coreSetControlRing(core, true);
    Def def;
    def.out(0, {def.ar("SinOsc", {440, 0})});
    play(def);
    // 100 frames of 2 channels at 4 bytes each make the 800 bytes. The same figures must come back
    // from /b_query after the rebuild.
    ask("/zuzarader/asset/commit", 3, 1, 4096, 800, 2, 100, 44100);
    // Three blocks will have run, up to frame 383, and the tag is frame 389. The bundle is
    // therefore taken in but still waits for its time when the guest goes.
    push(oscBundle(tagOfFrame(3 * kBlock + 5), {buildOscMessage("/sync", 1)}));
    run();
    EXPECT_THAT(output(0), Contains(testing::Ne(0.f)));
    // These two are still unread in the ring when the rebuild starts.
    send("/sync", 2);
    send("/zuzarader/ping", 3);

    corePrepareRebuild(core);
    coreRebuild(core);
    // Between the two steps there is no guest. The client gets a status at once; the push from
    // source 5 also gets an error message, and a block still renders, but silence.
    EXPECT_EQ(send("/sync", 4), BoundaryStatus::NoInstance);
    EXPECT_EQ(corePush(core, buildOscMessage("/zuzarader/schedule"), 5), PushResult::noInstance);
    EXPECT_EQ(run(), BlockResult::rendered);
    EXPECT_THAT(output(0), Each(0.f));
    EXPECT_THAT(takeReplies(), ElementsAre("5:/zuzarader/error /zuzarader/schedule no instance 1"));

    coreRestartAtRate(core, 44100, 256);
    // The order matters to a client: the new setup comes first, then the refusal of what was meant
    // for the old guest. The ping is answered, as it needs no guest, and the buffer is there
    // without a new commit.
    EXPECT_THAT(ask("/b_query", 3), ElementsAre("/zuzarader/setup 44100 256 2", "/zuzarader/error /sync rebuilding 1",
                                                "/zuzarader/pong 3", "/b_info 3 100 2 44100.0"));
    // The definition was not sent again either, so the core must have given it to the new guest.
    EXPECT_THAT(ask("/s_new", def.name, 1000, 0, 0), IsEmpty());
    EXPECT_THAT(output(0), Contains(testing::Ne(0.f)));
    // Two blocks have run since the restart, so the scope began to count anew. The control ring's
    // switch, however, outlasts the guest.
    EXPECT_EQ(arena().scope[0].framesWritten, 2 * kBlock);
    EXPECT_TRUE(arena().control.has(ControlFlag::controlRingActive));
}

/// Memory that a core is given for its arena, and that outlives the core.
struct ArenaMemory {
    platform::Pages memory{sizeof(ZuzaraderArena)};
    ZuzaraderArena& used = *ZuzaraderArena::over(memory.data());
};
// The memory is the first base, so it is made before the core and released after the core's
// shutdown, which may still touch the arena.
struct GivenArena : ArenaMemory, CoreRig {};

TEST_F(GivenArena, ResetsEachRegionByWhatItOutlives) {
    // Leaves a value other than the default in each region under test, so a reset can be told from
    // a region left alone.
    const auto scribble = [&] {
        used.metrics.blocks.set(77);
        used.nativeStats.loadPeak.set(5);
        used.clockOffsetMs = 7;
        used.transportWord = 9;
        used.sampleClock.wallTime = 1.5;
        used.scope[0].framesWritten = 99;
        used.drainLog.count = 3;
        used.control.raise(ControlFlag::badInLength);
        used.control.nrtSequence = 11;
        TimelineRecord slow;
        slow.tempo = 90;
        used.timeline.store(slow);
    };
    scribble();
    // Written before the core has the arena, as by a client that was there first.
    ASSERT_TRUE(used.controlRing.ring().writeRingFrame(0, asBytes("outlives every guest")));
    config.arena = &used;
    boot();
    // All is new but the control ring.
    EXPECT_EQ(used.metrics.blocks.get(), 0u);
    EXPECT_EQ(used.nativeStats.loadPeak.get(), 0u);
    EXPECT_EQ(used.clockOffsetMs, 0);
    EXPECT_EQ(used.transportWord, 0u);
    EXPECT_EQ(used.sampleClock.wallTime, 0.0);
    EXPECT_EQ(used.scope[0].framesWritten, 0u);
    EXPECT_EQ(used.drainLog.count, 0u);
    EXPECT_EQ(used.drainLog.capacity, 1024u);
    EXPECT_FALSE(used.control.has(ControlFlag::badInLength));
    EXPECT_EQ(used.control.nrtSequence, 0u);
    EXPECT_EQ(used.timeline.load().tempo, 120.0);
    EXPECT_FALSE(used.controlRing.ring().empty());

    // A rebuild starts afresh only what belongs to one guest. A kind that has no reset is named.
    scribble();
    ArenaHeader& header = used.header;
    // Appends a region of an unknown kind with the lifetime of a guest, so that the rebuild comes
    // upon it when it resets by the table.
    header.regions[header.regionCount++] = {
        RegionKind{99}, 0, 4, RegionOwner::core, 1, RegionCadence::occasional, 1, RegionLifetime::guest, {}};
    coreRebuild(core);
    coreRestartAtRate(core, kRate, 0);
    EXPECT_EQ(used.nativeStats.loadPeak.get(), 0u);
    EXPECT_EQ(used.sampleClock.wallTime, 0.0);
    EXPECT_EQ(used.scope[0].framesWritten, 0u);
    // This region is reset in part: the flag that belongs to the guest is lowered, while
    // nrtSequence, checked below, goes on counting.
    EXPECT_FALSE(used.control.has(ControlFlag::badInLength));
    // From here on, what the scribble wrote must still stand, since these regions outlive a guest.
    EXPECT_EQ(used.metrics.blocks.get(), 77u);
    EXPECT_EQ(used.clockOffsetMs, 7);
    EXPECT_EQ(used.transportWord, 9u);
    EXPECT_EQ(used.drainLog.count, 3u);
    EXPECT_EQ(used.control.nrtSequence, 11u);
    EXPECT_EQ(used.timeline.load().tempo, 90.0);
    EXPECT_THAT(takeLog(), Contains("BUG: region 99 is in the arena table with no reset — not reset"));
}

TEST_F(Lifecycle, AssetsThatTheNextGuestCannotHaveGoBackToTheirOwners) {
    boot();
    // Each asset is committed by a source with the same number as its id, so the prefix of a reply
    // shows that it went to the right owner.
    for (const int32_t id : {3, 500})
        push(buildOscMessage("/zuzarader/asset/commit", id, 1, 0, 8, 1, 2, 100), id);
    run();
    takeReplies();
    // With 16 buffers, id 500 has no place any more but id 3 has. The release goes out before the
    // new setup.
    config.optionText = "numBuffers=16\n";
    boot();
    EXPECT_THAT(takeReplies(), ElementsAre("500:/zuzarader/asset/released 500", StartsWith("/zuzarader/setup")));
    // Without a lane there is nothing for the last asset to lie in, so it is given back as well,
    // and the boundary reports no such region.
    config.assets = {};
    boot();
    EXPECT_THAT(takeReplies(), ElementsAre("3:/zuzarader/asset/released 3", StartsWith("/zuzarader/setup")));
    BoundarySpan span;
    EXPECT_EQ(boundaryRegion(boundary.get(), BoundaryRegion::assetsLane, span), BoundaryStatus::NoSuchRegion);
}

TEST_F(Lifecycle, NoBlockRunsBeforeTheSetupIsOut) {
    boot();
    // A pong takes 44 bytes in the ring: 16 of header, 8 of tag and 20 of message. 4000 of them
    // are 176000 bytes, more than the 131072 of the larger egress ring, so some must wait for
    // room.
    for (int i = 0; i < 4000; ++i)
        send("/zuzarader/ping");
    run(125);
    // The block size of 0 keeps the rig's 128, as the setup below shows.
    coreRestartAtRate(core, 48000, 0);
    const uint32_t blocks = metrics().blocks.get();
    // The setup cannot go out while the egress is full, so these blocks are not counted as run.
    run(3);
    EXPECT_EQ(metrics().blocks.get(), blocks);
    // Reading makes the room that the waiting pongs and the setup need.
    size_t pongs = takeReplies().size();
    // The pongs that had to wait for room go out first, then the new guest's announcement.
    const Lines replies = ask("/sync", 1);
    // Stops here if there are fewer than two, because last(2) below needs them.
    ASSERT_GE(replies.size(), 2u);
    EXPECT_THAT(std::span(replies).last(2), ElementsAre("/zuzarader/setup 48000 128 2", "/synced 1"));
    // What was read in both rounds must add up to 4000, so the full ring lost none.
    pongs += replies.size() - 2;
    EXPECT_THAT(std::span(replies).first(replies.size() - 2), Each("/zuzarader/pong"));
    EXPECT_EQ(pongs, 4000u);
}

// A guest that fails to start must leave a core that still explains itself, refuses what it cannot
// do, and can be brought up again.
TEST_F(Lifecycle, AFailedBringUpStillAnswers) {
    boot();
    // Waits unread, and must be refused by the core though no new guest follows.
    send("/sync", 1);
    config.optionText = "nonsense=1\n";
    boot();
    EXPECT_THAT(coreBringUpError(core),
                testing::AllOf(StartsWith("Tamberlo - Zelkor did not start: "), testing::HasSubstr("nonsense")));
    EXPECT_TRUE(arena().control.has(ControlFlag::bringUpFailed));
    EXPECT_EQ(send("/sync", 2), BoundaryStatus::NoInstance);
    // A ping needs no guest, so it shows that blocks still serve the ring.
    EXPECT_THAT(ask("/zuzarader/ping"), ElementsAre("/zuzarader/error /sync rebuilding 1", "/zuzarader/pong"));

    uint8_t tooLittle[64];
    config.optionText = {};
    // 64 bytes are far too little for the engine, which fails at another stage than the unknown
    // option does. A good config then clears both the error and the flag.
    config.fastMemory = tooLittle;
    boot();
    EXPECT_THAT(coreBringUpError(core), StartsWith("FATAL: guest wants "));
    config.fastMemory = {};
    boot();
    EXPECT_EQ(coreBringUpError(core), nullptr);
    EXPECT_FALSE(arena().control.has(ControlFlag::bringUpFailed));
}

TEST_F(Lifecycle, HoldsEarlyLogLinesAndCutsLongOnes) {
    // Nothing has been booted yet, so the state that will hold the lines is made here.
    coreEnsureState(core);
    coreHoldLog(core);
    testing::internal::CaptureStderr();
    // The core holds 256 lines. The last two find no place and go to stderr at once, where they
    // are not lost.
    for (int line = 0; line < 258; ++line)
        corePrintf(core, "line %d", line);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "line 256\nline 257\n");
    boot();
    // The 256 held lines come first, in their order, followed by the line that the boot itself
    // writes.
    ASSERT_THAT(bootLog, SizeIs(257));
    EXPECT_EQ(bootLog[255], "line 255");
    EXPECT_THAT(bootLog[256], StartsWith("DSP: Tamberlo - Zelkor "));

    // A line is cut at 960 characters and still delivered.
    corePrintf(core, "%2000s", "");
    EXPECT_THAT(takeLog(), ElementsAre(SizeIs(960)));
}

TEST_F(Lifecycle, TheBoundarySortsAndBoundsWhatComesIn) {
    boot();
    const auto sized = [](std::string_view address, size_t size) {
        Packet packet(size);
        std::ranges::copy(address, packet.begin());
        return packet;
    };
    // The limit is half the ring less a frame header: 786432 / 2 - 16 = 393200. One such frame
    // fits; a second would fill the ring to the last byte and make the cursors meet.
    EXPECT_EQ(push(sized("/x", 393201)), BoundaryStatus::TooLarge);
    EXPECT_EQ(push(sized("/x", 393200)), BoundaryStatus::Ok);
    EXPECT_EQ(push(sized("/x", 393200)), BoundaryStatus::IngressFull);

    send("/zuzarader/notify");
    // Until the control ring is switched on, even a control verb goes the common way.
    EXPECT_TRUE(arena().controlRing.ring().empty());
    coreSetControlRing(core, true);
    // Larger than the whole control ring of 65536 bytes, so waiting would not help and the status
    // is not IngressFull. Two frames of 30016 bytes do fit, and a third does not.
    EXPECT_EQ(push(sized("/zuzarader/notify", 70000)), BoundaryStatus::TooLarge);
    EXPECT_EQ(push(sized("/zuzarader/notify", 30000)), BoundaryStatus::Ok);
    EXPECT_EQ(corePush(core, sized("/zuzarader/notify", 40000), 0), PushResult::tooBig) << "fits on neither side";
    EXPECT_EQ(push(sized("/zuzarader/notify", 30000)), BoundaryStatus::Ok);
    EXPECT_EQ(push(sized("/zuzarader/notify", 30000)), BoundaryStatus::IngressFull);
    // Counts the four that were accepted, through either ring, and none of the refusals.
    EXPECT_EQ(metrics().ingressMessages.get(), 4u);
}

TEST_F(Lifecycle, AProofOfTheSecretIsBlankedWhereverItIsWrappedAndTheRestRuns) {
    boot();
    const std::string secret = "a secret of thirty-two bytes ...";
    const Packet proof = buildOscMessage("/zuzarader/auth", asBytes(secret));
    const auto sync = [](int32_t token) { return buildOscMessage("/sync", token); };
    // The same proof as a plain message, in nested bundles, in a bundle for later, and as the blob
    // of a schedule, alone and in a bundle. Three of them carry a /sync beside it, which has to
    // survive.
    const Packet packets[] = {
        proof,
        oscBundle(1, {sync(1), oscBundle(1, {proof})}),
        oscBundle(tagOfFrame(4 * kBlock), {proof, sync(2)}),
        buildOscMessage("/zuzarader/schedule", OscTime{1}, Bytes(proof)),
        buildOscMessage("/zuzarader/schedule", OscTime{tagOfFrame(4 * kBlock)}, Bytes(oscBundle(1, {proof, sync(3)}))),
    };
    const auto secretIsIn = [&](Bytes bytes) { return asText(bytes).find(secret) != std::string_view::npos; };
    for (size_t i = 0; i < std::size(packets); ++i) {
        ASSERT_EQ(push(packets[i]), BoundaryStatus::Ok);
        // No block has run yet, so the push itself must have blanked the proof. The whole arena is
        // searched, not just the ring.
        EXPECT_FALSE(secretIsIn(arena().bytes())) << i;
    }

    // The timed ones are due at frame 512, the start of the fifth block, so six blocks bring them
    // all to their end.
    run(6);
    const Lines replies = takeReplies();
    for (const char* synced : {"/synced 1", "/synced 2", "/synced 3"})
        EXPECT_THAT(replies, Contains(synced));
    // Searched again, because running the messages copies them to further places in the arena.
    EXPECT_FALSE(secretIsIn(arena().bytes()));
}

TEST_F(Lifecycle, EgressAnswersWhatIsTooBigAndWakesWhoWaitsForRoom) {
    struct Counter final : ControlWake {
        void wakeControl() override { ++count; }
        int count = 0;
    } wakes;
    boot();
    OscEgress egress;
    egress.setCore(core);
    // Address, tags and blob length take 16 bytes, so the message comes out at exactly the size
    // asked for.
    const auto sized = [](size_t size) { return buildOscMessage("/big", Bytes(Packet(size - 16))); };

    // One word above the limit of 8192. The source gets an error that names the address instead of
    // silence.
    egress.send(3, sized(8196));
    // Both texts are cut so that the error itself fits: the address at 255 characters and the
    // reason at 199.
    egress.sendError(0, anyOscMessage(std::string(300, 'a')), std::string(250, 'b'));
    // Nobody has subscribed yet, so this one is not sent and does not appear below.
    egress.notifyStateChange("running", "unheard");
    egress.setSubscribed(NotifyEngine, true);
    egress.notifyStateChange("running", "boot");
    EXPECT_THAT(takeReplies(),
                ElementsAre("3:/zuzarader/error /big the reply is too big for the engine's egress 1",
                            "/zuzarader/error " + std::string(255, 'a') + " " + std::string(199, 'b') + " 1",
                            "/zuzarader/statechange running boot 1"));

    // A frame is 16 + 8 + 8192 = 8216 bytes. Seven take 57512 of the 65536, and the eighth is
    // dropped and logged.
    for (int i = 0; i < 8; ++i)
        egress.send(0, sized(8192));
    coreSetControlWake(core, &wakes);
    // The answer is no, and it leaves the caller waiting for room: the reader then wakes it once,
    // however many frames it takes out.
    EXPECT_FALSE(coreNrtEgressHasRoom(core, 16384));
    EXPECT_THAT(takeReplies(), SizeIs(7));
    EXPECT_EQ(takeLog().back(), "[egress] ring full: /big (8192 bytes) dropped");
    EXPECT_EQ(wakes.count, 1);
    EXPECT_TRUE(coreNrtEgressHasRoom(core, 16384));
    // The counter lives in this test, while the core goes on until the rig is torn down.
    coreSetControlWake(core, nullptr);
}

TEST_F(Lifecycle, NrtEgressJoinsPartsUpToItsLimit) {
    // The limit can be asked for before there is a core.
    EXPECT_EQ(coreNrtEgressMaxMessage(nullptr), 8192u);
    boot();
    EXPECT_EQ(coreNrtEgressMaxMessage(core), 8192u);
    const auto message = buildOscMessage("/zuzarader/parts", 5, "abc");
    const Bytes whole(message);
    // Cut inside the address and off the word boundaries, with an empty part between, to show that
    // a part need not be a whole element.
    const Bytes split[] = {whole.first(5), whole.subspan(5, 7), {}, whole.subspan(12)};
    EXPECT_TRUE(coreSendNrtParts(core, 7, split));
    EXPECT_THAT(takeReplies(), ElementsAre("7:/zuzarader/parts 5 abc"));

    const auto sized = [](size_t size) { return buildOscMessage("/big", Bytes(Packet(size - 16))); };
    const auto largest = sized(8192);
    const auto tooLarge = sized(8196);
    // The limit is on the sum of the parts: 4000 + 4192 is exactly 8192 and goes out, while 8192 +
    // 4 does not.
    const Bytes halves[] = {Bytes(largest).first(4000), Bytes(largest).subspan(4000)};
    EXPECT_TRUE(coreSendNrtParts(core, 0, halves));
    const uint32_t dropped = metrics().repliesDropped.get();
    const Bytes over[] = {Bytes(tooLarge).first(8192), Bytes(tooLarge).subspan(8192)};
    EXPECT_FALSE(coreSendNrtParts(core, 0, over));
    // Eight parts are too many, though they have just 32 bytes. This counts as a dropped reply.
    const std::vector<Bytes> eight(8, Bytes(whole).first(4));
    EXPECT_FALSE(coreSendNrtParts(core, 0, eight));
    EXPECT_EQ(metrics().repliesDropped.get(), dropped + 2);
    // With no bytes there is no reply to lose, so the call fails but the count stays.
    const Bytes nothing[] = {{}, {}};
    EXPECT_FALSE(coreSendNrtParts(core, 0, nothing));
    EXPECT_FALSE(coreSendNrtParts(core, 0, {}));
    EXPECT_EQ(metrics().repliesDropped.get(), dropped + 2);
    EXPECT_THAT(takeReplies(), ElementsAre("/big <8176>"));
}

TEST_F(Lifecycle, TheArenaLiesWhereItsLayoutSays) {
    // Each word as readers of the arena are told it, in order.
    const uint32_t expected[] = {786432,   131072,   65536,    48000,    8,        32,       16,       131072,
                                 98320,    65536,    1536032,  3072064,  3288272,  1048608,  50333216, 53621488,
                                 53621488, 53621544, 53621552, 54407984, 54539056, 54604592, 54670128, 54686528,
                                 54686528, 54784848, 54784848, 54785872, 54851408, 786416};
    // Reads the struct as a row of 32-bit words, as an outside reader would. A field that is
    // added, removed or moved changes the row and fails the test.
    const auto words = [](const ArenaLayout& layout) {
        return std::span(reinterpret_cast<const uint32_t*>(&layout), sizeof layout / 4);
    };
    // The layout is fixed, so it can be had without a core and is the same with one.
    EXPECT_THAT(words(coreArenaLayout(nullptr)), testing::ElementsAreArray(expected));
    boot();
    const ArenaLayout& layout = coreArenaLayout(core);
    EXPECT_THAT(words(layout), testing::ElementsAreArray(expected));
    const ArenaHeader& header = arena().header;
    // The layout and the header's table tell the same offsets by two ways, and must not drift
    // apart.
    EXPECT_EQ(header.find(RegionKind::inRing)->offset, layout.inRingOffset);
    EXPECT_EQ(header.find(RegionKind::inRing)->parameters[0], layout.largestMessage);
    EXPECT_EQ(header.find(RegionKind::drainLog)->offset, layout.drainLogOffset);
    EXPECT_EQ(header.find(RegionKind::guestNotify)->offset, layout.guestNotifyOffset);
    EXPECT_EQ(header.find(RegionKind::tapStreams)->size, layout.tapStreamsSize);
}

TEST_F(Lifecycle, TheCoresOwnArenaIsMadeOnceAndKeptWhileInstalled) {
    EXPECT_EQ(coreArenaMemory(nullptr), nullptr);
    ZuzaraderArena* const fresh = coreArenaMemory(core);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(coreArenaMemory(core), fresh);
    const MutableBytes bytes = fresh->bytes();
    EXPECT_TRUE(std::ranges::all_of(bytes, [](uint8_t byte) { return byte == 0; }));
    // Marks the memory. After the free, a zero at this place shows that new memory was made, even
    // if it lies at the same address.
    bytes[100] = 0x55;
    coreFreeArenaMemory(core);
    EXPECT_EQ(coreArenaMemory(core)->bytes()[100], 0);

    boot();
    EXPECT_EQ(coreArena(core), coreArenaMemory(core));
    // The running core still uses this memory, so the call must leave it alone and say so in the
    // log.
    coreFreeArenaMemory(core);
    EXPECT_EQ(coreArena(core), coreArenaMemory(core));
    EXPECT_THAT(takeLog(), Contains("[init] the core's own arena is installed, and is not freed"));
}

TEST_F(Lifecycle, TheBlockTagIsTheTimeOfTheLatestBlock) {
    EXPECT_EQ(coreBlockTag(nullptr), 0u);
    boot();
    // A booted core that has run no block has no time to give yet, so the tag is 0.
    EXPECT_EQ(coreBlockTag(core), 0u);
    run();
    EXPECT_EQ(coreBlockTag(core), tagOfFrame(0));
    run();
    // The tag has whole seconds in its upper half. 128 frames at 48000 are 128 * 2^32 / 48000,
    // which adds 11453246 to the lower half.
    EXPECT_EQ(coreBlockTag(core), tagOfFrame(kBlock));
}

TEST_F(Lifecycle, EgressLogsWhatCouldNotBeEncoded) {
    boot();
    OscEgress egress;
    egress.setCore(core);
    // The length of 7 takes in the null after "in", which an OSC string cannot carry.
    egress.send(3, buildOscMessage("/zuzarader/devices/list.reply", std::string_view("in\0put", 7)));
    // The address alone, with its terminator, fills the 16 bytes, so the message is too long and
    // the log can give just the source.
    egress.send(4, OscBuffer<16>("/zuzarader/info", std::string(20, 'x')).finish());
    StateRef(core)->outbox.coreSendReply(5, OscBuffer<64>("no slash").writer());
    EXPECT_THAT(takeReplies(), IsEmpty());
    EXPECT_THAT(takeLog(),
                ElementsAre("[egress] ERROR: /zuzarader/devices/list.reply (Nul) could not be encoded, and was not "
                            "sent to source 3",
                            "[egress] ERROR: a message for source 4 could not be encoded, and was not sent",
                            "[egress] ERROR: no slash (Address) could not be encoded, and was not sent to source 5"));
}

TEST_F(Lifecycle, GuestMemoryIsAlignedAndRefusesASecondFree) {
    boot();
    GuestMemory& memory = StateRef(core)->guest.memory();
    const ArenaArea& bulk = *arena().header.find(AreaKind::guestBulk);
    // The subtraction is unsigned, so an address below the base becomes a huge number and one
    // comparison checks both ends.
    const auto isInBulk = [&](void* block) { return reinterpret_cast<uintptr_t>(block) - bulk.base < bulk.size; };
    // No scope is held here, and memory taken without one comes from the heap and not from the
    // arena.
    void* const fromHeap = memory.hostGuestAlloc(1);
    EXPECT_FALSE(isInBulk(fromHeap));

    const CoreScope scope(core);
    // Freed under a scope, the heap block must still be known for what it is. It adds no line to
    // the log counted below.
    memory.hostGuestFree(fromHeap);
    // The area's full size cannot be had, since blocks need a header, and the caller gets null.
    EXPECT_EQ(memory.hostGuestAlloc(bulk.size), nullptr);
    // Each size moves the next block along, so every distance to a 64-byte boundary is met.
    for (const size_t size : {1, 17, 33, 49, 1, 17, 33, 49}) {
        void* const block = memory.hostGuestAlloc(size);
        EXPECT_TRUE(isInBulk(block));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
        // The second free of each block is refused and logged, which makes eight lines. The block
        // allocated after it is kept, so that the next size starts elsewhere.
        memory.hostGuestFree(block);
        memory.hostGuestFree(block);
        memory.hostGuestAlloc(size);
    }
    EXPECT_THAT(takeLog(), testing::AllOf(SizeIs(8), Each(testing::HasSubstr(" twice (refused; "))));
}

/// The check is switched on before the core reads the environment, which it does as its state is made.
struct PoolCheckSwitchedOn {
    PoolCheckSwitchedOn() { setenv("ZUZARADER_POOL_CHECK", "1", 1); }
    ~PoolCheckSwitchedOn() { unsetenv("ZUZARADER_POOL_CHECK"); }
};

// The order of the bases matters: the switch must be set before CoreRig makes its core, and is
// taken back after the core is gone.
class CheckedPool : public PoolCheckSwitchedOn, public Lifecycle {};

TEST_F(CheckedPool, PassesSoundMemoryAndEndsTheProcessAtTheFirstDamage) {
    // The death test below then runs in a fresh process that starts this test anew, as is needed
    // where other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    boot();
    Def def;
    def.out(0, {def.ar("SinOsc", {440, 0})});
    play(def); // The engine allocates and frees as it brings up a synth, every time checked.
    EXPECT_THAT(takeLog(), testing::Not(Contains(testing::HasSubstr("BROKEN"))));

    GuestMemory& memory = StateRef(core)->guest.memory();
    const CoreScope scope(core);
    auto* const first = static_cast<uint8_t*>(memory.hostGuestAlloc(64));
    auto* const second = static_cast<uint8_t*>(memory.hostGuestAlloc(64));
    // A plain allocation and free pass the check, so the failure below comes from the damage
    // alone.
    memory.hostGuestFree(memory.hostGuestAlloc(64));
    // What a unit does that writes past the end of its memory: the next block's header is gone.
    uint8_t* secondRaw = nullptr;
    // The word just before a block holds where its raw memory begins. The bytes from the end of
    // the first block to there are what an overrun would hit first.
    std::memcpy(&secondRaw, second - sizeof secondRaw, sizeof secondRaw);
    const std::vector<uint8_t> saved(first + 64, secondRaw);
    std::fill(first + 64, secondRaw, uint8_t{0xa5});
    // The damage is found at the next allocation, whichever block that is for. The 64 bytes asked
    // for are reported as 128, with what the pool adds.
    EXPECT_DEATH(memory.hostGuestAlloc(64), "guest memory: BROKEN after alloc\\(0x[0-9a-f]+, 128\\): check 2 at block");
    std::ranges::copy(saved, first + 64); // So that this process can tear the engine down.
}

TEST_F(Lifecycle, ABlockNeverWaitsForAControlCall) {
    boot();
    {
        const CoreScope scope(core);
        // The same thread may enter again while it already holds the core.
        EXPECT_TRUE(CoreScope(core).entered());
        // The block has to come from another thread, as this one would get in again. The temporary
        // thread is joined at the end of the line, while the scope is still held, so the block
        // meets a held core and returns busy at once.
        std::jthread([&] { EXPECT_EQ(run(), BlockResult::busy); });
    }
    EXPECT_EQ(run(), BlockResult::rendered);
    // After a shutdown both calls return an answer of their own. The rig shuts the core down a
    // second time when it is torn down.
    zuzarader_core_shutdown(core);
    EXPECT_EQ(run(), BlockResult::nothing);
    EXPECT_EQ(corePush(core, buildOscMessage("/sync"), 0), PushResult::refused);
}

// Audio, logging and rebuilding each have a thread, while this one sends a message and waits for
// its answer. Every accepted message must get one answer, whether the guest lived to give it or
// not.
TEST_F(Lifecycle, EveryMessageIsAnsweredOnceWhileGuestsComeAndGo) {
    boot();
    const auto rest = [] { std::this_thread::sleep_for(std::chrono::microseconds(50)); };
    // A jthread asks its loop to stop and joins it when it is destroyed, so the threads also end
    // if an ASSERT leaves the test early.
    const std::jthread audio([&](std::stop_token stop) {
        for (; !stop.stop_requested(); rest())
            run();
    });
    const std::jthread logger([&](std::stop_token stop) {
        // Limited to 500 lines, so that the log does not crowd the egress for the whole test.
        for (int line = 0; line < 500 && !stop.stop_requested(); ++line, rest())
            corePrintf(core, "line %d", line);
    });
    const std::jthread control([&](std::stop_token stop) {
        for (; !stop.stop_requested(); std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
            corePrepareRebuild(core);
            coreRebuild(core);
            coreRestartAtRate(core, kRate, 0);
        }
    });

    // Runs for 200 messages at least, and on until the fifth guest, so that a fast machine also
    // sees several rebuilds.
    for (int token = 0; token < 200 || coreGuestGeneration(core) < 5; ++token) {
        // noInstance is allowed, because the core then sends an error as the answer. Only refused
        // would leave nothing to wait for.
        ASSERT_NE(corePush(core, buildOscMessage("/sync", token), 1), PushResult::refused);
        Lines answers;
        // Setup messages come without a source prefix, so the leading 1 picks out the answers to
        // this sender. An extra /synced would turn up in a later round with an old token and fail
        // there.
        for (; answers.empty(); rest())
            std::ranges::copy_if(takeReplies(), back_inserter(answers), [](auto& reply) { return reply[0] == '1'; });
        ASSERT_THAT(answers, ElementsAre(testing::AnyOf("1:/synced " + std::to_string(token),
                                                        StartsWith("1:/zuzarader/error /sync "))));
    }
    // The threads are still running here. With all that traffic no ring may have been found
    // corrupt.
    EXPECT_EQ(metrics().ringFaults.get(), 0u);
}

} // namespace
} // namespace zelkor::test
