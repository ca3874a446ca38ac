#include "zuzarader/clock/midi_clock.h"
#include "zuzarader/clock/timeline_record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

namespace zuzarader {
namespace {

TEST(Timeline, MapsTimeToBeatsPhasesAndBars) {
    TimelineSnapshot line{.bpm = 120, .beat0 = 8, .time0 = 100};
    EXPECT_EQ(zuzarader_clock_beat_at(line, 101.5), 11);
    EXPECT_EQ(zuzarader_clock_time_at(line, 10), 101);
    EXPECT_EQ(zuzarader_clock_phase_at(line, 101.5, 4), 3);
    EXPECT_EQ(zuzarader_clock_phase_at(line, 95.5, 4), 3) << "beat -1";
    EXPECT_EQ(zuzarader_clock_bar_at(line, 95.75), -1);
    for (const double quantum : {0.0, -4.0, std::nan("")})
        EXPECT_EQ(zuzarader_clock_phase_at(line, 101.5, quantum), 0);

    line.numerator = 6;
    line.denominator = 8;
    EXPECT_EQ(zuzarader_clock_bar_at(line, 99.5), 2) << "beat 7";
    EXPECT_EQ(zuzarader_clock_bar_phase_at(line, 99.5), 1);
}

TEST(TimelineRecord, NeverPairsANewTempoWithAnOldOrigin) {
    // Every change keeps tempo + origin at 1000, so a torn copy shows as another sum.
    constexpr int kChanges = 20000;
    TimelineRecord record;
    record.setGrid(1, 999);
    std::atomic<int> writing = 2;
    const auto write = [&](double first) {
        for (int i = 0; i < kChanges; ++i)
            record.setGrid(first + i % 500, 1000 - (first + i % 500));
        --writing;
    };
    std::jthread one(write, 1.0), other(write, 600.0);
    int torn = 0, reads = 0;
    for (; writing > 0; ++reads) {
        const TimelineRecord copy = record.loadWaiting();
        torn += copy.tempo + copy.origin != 1000;
    }
    one.join();
    other.join();
    EXPECT_EQ(torn, 0) << "of " << reads;
    EXPECT_EQ(record.loadWaiting().changeCounter, 2u * (2 * kChanges + 1)) << "two steps a change, even at rest";
}

TEST(Timeline, KnowsNamesAndMeters) {
    for (const char* name : {"link", "midi", "midi:a", "midi:\xc3\xa9\xf0\x9f\x8e\xb9"})
        EXPECT_TRUE(zuzarader_clock_is_source_name(name)) << name;
    for (const char* name :
         {"", "midi:", "Link", "mid", "links", "midi:\xff", "midi:\xc3", "midi:\xc0\x80", "midi:\xed\xa0\x80"})
        EXPECT_FALSE(zuzarader_clock_is_source_name(name)) << name;

    for (const auto& [beats, unit] : {std::pair{4, 4}, {7, 8}, {1, 1}, {65535, 32}})
        EXPECT_TRUE(zuzarader_clock_is_meter(beats, unit)) << beats << "/" << unit;
    for (const auto& [beats, unit] : {std::pair{4, 0}, {4, 3}, {4, 64}, {0, 4}, {-1, 4}, {65536, 4}, {4, INT32_MIN}})
        EXPECT_FALSE(zuzarader_clock_is_meter(beats, unit)) << beats << "/" << unit;
}

TEST(Timeline, TickWindowCarriesOnUnlessTheGridHasJumped) {
    const struct {
        std::optional<int64_t> next;
        double from, lookahead;
        int64_t first;
        uint32_t count;
    } cases[] = {
        {{}, 0, 0.1, 48, 5},
        {{}, 1.05, 0.1, 51, 2},
        {36, 0, 0.1, 36, 17},
        {23, 0, 0.1, 48, 5},
        {77, 0, 0.1, 48, 5},
        {60, 0, 0.1, 60, 0},
        {{}, 0, -1, 48, 0},
        {{}, 0, 10, 48, 32},
        {{}, 1e300, 0.1, INT64_MAX, 0},
        {{}, 1e300, -1e300, INT64_MAX, 0}, // both ends saturated, at opposite extremes
    };
    for (const auto& [next, from, lookahead, first, count] : cases) {
        const TickWindow window = zuzarader_clock_tick_window({.bpm = 120}, next, from, 1, lookahead, 32);
        EXPECT_EQ(std::pair(window.first, window.count), std::pair(first, count)) << "next " << next.value_or(-1);
    }
}

constexpr double kAt120 = 1.0 / 48;

/// One source, whose device clock began long after the wall clock.
struct MidiClock : testing::Test {
    bool tickAfter(double interval) {
        now += interval;
        return tracker.tick(index, static_cast<uint64_t>(std::llround((now - 900) * 1e6)), now);
    }

    void ticks(int count, double interval) {
        for (int i = 0; i < count; ++i)
            tickAfter(interval);
    }

