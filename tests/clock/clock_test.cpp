/*
 * Checks a clock that turns audio frames into wall time, the timeline that puts beats on it, and
 * the OSC verbs that read and set both. The AudioTime tests feed it blocks with made-up wall
 * readings, so each expected time can be worked out by hand. The command tests change bare
 * timeline records, while the Clock tests go through a whole clock, some of them with Link's own
 * threads running. The verb tests send packets to a clock with a fixed start and compare the
 * replies as text.
 */
#include "clock/clock_verbs.h"
#include "core/shared_memory/clock_position.h"
#include "core/shared_memory/metrics.h"
#include "platform/time.h"
#include "support/osc_text.h"

#include <gmock/gmock.h>

#include <future>

namespace zelkor::test {
namespace {

using testing::ElementsAre;
using Kind = ClockCommand::Kind;

constexpr double kRate = 48000;
constexpr uint32_t kBlock = 48;
// Has to stay equal to kBlock / kRate: 48 / 48000 is 1 ms.
constexpr double kBlockSeconds = 0.001;

/// The stream starts at wall time 100.
struct AudioTime : testing::Test {
    AudioTime() { clock.resetAudioClock(0, kRate, 100, 0); }

    /// Runs blocks with the wall clock `lead` ahead of the stream, and returns how far the last block was ahead of it.
    double run(int blocks, double lead) {
        double ahead = 0;
        for (int i = 0; i < blocks; ++i, frame += kBlock) {
            const double time = clock.advance(frame, kRate, 100 + frame / kRate + lead);
            // The exchange stores the new time and hands back the previous one, so time must rise
            // strictly from block to block, and across calls of run() too.
            EXPECT_GT(time, std::exchange(lastTime, time));
            ahead = time - (100 + frame / kRate);
        }
        return ahead;
    }

