/*
 * Tries the platform layer against the real kernel, with no fakes: threads really sleep, sockets
 * really fill up and folders really change. The tests share no state and can run in any order.
 * Sleeping is shown with a second thread that must not get on until the test acts, and joining
 * that thread turns a lost wake into a hang. Processor time is judged against a separate reading
 * of the thread's own clock rather than against nominal lengths, since the machine may be busy.
 */
#include "platform/float_mode.h"
#include "platform/input_devices.h"
#include "platform/pages.h"
#include "platform/stream_socket.h"
#include "platform/thread.h"
#include "platform/thread_cpu_watch.h"
#include "platform/time.h"
#include "platform/wait_word.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

namespace zelkor::platform {
namespace {

using namespace std::chrono_literals;

TEST(WaitWord, SleeperSeesTheChangeOrTheDeadline) {
    WaitWord word = 0;
    const Deadline deadline = deadlineAfter(2ms);
    // The word never changes here, so only the deadline can end the wait. The loop allows for a
    // wait that returns early.
    while (MonotonicClock::now() < *deadline)
        waitOnWord(word, 0, deadline);

    std::jthread sleeper([&] {
        while (word == 0)
            waitOnWord(word, 0, std::nullopt);
    });
    // The store must come before the wake. A sleeper not yet asleep then finds that the word is no
    // longer 0 and does not sleep, and one that is woken reads 1 and leaves its loop.
    word = 1;
    wakeAllOnWord(word);
}

/// Two connected ends that return at once, as the server's sockets are made.
std::pair<StreamSocket, StreamSocket> connectedPair() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    return {StreamSocket(Descriptor(ends[0])), StreamSocket(Descriptor(ends[1]))};
}

TEST(StreamSocket, AWaitingReadSleepsOnlyForItsOwnReadsAndEndsAtShutDown) {
    const auto [near, far] = connectedPair();
    std::array<uint8_t, 16> buffer{};
    EXPECT_EQ(near.receive(buffer).error(), std::errc::operation_would_block);

    std::atomic<int> stage = 0;
    std::jthread reader([&] {
        std::array<uint8_t, 16> got{};
        // The socket itself does not block, so the sleep is this call's own. It returns with the 3
        // bytes that came and does not wait to fill all 16.
        const Result<size_t> first = near.receiveWaiting(got);
        EXPECT_TRUE(first && *first == 3 && got[2] == 'c');
        stage = 1;
        // Neither a plain read nor a send waits now: with nothing come and no room left, both return at once.
        EXPECT_EQ(near.receive(got).error(), std::errc::operation_would_block);
        const std::vector<uint8_t> block(1 << 16, 'x');
        const std::span<const uint8_t> parts[] = {block};
        Result<size_t> sent = near.sendSome(parts);
        // The far end never reads, so blocks of 65536 bytes fill the socket's buffers after a few
        // rounds and the send has to fail.
        while (sent)
            sent = near.sendSome(parts);
        EXPECT_EQ(sent.error(), std::errc::operation_would_block);
        stage = 2;
        const Result<size_t> last = near.receiveWaiting(got);
        EXPECT_TRUE(last && *last == 0);
    });
    // Time enough for a read that does not really wait to return and move `stage` on.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(stage, 0);
    const uint8_t letters[] = {'a', 'b', 'c'};
    const std::span<const uint8_t> parts[] = {letters};
    const Result<size_t> sent = far.sendSome(parts);
    EXPECT_TRUE(sent && *sent == 3);
    while (stage != 2)
        std::this_thread::sleep_for(1ms);
    // `stage` is set just before the last read, so this gives the reader time to fall asleep in
    // it. The shutdown then has to wake a sleeping read, which reports 0 bytes, the end of the
    // stream.
    std::this_thread::sleep_for(20ms);
    near.shutDown();
}

TEST(InputDeviceWatch, SeesADeviceThatComesAfterLooksThatFoundNone) {
    namespace fs = std::filesystem;
    struct Case {
        const char* node;
        bool inputFolderBefore;
    };
    // In the last case `dev/input` does not exist during the first looks, so the watch must also
    // notice the folder itself appearing.
    for (const auto [node, inputFolderBefore] : {Case{"dev/hidraw0", true}, Case{"dev/input/event3", true},
                                                 Case{"dev/input/js0", true}, Case{"dev/input/event0", false}}) {
        SCOPED_TRACE(node);
        // The process number keeps test runs at the same time apart; what an earlier run with the
        // same number left is removed first.
        const fs::path root = fs::temp_directory_path() / ("input-watch-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(inputFolderBefore ? root / "dev/input" : root / "dev");
        fs::create_directories(root / "dev/keyboard"); // Not a place where controllers appear.
        // Dated back an hour, so that a node created moments later surely changes the folder's
        // time, however coarse that is. This has to follow the creation of `dev/keyboard`, which
        // renews the time of `dev`.
        for (const fs::path& folder : {root / "dev", root / "dev/input"})
            if (fs::exists(folder))
                fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(1));

        InputDeviceWatch watch(root.string());
        EXPECT_FALSE(watch.mayHaveGameControllers());
        // Nothing has changed since the first look, and the answer must stay the same.
        EXPECT_FALSE(watch.mayHaveGameControllers());
        fs::create_directories((root / node).parent_path());
        std::ofstream(root / node).put('\0');
        EXPECT_TRUE(watch.mayHaveGameControllers());
        fs::remove_all(root);
    }
}

TEST(Pages, StartZeroedAndFailCleanly) {
    Pages pages(10000);
    // 10000 is no multiple of the usual 4096-byte page, so the size must be the one asked for, not
    // one rounded up.
    ASSERT_EQ(pages.size(), 10000u);
    EXPECT_EQ(std::ranges::count(pages.bytes(), 0), 10000);
    // Half of all addresses can never be mapped; the failure must show as a false object, not as
    // an exception.
    EXPECT_FALSE(Pages(std::numeric_limits<size_t>::max() / 2));
}

TEST(FloatMode, DenormalsVanishOnlyInsideTheScope) {
    // The smallest normal float, so half of it is a denormal. Volatile keeps the compiler from
    // working out the division beforehand or moving it out of the scope.
    volatile float smallest = std::numeric_limits<float>::min();
    volatile float inside;
    {
        ScopedFlushToZero flush;
        inside = smallest / 2;
    }
    EXPECT_EQ(inside, 0.0f);
    // The same division gives a denormal again, so the scope has put the former mode back.
    EXPECT_GT(smallest / 2, 0.0f);
}

// Spins by wall time, so a thread that is preempted uses less processor time than `length`.
void spinFor(std::chrono::nanoseconds length) {
    for (const auto end = MonotonicClock::now() + length; MonotonicClock::now() < end;)
        pauseProcessor();
}

TEST(ThreadCpuWatch, AgreesWithTheThreadsOwnClockOverBusyAndSleepingStretches) {
    struct Stretch {
        const char* name;
        std::chrono::milliseconds busy;
        std::chrono::milliseconds asleep;
    };
    const ThreadId self = ThreadIdCache().current();
    // May be null where the system offers no such watch; the loop below then tries only the clock
    // that asks the kernel.
    const std::unique_ptr<ThreadCpuWatch> watch = ThreadCpuWatch::forThread(self);
    if (watch)
        EXPECT_EQ(watch->thread(), self);
    else
        std::printf("no watch here: only the clock that asks the kernel is tried\n");
    const ThreadCpuClock asking;
    struct Kind {
        const char* name;
        const ThreadCpuClock* clock;
    };

    for (const auto [kind, clock] : {Kind{"asking the kernel", &asking}, Kind{"watched", watch.get()}}) {
        if (!clock)
            continue;
        for (const auto [name, busy, asleep] :
             {Stretch{"busy", 30ms, 0ms}, Stretch{"asleep in the middle", 20ms, 30ms}}) {
            SCOPED_TRACE(std::string(kind) + ", " + name);
            // As an audio callback is, the stretch begins just after the thread has been woken.
            std::this_thread::sleep_for(1ms);
            const CpuMark mark = clock->mark();
            const std::optional<double> cpuBefore = threadCpuSeconds();
            const double start = steadySeconds();
            spinFor(busy / 2);
            std::this_thread::sleep_for(asleep);
            spinFor(busy / 2);
            const double elapsed = steadySeconds() - start;
            const std::optional<double> cpuAfter = threadCpuSeconds();

            const std::optional<double> onCpu = clock->secondsSince(mark, elapsed);
            ASSERT_TRUE(onCpu && cpuBefore && cpuAfter);
            EXPECT_NEAR(*onCpu, *cpuAfter - *cpuBefore, 0.002);
            // The clock's own span, from the mark to this reading, is slightly longer than
            // `elapsed`, yet the result must not exceed it.
            EXPECT_LE(*onCpu, elapsed);
            if (asleep.count() != 0) {
                // With 30ms asleep in about 50ms, the result should be near 20ms and must be below
                // 35ms. A clock that counted the sleep would give about 50ms.
                EXPECT_LT(*onCpu, elapsed - 0.5 * std::chrono::duration<double>(asleep).count());
            }
        }
    }
}

TEST(ThreadCpuWatch, TheCallingThreadsNumberIsItsOwn) {
    ThreadIdCache ids;
    const ThreadId self = ids.current();
    ThreadId other = 0;
    // One cache is asked from two threads and must give each its own number. The join comes before
    // `other` is read.
    std::jthread([&] { other = ids.current(); }).join();
    EXPECT_NE(self, 0);
    EXPECT_NE(other, 0);
    EXPECT_NE(other, self);
    // The other thread's question must not have replaced the answer kept for this one.
    EXPECT_EQ(ids.current(), self);
    EXPECT_FALSE(ThreadCpuWatch::forThread(0));
}

} // namespace
} // namespace zelkor::platform