    TimelineSnapshot line() const { return tracker.snapshot(index).value(); }
    double tempo() const { return line().bpm; }
    double beat() const { return zuzarader_clock_beat_at(line(), now); }

    double now = 1000;
    MidiTempoTracker tracker{3};
    int32_t index = tracker.addSource("drums", "Drum Machine", now).index;
};

TEST_F(MidiClock, ReportsATempoOnlyWhenItMoves) {
    EXPECT_TRUE(tickAfter(kAt120));
    EXPECT_DOUBLE_EQ(tempo(), 60);
    EXPECT_TRUE(tickAfter(kAt120));
    EXPECT_NEAR(tempo(), 120, 0.01);
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(tickAfter(kAt120));
}

TEST_F(MidiClock, JitterGivesASteadyTempo) {
    std::mt19937 random(1);
    std::uniform_real_distribution<double> jitter(-0.001, 0.001);
    int reports = 0;
    for (int i = 0; i < 5000; ++i) {
        now += kAt120;
        const bool reported = tracker.tick(index, static_cast<uint64_t>((now + jitter(random)) * 1e6), now);
        if (i > 48) {
            ASSERT_NEAR(tempo(), 120, 0.5);
            reports += reported;
        }
    }
    EXPECT_LE(reports, 1);
    EXPECT_NEAR(beat(), 4999.0 / 24, 0.005);
}

TEST_F(MidiClock, StrayIntervalsAreCountedButNotMeasured) {
    ticks(13, kAt120);
    const double strays[] = {0.003, 0.3, kAt120 * 1.3, kAt120 * 0.7, kAt120 * 1.3, kAt120 * 1.3, kAt120, kAt120 * 1.3};
    for (const double interval : strays) {
        tickAfter(interval);
        EXPECT_NEAR(tempo(), 120, 0.01) << interval;
    }
    EXPECT_NEAR(beat(), 20.0 / 24, 1e-4);
}

TEST_F(MidiClock, ThreeOutliersOnOneSideAreANewTempo) {
    for (const double bpm : {120.0, 90.0, 350.0}) {
        const double before = tempo();
        ticks(2, 2.5 / bpm);
        if (bpm != 120) {
            EXPECT_EQ(tempo(), before);
        }
        tickAfter(2.5 / bpm);
        EXPECT_NEAR(tempo(), bpm, 0.1);
        ticks(20, 2.5 / bpm);
    }
}

TEST_F(MidiClock, TransportPutsItsBeatOnTheNextTick) {
    ticks(30, kAt120);
    EXPECT_FALSE(line().valid);

    tracker.transport(index, MidiTransport::songPosition, 16, now);
    tickAfter(0.1);
    EXPECT_NEAR(beat(), 16, 1e-4);
    EXPECT_TRUE(line().valid && !line().playing && line().transportTime == 0);

    tracker.transport(index, MidiTransport::start, 99, now);
    EXPECT_TRUE(line().playing && line().transportTime == now);
    ticks(25, kAt120);
    EXPECT_NEAR(beat(), 1, 1e-4);

    tracker.transport(index, MidiTransport::stop, 0, now);
    ticks(24, kAt120);
    EXPECT_FALSE(line().playing);
    tracker.transport(index, MidiTransport::resume, 0, now);
    EXPECT_TRUE(line().playing);
    EXPECT_NEAR(beat(), 2, 1e-4);
}

TEST_F(MidiClock, ForcedTempoKeepsTheBeat) {
    ticks(25, kAt120);
    now += 0.25;
    EXPECT_TRUE(tracker.setTempo(index, 90, now));
    for (const double bad : {std::nan(""), HUGE_VAL})
        EXPECT_FALSE(tracker.setTempo(index, bad, now));
    EXPECT_DOUBLE_EQ(tempo(), 90);
    EXPECT_NEAR(beat(), 1.5, 1e-3);
    tracker.setTempo(index, -3, now);
    EXPECT_DOUBLE_EQ(tempo(), 1);

    EXPECT_TRUE(tracker.setMeter(index, 7, 8));
    EXPECT_FALSE(tracker.setMeter(index, 4, 3) || tracker.setMeter(2, 3, 4));
    EXPECT_EQ(line().beatsPerBar(), 3.5);
}

TEST_F(MidiClock, SilentSourceGoesStaleAndComesBackOnItsOldGrid) {
    ticks(25, kAt120);
    EXPECT_FALSE(tracker.expire(now + 1.4));
    now += 2;
    const int32_t other = tracker.addSource("keys", "", now).index;
    EXPECT_EQ(tracker.find("midi"), index);
    EXPECT_TRUE(tracker.expire(now));
    EXPECT_FALSE(tracker.expire(now));
    EXPECT_EQ(tracker.find("midi"), other);

    const std::vector<TimelineInfo> list = tracker.listSources();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0].name == "midi:drums" && list[0].source == "Drum Machine" && list[0].stale &&
                !list[0].isDefault);
    EXPECT_TRUE(list[1].name == "midi:keys" && list[1].source == "keys" && !list[1].stale && list[1].isDefault);