    ZuzaraderClock clock;
    // Kept between calls of run(), so that a second call carries the same stream on.
    double frame = 0;
    double lastTime = 0;
};

TEST_F(AudioTime, JumpsForwardsByTheMedianOnceItHasMeasured) {
    // Ten wild readings among the first 64 blocks: they would spoil a mean, but the median of 64
    // stays at 0.003.
    run(10, 0.5);
    // Blocks 11 to 63 still count from the start time alone; the jump comes with the 64th.
    EXPECT_EQ(run(53, 0.003), 0);
    EXPECT_FALSE(clock.isSettled());
    EXPECT_NEAR(run(1, 0.003), 0.003, 1e-9);
    EXPECT_TRUE(clock.isSettled());
    EXPECT_EQ(std::pair(clock.settledOffsetUs(), clock.settleBlocks()), std::pair(3000, 64));
}

TEST_F(AudioTime, GoesBackOnlyByRunningSlow) {
    EXPECT_EQ(run(64, -0.00295), 0);
    // Time may not go back, so each 1 ms block gives up an eighth, 0.125 ms. After 23 blocks that
    // makes 2.875 ms of the 2.95.
    EXPECT_NEAR(run(23, -0.00295), -23 * kBlockSeconds / 8, 1e-9);
    EXPECT_FALSE(clock.isSettled());
    // The 24th block has only 0.075 ms left to lose, less than its eighth, and so lands exactly on
    // the offset. That is why settling takes 64 + 24 = 88 blocks.
    EXPECT_NEAR(run(1, -0.00295), -0.00295, 1e-9);
    EXPECT_TRUE(clock.isSettled());
    EXPECT_EQ(std::pair(clock.settledOffsetUs(), clock.settleBlocks()), std::pair(-2950, 88));
}

TEST_F(AudioTime, ReportsAStepOnceAMinuteAndOnlyCreepsAfterIt) {
    run(64, 0);
    // Once settled, the clock neither jumps nor runs an eighth slow: it follows at 2 µs a block,
    // which is 2 ms after 1000 blocks.
    EXPECT_NEAR(run(1000, 0.5), 1000 * 2e-6, 1e-9);
    // The last block is 498000 µs behind the wall clock; the figure expected here is the one from
    // 100 blocks earlier.
    EXPECT_NEAR(clock.errorUs(), -498200, 100);
    EXPECT_NEAR(clock.takeClockStep(), 0.5, 1e-9);
    // These 58 s bring the time since the step to 59 s, still within the minute, so nothing new is
    // reported.
    run(58000, 0.5);
    EXPECT_EQ(clock.takeClockStep(), 0);
    run(1100, 0.5);
    // By now 60100 blocks have crept 0.1202 s towards the wall clock, which leaves 0.3798 of the
    // 0.5 s.
    EXPECT_NEAR(clock.takeClockStep(), 0.38, 1e-3);
}

TEST_F(AudioTime, CountsOnFromAWallReadingThatBlocksShare) {
    for (int block = 0; block < 200; ++block) {
        // The integer division gives eight blocks in a row the same reading: blocks 8 to 15 all
        // see 100.008. The time must still move on by 1 ms a block.
        const double callbackTime = 100 + block / 8 * 8 * kBlockSeconds;
        EXPECT_NEAR(clock.advance(block * kBlock, kRate, callbackTime), 100 + block * kBlockSeconds, 1e-9);
    }
}

TEST_F(AudioTime, ResetNeverTurnsTimeBack) {
    // In milliseconds, and added to every time that the clock gives out: 250 makes 0.25 s.
    std::atomic<int32_t> offset = 250;
    clock.setOffsetSource(&offset);
    EXPECT_NEAR(clock.wallNow() - platform::wallSeconds(), 0.25, 0.2);
    // The 101st block starts at frame 4800, so the stream stands at 100.1 before the offset. The
    // first reset below relies on that.
    EXPECT_NEAR(run(101, 0), 0.25, 1e-9);

    // A reset starts from the latest of the wall time, the floor and the time already reached. In
    // turn those are the 100.1 of the blocks, the floor of 200 and the wall time of 300. The order
    // matters, since each row starts from the one before.
    const struct { double wall, floor, start; } resets[] = {{50, 0, 100.1}, {50, 200, 200}, {300, 200, 300}};
    for (const auto& [wall, floor, start] : resets) {
        clock.resetAudioClock(480, kRate, wall, floor);
        EXPECT_NEAR(clock.now(), start + 0.25, 1e-9);
        EXPECT_FALSE(clock.isSettled());
    }
    // One reset by the fixture's constructor and three by the loop.
    EXPECT_EQ(clock.generation(), 4);
    clock.resetSettle();
    EXPECT_FALSE(clock.isRunning() || clock.isSettled());
}

TEST_F(AudioTime, CountsFramesAloneFromAFixedStart) {
    // The fixture has started the clock already; this stops it, so that now() can be seen to give
    // the fixed start before any block has run.
    clock.resetSettle();
    clock.setStartTime(true, 500);
    EXPECT_EQ(clock.now(), 500);
    EXPECT_EQ(clock.snapshot(0).time0, 500);
    clock.resetAudioClock(0, kRate, 100, 0);
    // With a fixed start the wall readings, 100 and 9999, have no say: 24000 frames are half a
    // second after 500. Nothing has to be measured, so the clock counts as settled at once.
    EXPECT_EQ(clock.advance(24000, kRate, 9999), 500.5);
    EXPECT_TRUE(clock.isSettled());

    // At the old rate 48000 frames are one second, so the stream stands at 501. The reset to 44100
    // Hz must go on from there, and 44100 frames later it is 502.
    clock.setFramePosition(48000);
    clock.resetAudioClock(0, 44100, 100, 0);
    EXPECT_EQ(clock.advance(44100, 44100, 0), 502);
}

TEST_F(AudioTime, PublishesItsPosition) {
    ClockPositionRecord record{};
    clock.setPositionRecord(&record);
    // A rate of 0.5 is no usable one: the frame position is taken, but the record stays as it was,
    // so no time can be read from it.
    clock.publishPosition(7, 0.5, 100, 480);
    EXPECT_EQ(clock.framePosition(), 7u);
    EXPECT_EQ(clock.timeAtFrameOffset(0), 0);

    clock.publishPosition(960, kRate, 100, 480);
    // The sequence goes up by one before a write and by one after it. A value of 2 therefore also
    // shows that the call with the bad rate wrote nothing.
    EXPECT_TRUE(record.sequence == 2 && record.sampleRate == 48000 && record.framePosition == 960 &&
                record.frames == 480);
    // Frame 240 of the block lies 240 / 48000 = 0.005 s after its start at 100.
    EXPECT_DOUBLE_EQ(clock.timeAtFrameOffset(240), 100.005);
    // An odd sequence stands for a write that has begun and not ended. The reader then gives 0
    // instead of a time made from half-written fields.
    ++record.sequence;
    EXPECT_EQ(clock.timeAtFrameOffset(240), 0) << "a writer is at work";
}

TEST(ClockCommands, ChangeTheRecordOnlyWhenTheyAreValidAndNew) {
    // At time 110.1 this is at beat 20.2.
    constexpr TimelineRecord playing{.origin = 100, .playing = 1};
    // A row that leaves out the last two values expects beat and tempo to stay as they were. In a
    // bar of 4, a beat goes to the nearest place with that phase: from 20.2, 3.5 means 19.5 rather
    // than 23.5, and 9 counts as 1 and means 21. A tempo of 0.5 is raised to 1, but 0 is refused.
    // Beat 20.20001 is only 5 µs away, about a quarter of a frame, and so is no move.
    const struct {
        ClockCommand command;
        ClockChange change;
        double beatAfter = 20.2;
        double tempoAfter = 120;
    } cases[] = {
        {{Kind::tempo, 60}, kTempoChanged, 20.2, 60},
        {{Kind::tempo, 0.5}, kTempoChanged, 20.2, 1},
        {{Kind::tempo, 120}, kNoChange},
        {{Kind::tempo, 0}, kNoChange},
        {{Kind::tempo, NAN}, kNoChange},
        {{Kind::tempo, INFINITY}, kNoChange},
        {{.kind = Kind::meter, .numerator = 6, .denominator = 8}, kMeterChanged},
        {{.kind = Kind::meter, .numerator = 4, .denominator = 4}, kNoChange},
        {{.kind = Kind::meter, .numerator = 65536}, kNoChange},
        {{.kind = Kind::transport, .playing = false}, kTransportChanged},
        {{.kind = Kind::transport, .playing = true}, kNoChange},
        {{Kind::beat, 3.5, BeatMode::inBar}, kBeatMoved, 19.5},
        {{Kind::beat, 9, BeatMode::inBar}, kBeatMoved, 21},
        {{Kind::beat, 3.5, BeatMode::exact}, kBeatMoved, 3.5},
        {{Kind::beat, 20.20001, BeatMode::exact}, kNoChange},
        {{Kind::beat, NAN, BeatMode::exact}, kNoChange},
        {{Kind::beat, 1, BeatMode{2}}, kNoChange},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(&test - cases);
        TimelineRecord record = playing;
        EXPECT_EQ(applyCommandToTimeline(record, test.command, 110.1, kRate), test.change);
        // A new tempo keeps the beat of the moment, so the origin has to move: at 60 bpm, beat
        // 20.2 at 110.1 puts beat 0 at 89.9.
        EXPECT_NEAR(record.beatAt(110.1), test.beatAfter, 1e-9);
        EXPECT_EQ(record.tempo, test.tempoAfter);
        // Tempo and origin have to be read as a pair, so a change to them counts up once before
        // and once after. Meter and transport leave the counter alone.
        EXPECT_EQ(record.changeCounter, (test.change & (kTempoChanged | kBeatMoved)) != 0 ? 2u : 0u);
        EXPECT_EQ(record.transportTime, test.change == kTransportChanged ? 110.1 : 0);
        // The numerator is in the upper 16 bits and the denominator in the lower, which is why
        // 65536 is refused above.
        EXPECT_EQ(record.meter, test.change == kMeterChanged ? 0x60008u : 0x40004u);
    }

    TimelineRecord stopped{.origin = 100}, unanchored{.playing = 1};
    // A stopped timeline takes no beat. A playing one with its origin still at 0 has no beat to
    // stay near, so it takes the phase itself: 5 in a bar of 4 is beat 1, half a second at 120
    // bpm, and the origin becomes 109.5.
    EXPECT_EQ(alignTimelineBeat(stopped, 1, BeatMode::exact, 110, kRate), kNoChange);
    EXPECT_EQ(alignTimelineBeat(unanchored, 5, BeatMode::inBar, 110, kRate), kBeatMoved);
    EXPECT_EQ(unanchored.origin, 109.5);
}

TEST(ClockCommands, OfTheAudioThreadWaitForNoWriterAndNeverWriteBesideOne) {
    // A writer that may wait has begun a change of tempo and origin, written its tempo, and stopped there, as a thread
    // does that is preempted. This is what `setGrid` does, step by step.
    TimelineRecord record{.origin = 100, .playing = 1};
    // The odd counter marks the record as being written until the second count below.
    std::atomic_ref(record.changeCounter).fetch_add(1);
    std::atomic_ref(record.tempo).store(140.0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(applyCommandToTimeline(record, {Kind::tempo, 90}, 110.1, kRate), kTimelineBusy);
    EXPECT_EQ(applyCommandToTimeline(record, {Kind::beat, 3.5, BeatMode::exact}, 110.1, kRate), kTimelineBusy);
    // Bounds both calls together: they have to give up, not wait for the counter to become even.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
    // The writer goes on, and what it wrote is what a reader finds.
    std::atomic_ref(record.origin).store(95.0);
    std::atomic_ref(record.changeCounter).fetch_add(1);
    EXPECT_EQ(std::pair(record.load().tempo, record.load().origin), std::pair(140.0, 95.0));

    // Tried again, the commands keep the beat of the writer's grid.
    EXPECT_EQ(applyCommandToTimeline(record, {Kind::tempo, 90}, 110.1, kRate), kTempoChanged);
    EXPECT_NEAR(record.beatAt(110.1), (110.1 - 95) * 140 / 60, 1e-9);
    EXPECT_EQ(applyCommandToTimeline(record, {Kind::beat, 3.5, BeatMode::exact}, 110.1, kRate), kBeatMoved);
    EXPECT_NEAR(record.beatAt(110.1), 3.5, 1e-9);
    // Two counts each for the writer, the tempo and the beat. The refused commands added none, or
    // the counter would have lost its parity.
    EXPECT_EQ(std::pair(record.tempo, record.changeCounter), std::pair(90.0, 6u));
}

TEST(Clock, CarriesItsTimelineIntoARecordAndBack) {
    ZuzaraderClock clock;
    clock.setTempo(90, 0);
    clock.setMeter(7, 8);
    EXPECT_EQ(clock.snapshot(0).time0, 0);

    TimelineRecord shared;
    const double before = platform::wallSeconds();
    // The clock had no origin, as the 0 above shows, so it gets one on moving into the record,
    // along with its tempo and meter.
    clock.useTimeline(&shared);
    EXPECT_TRUE(shared.tempo == 90 && shared.meter == 0x70008 && shared.origin >= before);

    PerformanceMetrics metrics;
    // At 90 bpm, 0.67 s before the origin is beat -1.005. The beat count cannot go below 0, while
    // the phase wraps to 2.995 and is cut, not rounded, to 299 hundredths.
    clock.publishStatus(metrics, shared.origin - 0.67, 4);
    EXPECT_EQ(metrics.clockTempoMilli.get(), 90000u);
    EXPECT_EQ(metrics.clockBeatCenti.get(), 0u);
    EXPECT_EQ(metrics.clockPhaseCenti.get(), 299u);

    clock.useOwnTimeline();
    clock.setTempo(100, 0);
    // The clock has let go of the record, so the new tempo does not reach it, but the meter of 7
    // came along.
    EXPECT_EQ(shared.tempo, 90);
    EXPECT_EQ(clock.snapshot(0).numerator, 7);
}

TEST(Clock, HandsCommandsOfTheAudioThreadToLink) {
    // Declared before the clock so that it is destroyed after it, since the callback refers to it.
    // It can be set only once: a second echo would throw.
    std::promise<double> echoed;
    ZuzaraderClock clock;
    clock.setTempoChangedCallback([&](double bpm) { echoed.set_value(bpm); });
    clock.setNumPeersChangedCallback({});
    clock.setStartStopChangedCallback({});
    const double now = platform::wallSeconds();
    // Link's tempo starts at 20 bpm. Both 5 and 10 become 20, so the second command changes
    // nothing.
    EXPECT_EQ(clock.applyCommand({Kind::tempo, 5}, now, kRate), kTempoChanged);
    EXPECT_EQ(clock.applyCommand({Kind::tempo, 10}, now, kRate), kNoChange) << "both are below Link's range";
    EXPECT_EQ(echoed.get_future().get(), 20);
    EXPECT_EQ(clock.applyCommand({.kind = Kind::transport, .playing = true}, now, kRate), kTransportChanged);

    PerformanceMetrics metrics;
    // Link takes the audio thread's changes over on a thread of its own, and may show the older state meanwhile.
    const auto deadline = platform::deadlineAfter(std::chrono::seconds(30));
    // The deadline only keeps a failure from hanging the test; the checks below then report it.
    do
        clock.beatInfo(metrics, 4);
    while (metrics.linkPlaying.get() == 0 && platform::MonotonicClock::now() < *deadline);
    EXPECT_EQ(metrics.linkTempoMilli.get(), 20000u);
    EXPECT_EQ(metrics.linkPlaying.get(), 1u);
}

TEST(Clock, EchoOfAnEarlierChangeDoesNotUndoALaterOne) {
    ZuzaraderClock clock;
    clock.setTempoChangedCallback({});
    clock.setNumPeersChangedCallback({});
    clock.setStartStopChangedCallback({});
    clock.linkSession().setStartStopSync(true);
    for (int i = 0; i < 2000; ++i) {
        clock.setTempo(60 + i % 100, 0);
        // Each round sets the transport to the opposite first, so there is an outdated echo that
        // could overwrite the final state.
        clock.setPlaying(i % 2 == 0, 1);
        clock.setPlaying(i % 2, 1);
        // Looks repeatedly, to give echoes from Link's threads time to arrive between one change
        // and the next.
        for (int look = 0; look < 20; ++look) {
            ASSERT_EQ(clock.tempo(), 60 + i % 100);
            ASSERT_EQ(clock.snapshot(0).playing, i % 2);
        }
    }
}

/// The Link timeline is at 120 bpm, with beat 0 at 100 seconds.
struct ClockVerbs : testing::Test {
    ClockVerbs() { clock.setStartTime(true, 100); }

    /// The replies without their prefix, or "declined".
    template <class... Arguments>
    std::string ask(const std::string& verb, const Arguments&... arguments) {
        std::string answer;
        const Packet packet = buildOscMessage("/zuzarader/clock/" + verb, arguments...);
        const ClockRequest request(packet, [&](Bytes reply) { answer += oscText(reply).substr(kClockPrefix.size()); });
        // An empty string means that the verb was handled without a reply, which is different from
        // "declined".
        return handleClockVerb(clock, request, hooks) ? answer : "declined";
    }

    ZuzaraderClock clock;
    const ClockVerbHooks* hooks = nullptr;
};

TEST_F(ClockVerbs, AnswerUnderTheTimelinesNameAndWithTheTag) {
    // 2.75 s after beat 0, so beat 5.5 at 120 bpm. That is phase 1.5 in a bar of 4 and 2.5 in a
    // bar of 3.
    constexpr int64_t kTime = 102'750'000;
    EXPECT_EQ(ask("tempo/get"), "tempo.reply 120.0d");
    EXPECT_EQ(ask("link/tempo/get", 7), "link/tempo.reply 120.0d 7");
    // Only an integer in the last place is a tag, so the 7 is not sent back here.
    EXPECT_EQ(ask("tempo/get", 7, "not last"), "tempo.reply 120.0d");
    EXPECT_EQ(ask("transport/get"), "transport.reply 0 1");
    EXPECT_EQ(ask("transport/time/get"), "transport/time.reply 100000000h");
    EXPECT_EQ(ask("rpc/beat_at_time", kTime, 4.0f, 9), "rpc/beat_at_time.reply 5.5d 9");
    EXPECT_EQ(ask("rpc/phase_at_time", kTime, 4.0f), "rpc/phase_at_time.reply 1.5d");
    EXPECT_EQ(ask("rpc/beat_phase_at_time", kTime, 3.0f), "rpc/beat_phase_at_time.reply 5.5d 2.5d");
    EXPECT_EQ(ask("rpc/time_at_beat", 5.5f, 4.0f), "rpc/time_at_beat.reply 102750000h");
    // As a 64-bit integer the beat is in millionths, while a float gives it in whole beats.
    EXPECT_EQ(ask("rpc/time_at_beat", int64_t{5'500'000}, 4.0f), "rpc/time_at_beat.reply 102750000h");
    EXPECT_EQ(ask("rpc/beat_at_time", kTime), "");
    EXPECT_EQ(ask("link/enabled/get", 1), "enabled.reply 0 1");
    EXPECT_EQ(ask("foo/tempo/get"), "declined");
    // The timeline's name is 5 + 59 = 64 characters here, which is too long.
    EXPECT_EQ(ask("midi:" + std::string(59, 'x') + "/tempo/get"), "declined");
}

TEST_F(ClockVerbs, SetTheLinkTimelineWithinItsLimits) {
    ask("tempo/set", 60.0f, int64_t{110'000'000});
    // At 110 s the timeline is at beat 20. At 60 bpm those beats take 20 s, so beat 0 moves from
    // 100 to 90.
    EXPECT_EQ(clock.snapshot(0).time0, 90);
    // Finite values are held to 20 to 999. NaN and infinity are ignored, so their rows expect the
    // result of the row before.
    for (const auto& [asked, got] : {std::pair{10.0f, 20}, {5, 20}, {NAN, 20}, {1e9, 999}, {-INFINITY, 999}}) {
        ask("tempo/set", asked);
        EXPECT_EQ(clock.tempo(), got);
    }
    ask("tempo/set", 50.0f, INT64_MAX);
    // An integer is not taken for a tempo, so the 50 from the line above stays.
    ask("tempo/set", 100);
    EXPECT_EQ(clock.tempo(), 50);

    EXPECT_EQ(ask("meter", 6, 8) + ask("meter", 6, 7) + ask("meter", 65536, 4), "");
    // A single integer is a tag and not a meter, so this asks. The answer is 6/8 because 6/7 and
    // 65536/4 were refused.
    EXPECT_EQ(ask("meter", 7), "meter.reply 6 8 7");
    ask("transport/set", 5);
    EXPECT_EQ(ask("transport/get"), "transport.reply 1 1");
    ask("start_stop_sync/set", 1);
    EXPECT_EQ(ask("start_stop_sync/get"), "start_stop_sync.reply 1");
    EXPECT_EQ(clock.timeline().load().flags, 2u);
}

TEST_F(ClockVerbs, MakeAMidiTimelineOnlyToSetIt) {
    std::atomic<int> announced = 0;
    clock.stopLinkWatcher();
    clock.setTimelinesChangedCallback([&] { ++announced; });
    EXPECT_EQ(ask("midi:a/tempo/get"), "midi:a/tempo.reply 60.0d");
    EXPECT_EQ(ask("midi/transport/get"), "midi/transport.reply 0 0");
    // Plain "midi" has no source to go to yet, and NaN is no tempo for "midi:a". Neither may
    // create a timeline, as the list below shows.
    ask("midi/tempo/set", 90.0f);
    ask("midi:a/tempo/set", NAN);
    EXPECT_EQ(ask("timelines/get"), "timelines.reply link link 120.0 1 0 0");
    EXPECT_EQ(announced, 0);

    ask("midi:a/tempo/set", 5.0f);
    // Now that a source exists, plain "midi" reaches it: the transport and meter set here are read
    // back from "midi:a" below. Its tempo of 5 also shows that Link's lower limit of 20 does not
    // hold for it.
    ask("midi/transport/set", 1);
    ask("midi/meter", 3, 4);
    EXPECT_EQ(announced, 2) << "the new source, and its tempo";
    EXPECT_EQ(ask("timelines/get", 4), "timelines.reply link link 120.0 1 0 0 midi:a a 5.0 1 0 1 4");
    EXPECT_EQ(ask("midi:a/transport/get") + ask("midi:a/meter"), "midi:a/transport.reply 1 1midi:a/meter.reply 3 4");
    EXPECT_EQ(ask("transport/get"), "transport.reply 0 1");

    // With a name this long in the list no reply is sent at all, rather than one cut short.
    clock.midiSourceIndex("b", std::string(2048, 'b'));
    EXPECT_EQ(ask("timelines/get"), "");
}

TEST_F(ClockVerbs, GoToTheHooksWhenThereAreAny) {
    std::vector<double> told;
    const ClockVerbHooks mine{[&](double bpm, double time) {
                                  told.insert(told.end(), {bpm, time});
                              },
                              [&](bool playing) { told.push_back(playing); },
                              [&](int32_t beats, int32_t unit) { told.push_back(beats * 100 + unit); }};
    hooks = &mine;
    ask("tempo/set", 90.0f, int64_t{2'000'000});
    ask("transport/set", 1);
    ask("meter", 3, 8);
    EXPECT_THAT(told, ElementsAre(90, 2, 1, 308));
    // The hooks were told instead of the clock, so its tempo is untouched. The time reached them
    // in seconds, 2 for 2000000 µs, and the meter is packed above as 3 * 100 + 8.
    EXPECT_EQ(clock.tempo(), 120);
    EXPECT_EQ(ask("capabilities/get"), "declined");
}

} // namespace
} // namespace zelkor::test
