// The control drain: the thread that does whatever the audio side hands off. Each time it is woken it runs its readers
// once, in the order they were added; wakes that arrive meanwhile lead to one more pass.
//
// Readers are added before `start`. `wakeNrtGateway` and `wakeIfNeeded` never block, so the audio thread may call them.
#pragma once

#include "orchestration/pass_timings.h"
#include "platform/wake_event.h"
#include "zuzarader/wait/wait_cell.h"

#include <functional>
#include <thread>
#include <vector>

namespace zelkor {

class RingReader {
public:
    static constexpr const char* kName = "zuzarader-NrtGateway";

    ~RingReader() { stop(); }

    /// A reader whose work can turn up without a wake also gives `hasWork`. The audio thread asks it after every
    /// callback, through `wakeIfNeeded`, so it must not wait.
    void addPassReader(std::function<void()> pass, std::function<bool()> hasWork = {});

    /// Lets another process wake the drain. Throws `std::system_error`.
    void alsoWakeOn(const platform::WakeEvent& event);

    /// `report` is told the microseconds of every pass that took a quarter of a second or more.
    void onBlocked(std::function<void(uint32_t)> report) { mOnBlocked = std::move(report); }

    void start();
    void stop();
    bool isActive() const { return mRunning; }

    void wakeNrtGateway();
    void wakeIfNeeded();

    /// One pass on the caller's thread, for a drain that was not started.
    void runPass();

    /// Waits until the thread is between passes and keeps it there; false when it has not got there within 2 s.
    /// Pauses that overlap are one, which the first `resume` ends.
    bool pause();
    void resume();

    /// Every wake so far has had its pass. A drain that does not run is idle.
    bool isIdle() const { return !mRunning || mServed.value == mWakes.value; }
    /// False when the drain stayed busy for all of `patience`.
    bool waitUntilIdle(std::chrono::nanoseconds patience);

    const PassTimings& timings() const { return mTimings; }

private:
    struct RingReaderEntry {
        std::function<void()> pass;
        std::function<bool()> hasWork;
    };

    void serve();
    void sleepWhile(uint32_t wakes);
    void parkWhilePaused();

    std::vector<RingReaderEntry> mReaders;
    std::function<void(uint32_t)> mOnBlocked;
    PassTimings mTimings;

    zuzarader::WaitCell mWakes;  ///< Counts them.
    zuzarader::WaitCell mServed; ///< Their count when the last finished pass began.
    zuzarader::WaitCell mPause;  ///< Odd while a pause is asked for.
    zuzarader::WaitCell mParked; ///< The value of `mPause` that the thread has obeyed.

    // The other process can also empty its event, so wakes from this one travel by an event of their own.
    const platform::WakeEvent* mForeignEvent = nullptr;
    std::optional<platform::WakeEvent> mOwnEvent;

    std::atomic<bool> mRunning = false;
    std::thread mThread;
};

} // namespace zelkor
