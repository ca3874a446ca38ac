/*
 * Runs the registered readers on one thread, driven by counters. A wake raises `mWakes`; the
 * thread sleeps while that equals `mServed`, runs a pass, then sets `mServed` to the count it saw
 * beforehand. Pausing works the same way, with `mPause` as the request and `mParked` as the
 * answer.
 */
#include "orchestration/ring_reader.h"

#include "platform/thread.h"

#include <algorithm>

namespace zelkor {

using namespace zuzarader;

namespace {

constexpr uint32_t kBlockedMicros = 250'000;
constexpr auto kParkPatience = std::chrono::seconds(2);

// Lets `pause` see that it was called from within a pass, where waiting for the thread to park
// would be waiting for itself.
thread_local const RingReader* tCurrentReader = nullptr;

bool isOdd(uint32_t value) { return value & 1; }

} // namespace

void RingReader::addPassReader(std::function<void()> pass, std::function<bool()> hasWork) {
    mReaders.push_back({std::move(pass), std::move(hasWork)});
}

void RingReader::alsoWakeOn(const platform::WakeEvent& event) {
    auto own = platform::WakeEvent::create();
    if (!own)
        throw std::system_error(own.error(), "eventfd failed");
    mOwnEvent = std::move(*own);
    mForeignEvent = &event;
}

void RingReader::start() {
    if (!mRunning.exchange(true))
        mThread = std::thread(&RingReader::serve, this);
}

void RingReader::stop() {
    // Cleared before the wake and the resume, so that the thread, asleep or parked, finds it false
    // and leaves.
    mRunning = false;
    wakeNrtGateway();
    resume();
    if (mThread.joinable())
        mThread.join();
    // Releases those in `waitUntilIdle`, since no further pass will.
    mServed.value = mWakes.value.load();
    wait_wake(mServed);
}

void RingReader::wakeNrtGateway() {
    // The count rises before the sleepers are checked, while `sleepWhile` registers before it
    // reads the count. One side therefore notices the other and no wake is lost.
    mWakes.value.fetch_add(1);
    if (!mOwnEvent)
        wait_wake(mWakes);
    else if (mWakes.waiters != 0)
        mOwnEvent->signal();
}

void RingReader::wakeIfNeeded() {
    if (std::ranges::any_of(mReaders, [](const RingReaderEntry& reader) { return reader.hasWork && reader.hasWork(); }))
        wakeNrtGateway();
}

void RingReader::runPass() {
    mTimings.beginPass(PassTimings::now());
    for (const RingReaderEntry& reader : mReaders)
        reader.pass();
    const uint32_t micros = mTimings.endPass(PassTimings::now());
    if (micros >= kBlockedMicros && mOnBlocked)
        mOnBlocked(micros);
}

bool RingReader::pause() {
    if (tCurrentReader == this || !mRunning)
        return true;

    // Each pause has its own odd number: 1, then 3 after a resume made it 2. A leftover 1 in
    // `mParked` cannot pass for an answer to 3.
    const uint32_t request = mPause.value.fetch_or(1) | 1;
    wait_wake(mPause); // The thread may not yet have left the pause before this one.
    wakeNrtGateway();

    const platform::Deadline deadline = platform::deadlineAfter(kParkPatience);
    for (uint32_t parked; (parked = mParked.value) != request;)
        if (!wait_until(mParked, parked, deadline))
            return false;
    return true;
}

void RingReader::resume() {
    uint32_t request = mPause.value;
    // Only an odd value is raised, so a second `resume` changes nothing.
    while (isOdd(request) && !mPause.value.compare_exchange_weak(request, request + 1)) {
    }
    wait_wake(mPause);
}

bool RingReader::waitUntilIdle(std::chrono::nanoseconds patience) {
    if (isIdle())
        return true;
    const platform::Deadline deadline = platform::deadlineAfter(patience);
    for (;;) {
        // Read before the idle check, so a pass that finishes in between ends the wait at once.
        const uint32_t served = mServed.value;
        if (isIdle())
            return true;
        if (platform::MonotonicClock::now() >= *deadline)
            return false;
        wait_until(mServed, served, deadline);
    }
}

void RingReader::serve() {
    platform::setThreadName("cw-drain");
    tCurrentReader = this;
    while (mRunning) {
        sleepWhile(mServed.value);
        // Taken before the pass. If it is 5 and two wakes arrive meanwhile, `mServed` becomes 5
        // against 7, and one more pass covers both.
        const uint32_t wakes = mWakes.value;
        parkWhilePaused();
        if (!mRunning)
            return;
        runPass();
        mServed.value = wakes;
        wait_wake(mServed);
    }
}

void RingReader::sleepWhile(uint32_t wakes) {
    if (!mOwnEvent) {
        wait_while(mWakes, wakes);
        return;
    }

    ++mWakes.waiters;
    while (mWakes.value == wakes) {
        const auto ready = platform::waitForInput({&mOwnEvent->descriptor(), &mForeignEvent->descriptor()}, {});
        if (ready && ready->test(0))
            mOwnEvent->clear();
        if (ready && ready->test(1)) {
            mForeignEvent->clear();
            // A signal from the other process is counted here, as it cannot raise this counter
            // itself.
            ++mWakes.value;
        }
    }
    --mWakes.waiters;
}

void RingReader::parkWhilePaused() {
    for (uint32_t request = mPause.value; isOdd(request) && mRunning; request = wait_while(mPause, request)) {
        mParked.value = request;
        wait_wake(mParked);
    }
}

} // namespace zelkor
