// The control drain's thread and the device lane, without an engine.
#include "orchestration/device_lane.h"
#include "orchestration/ring_reader.h"

#include <gmock/gmock.h>

#include <latch>
#include <semaphore>

namespace zelkor {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

// Long enough that only a real hang reaches it; a wait that succeeds returns at once, so the
// length costs nothing in a passing run.
constexpr auto kPatience = 60s;

platform::WakeEvent makeEvent() { return std::move(*platform::WakeEvent::create()); }

/// The drain sleeps on a word, or on events once another process may wake it: every rule holds for both.
class Drain : public testing::TestWithParam<bool> {
protected:
    Drain() {
        if (GetParam())
            reader.alsoWakeOn(foreignEvent);
    }

    // Declared before `reader`, as `passes` is, so both are destroyed after it and the drain's
    // thread never uses one that is gone.
    platform::WakeEvent foreignEvent = makeEvent();
    std::atomic<int> passes = 0;
    RingReader reader;
};

INSTANTIATE_TEST_SUITE_P(ByWordAndByEvent, Drain, testing::Bool());

// The first pass is held open by two latches, so ten wakes surely fall inside it. They must merge
// into one further pass: 1 + 1 = 2, not 11.
TEST_P(Drain, WakesDuringAPassLeadToOneMore) {
    std::latch entered(1), mayLeave(1);
    reader.addPassReader([&] {
        // Only the first pass may touch the latches: they are single-use, and counting one down
        // below zero is undefined.
        if (++passes == 1) {
            entered.count_down();
            mayLeave.wait();
        }
    });
    reader.start();
    reader.wakeNrtGateway();
    // Without this wait the ten wakes could come before the pass had begun, merge with the first
    // wake and leave a count of 1.
    entered.wait();
    for (int i = 0; i < 10; ++i)
        reader.wakeNrtGateway();
    EXPECT_FALSE(reader.waitUntilIdle(1ms));

    mayLeave.count_down();
    ASSERT_TRUE(reader.waitUntilIdle(kPatience));
    EXPECT_EQ(passes, 2);
}

TEST_P(Drain, IsIdleOnlyAfterItHasSeenWhatCameBeforeTheWake) {
    int offered = 0, taken = 0;
    reader.addPassReader([&] { taken = offered; });
    reader.start();
    while (offered < 2000) {
        ++offered;
        reader.wakeNrtGateway();
        // An idle report left over from the round before would show here as `taken` one behind,
        // say 4 against 5. Both are plain ints, so the wake and this wait also order the two
        // threads' accesses.
        ASSERT_TRUE(reader.waitUntilIdle(kPatience));
        ASSERT_EQ(taken, offered);
    }
}

TEST_P(Drain, IsWokenAfterABlockOnlyWhenAReaderHasWork) {
    bool hasWork = false;
    reader.addPassReader([] {});
    // Only this reader has a work test. The one above has none, and must not by itself make
    // `wakeIfNeeded` start a pass.
    reader.addPassReader([&] { ++passes; }, [&] { return hasWork; });
    reader.start();
    for (const bool work : {false, true}) {
        hasWork = work;
        reader.wakeIfNeeded();
        ASSERT_TRUE(reader.waitUntilIdle(kPatience));
        EXPECT_EQ(passes, work ? 1 : 0);
    }
}

TEST_P(Drain, RunsNothingWhilePausedAndCanBeStoppedThere) {
    reader.addPassReader([&] {
        EXPECT_TRUE(reader.pause()) << "its own thread has nothing to wait for";
        ++passes;
    });
    EXPECT_TRUE(reader.pause()) << "nor has a drain that does not run";
    reader.start();

    // A false answer means the pause does not hold yet, so it is asked for again until it does.
    const auto park = [&] {
        while (!reader.pause()) {
        }
    };
    for (int round = 0; round < 200; ++round) {
        park();
        // Pauses do not add up: after two of them the single `resume` below must be enough.
        park();
        const int before = passes;
        reader.wakeNrtGateway();
        // The wake is still pending, so the drain is not idle, yet no pass may run to serve it.
        ASSERT_FALSE(reader.waitUntilIdle(50us));
        ASSERT_EQ(passes, before);
        reader.resume();
        // Even rounds go straight from `resume` to the next pause, so that the pause meets a drain
        // that is just setting off.
        if (round % 2) {
            ASSERT_TRUE(reader.waitUntilIdle(kPatience));
            ASSERT_GT(passes, before);
        }
    }

    park();
    // Joined at the end of the scope, after `stop`, so the test ends only if stopping a paused
    // drain also lets go of whoever waits for it.
    std::jthread waiter([&] { EXPECT_TRUE(reader.waitUntilIdle(kPatience)); });
    reader.stop();
}

TEST(RingReader, AnotherProcessWakesItByTheEvent) {
    const platform::WakeEvent event = makeEvent();
    std::counting_semaphore<> passed(0);
    RingReader reader;
    reader.alsoWakeOn(event);
    reader.addPassReader([&] { passed.release(); });
    reader.start();
    for (int i = 0; i < 3; ++i) {
        event.signal();
        // Taking one pass before the next signal keeps the three signals from merging into fewer
        // passes.
        ASSERT_TRUE(passed.try_acquire_for(kPatience));
    }
}

TEST(PassTimings, KeepsTheLongestEverAndOfTheLastMinute) {
    PassTimings timings;
    const auto pass = [&](PassTimings::Time start, PassTimings::Time length) {
        timings.beginPass(start);
        EXPECT_EQ(timings.currentPassMicros(start + 7us), 7u);
        return timings.endPass(start + length);
    };
    EXPECT_EQ(pass(100s, 900us), 900u);
    pass(101s, 20us);
    pass(130s, 300us);
    EXPECT_EQ(timings.currentPassMicros(131s), 0u);
    // The pass begun at 100s counts at 159s, when it is 59 seconds old, but no longer at 160s,
    // which leaves the 300us of 130s. By 190s that one has aged out too.
    EXPECT_EQ(timings.recentLongestPassMicros(159s), 900u);
    EXPECT_EQ(timings.recentLongestPassMicros(160s), 300u);

    pass(161s, 10us); // Reuses the first pass's slot.
    EXPECT_EQ(timings.recentLongestPassMicros(190s), 10u);
    EXPECT_EQ(timings.longestPassMicros(), 900u);
    // Two hours are 7,200,000,000us, beyond the 4,294,967,295 that 32 bits hold, so the length
    // stops at the maximum instead of wrapping.
    EXPECT_EQ(pass(200s, 2h), UINT32_MAX);
}

TEST(DeviceLane, ChangesGoBeforeJobsInOneBatchButAreHeldUntilThereIsAHandler) {
    std::vector<std::string> done;
    std::latch entered(1), mayLeave(1);
    // This callback marks the newest entry, so the single dot on each one shows that it runs once
    // after every job and every handling of changes.
    DeviceLane lane([&] { done.back() += '.'; });

    lane.noteChanges(1);
    lane.postToDeviceLane([&] {
        done.push_back("first");
        entered.count_down();
        mayLeave.wait();
    });
    // Once the first job is running, what follows has to queue behind it. Otherwise the handler
    // could be set early enough for the changes to go before "first".
    entered.wait();
    lane.postToDeviceLane([&] { done.push_back("second"); });
    lane.handleChangesWith([&](uint32_t changes) { done.push_back(std::to_string(changes)); });
    lane.noteChanges(4);
    // Changes are joined as bits, not added: 1, 4 and 4 give 5, not 9. The 1 was noted before
    // there was a handler and must not be lost.
    lane.noteChanges(4);
    mayLeave.count_down();
    lane.runOnDeviceLane([&] { done.push_back("third"); });
    lane.close();

    EXPECT_THAT(done, ElementsAre("first.", "5.", "second.", "third."));
}

TEST(DeviceLane, WorkThatComesWhileTheLaneFallsAsleepIsNotLeftWaiting) {
    // Each round trip catches the lane as it goes back to sleep; one lost wake leaves a caller waiting for ever.
    std::atomic<int> ran = 0, changes = 0;
    DeviceLane lane;
    lane.handleChangesWith([&](uint32_t) { ++changes; });
    std::vector<std::jthread> callers;
    for (int caller = 0; caller < 3; ++caller)
        callers.emplace_back([&, caller] {
            for (int i = 0; i < 2000; ++i)
                if (caller == 2)
                    lane.noteChanges(1);
                else
                    lane.runOnDeviceLane([&] { ++ran; });
        });
    // Destroying the threads joins them, so all calls have been made before the counts are read.
    callers.clear();
    // Changes go before jobs, so when this empty job has run, the changes noted before it have
    // been handled.
    lane.runOnDeviceLane([] {});
    EXPECT_EQ(ran, 4000);
    // Two callers with 2000 jobs each give exactly 4000 runs, but notes of the same change may
    // merge, so only one handling is certain.
    EXPECT_GE(changes, 1);
}

TEST(DeviceLane, RunWaitsRethrowsAndFallsBackOnTheCaller) {
    DeviceLane lane;
    std::thread::id ranOn;
    const auto noteThread = [&] { ranOn = std::this_thread::get_id(); };

    // The inner call is made on the lane itself and has to run in place: waiting for its own
    // thread would never end.
    lane.runOnDeviceLane([&] { lane.runOnDeviceLane(noteThread); });
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_THROW(lane.runOnDeviceLane([] { throw std::range_error("from the lane"); }), std::range_error);
    EXPECT_FALSE(lane.postToDeviceLane({}));

    int queued = 0;
    for (int i = 0; i < 100; ++i)
        lane.postToDeviceLane([&] { ++queued; });
    lane.close();
    // `close` runs what is already queued before it returns, so the plain int can be read here
    // without a lock.
    EXPECT_EQ(queued, 100);
    EXPECT_FALSE(lane.postToDeviceLane(noteThread));
    // After closing, a post is refused, but a run still does its work, now on the caller's own
    // thread.
    lane.runOnDeviceLane(noteThread);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

} // namespace
} // namespace zelkor