    EXPECT_TRUE(tracker.addSource("drums", "", now).changed);
    EXPECT_FALSE(tracker.addSource("drums", "", now).changed);
    EXPECT_EQ(tracker.find("midi"), index);
    EXPECT_NEAR(beat(), 5, 1e-3);
}

TEST_F(MidiClock, NewPortReplacesOnlyTheSourceStaleForLongest) {
    EXPECT_EQ(tracker.find("midi:b"), kNoTimeline);
    EXPECT_EQ(tracker.resolve("midi:", now).index, kNoTimeline);
    EXPECT_EQ(tracker.resolve("other", now).index, kNoTimeline);
    EXPECT_EQ(tracker.resolve("midi:b", now - 1).index, 2);
    EXPECT_EQ(tracker.resolve("midi:c", now + 5).index, 3);
    EXPECT_EQ(tracker.addSource("d", "", now).index, kNoTimeline);

    tracker.expire(now + 1);
    tracker.expire(now + 2);
    EXPECT_EQ(tracker.addSource("d", "", now + 2).index, 2);
    EXPECT_EQ(tracker.find("midi:b"), kNoTimeline);
    EXPECT_TRUE(tickAfter(3)) << "a tick ends staleness too";
    EXPECT_EQ(tracker.addSource("e", "", now).index, kNoTimeline);
    for (const int32_t none : {-1, 0, 4})
        EXPECT_FALSE(tracker.tick(none, 0, now) || tracker.snapshot(none));
}

TEST(MidiClockHandle, WithoutATrackerEveryCallIsNeutral) {
    bool changed = true;
    EXPECT_EQ(zuzarader_clock_midi_add_source(nullptr, "drums", "", 0, &changed), kNoTimeline);
    EXPECT_FALSE(changed);
    EXPECT_EQ(zuzarader_clock_midi_find(nullptr, "link"), kNoTimeline);
    EXPECT_EQ(zuzarader_clock_midi_resolve(nullptr, "midi:drums", 0, nullptr), kNoTimeline);
    EXPECT_FALSE(zuzarader_clock_midi_tick(nullptr, 1, 0, 0) || zuzarader_clock_midi_set_tempo(nullptr, 1, 90, 0) ||
                 zuzarader_clock_midi_set_meter(nullptr, 1, 3, 4) ||
                 zuzarader_clock_midi_transport(nullptr, 1, 0, 0, 0) || zuzarader_clock_midi_expire(nullptr, 0));
    TimelineSnapshot untouched{.bpm = 33};
    EXPECT_FALSE(zuzarader_clock_midi_snapshot(nullptr, 1, &untouched));
    zuzarader_clock_midi_list_sources(nullptr, nullptr, [](void*, const MidiSourceEntry&) { FAIL(); });
    zuzarader_clock_midi_free(nullptr);
    EXPECT_EQ(untouched.bpm, 33);
}

TEST(MidiClockHandle, ListsThePresentSourcesUnderTheirTimelineNames) {
    const OwnedMidiTracker tracker = zuzarader_clock_midi_new(3);
    bool changed = false;
    EXPECT_EQ(zuzarader_clock_midi_add_source(tracker.get(), "drums", "Drum Machine", 1000, &changed), 1);
    EXPECT_TRUE(changed);
    EXPECT_EQ(zuzarader_clock_midi_resolve(tracker.get(), "midi:keys", 1000, &changed), 2);
    EXPECT_TRUE(changed);
    EXPECT_EQ(zuzarader_clock_midi_resolve(tracker.get(), "midi:keys", 1000, &changed), 2);
    EXPECT_FALSE(changed);
    EXPECT_FALSE(zuzarader_clock_midi_transport(tracker.get(), 1, 4, 0, 1000)) << "there is no fifth kind";
    EXPECT_TRUE(zuzarader_clock_midi_expire(tracker.get(), 1002));
    EXPECT_EQ(zuzarader_clock_midi_add_source(tracker.get(), "keys", "", 1002, &changed), 2);
    EXPECT_TRUE(changed) << "revived";

    TimelineSnapshot untouched{.bpm = 33};
    EXPECT_FALSE(zuzarader_clock_midi_snapshot(tracker.get(), 3, &untouched));
    EXPECT_EQ(untouched.bpm, 33);

    struct Seen {
        int32_t index;
        std::string name, label;
        bool active, stale, isDefault;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    zuzarader_clock_midi_list_sources(tracker.get(), &seen, [](void* context, const MidiSourceEntry& entry) {
        static_cast<std::vector<Seen>*>(context)->push_back({entry.index, std::string(entry.name),
                                                             std::string(entry.label), entry.active, entry.stale,
                                                             entry.isDefault});
    });
    const std::vector<Seen> expected{{1, "midi:drums", "Drum Machine", false, true, false},
                                     {2, "midi:keys", "keys", true, false, true}};
    EXPECT_EQ(seen, expected);
}

} // namespace
} // namespace zuzarader
