// The one thread on which devices are opened, switched and recovered, and on which requests to render are served.
//
// Jobs run one at a time in the order they were posted. Notices of changed devices are not jobs: they gather as bits
// in one word, which goes before any queued job. Any thread but the audio thread may post or notify.
//
// The mutex guards the queue, the change bits and the closing; the lane sleeps on a word that every change to them
// counts, read under the mutex before it lets go, so that it sees any change made after it looked.
#pragma once

#include "zuzarader/wait/wait_cell.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zelkor {

class DeviceLane {
public:
    using Job = std::function<void()>;
    using ChangeHandler = std::function<void(uint32_t changes)>;

    /// `beforeTurn` and `afterTurn` run on the lane before and after every job and every batch of changes.
    explicit DeviceLane(Job afterTurn = {}, Job beforeTurn = {})
        : mBeforeTurn(std::move(beforeTurn)), mAfterTurn(std::move(afterTurn)) {}
    ~DeviceLane() { close(); }

    /// Queues a job, which must not throw. False when it is empty or the lane is closed.
    bool postToDeviceLane(Job job);

    /// Runs a job on the lane and waits for it; what it throws is thrown here. On the lane's own thread, or once the
    /// lane is closed, the caller runs it.
    void runOnDeviceLane(const Job& job);

    /// Notes changes, as bits of the device side's choosing. The handler may put back those it cannot act on yet.
    void noteChanges(uint32_t changes);
    /// Puts back changes that the handler could not act on yet, for a later turn.
    void requeueDeviceChanges(uint32_t changes) { noteChanges(changes); }

    /// Hands the changes noted so far, and all later ones, to `handler`. Until then they are held. Called once.
    void handleChangesWith(ChangeHandler handler);

    /// Refuses further jobs, lets the queued ones run, and ends the thread.
    void close();

private:
    /// With the mutex held, after a change that the lane must see; `zuzarader::wait_wake` then wakes it, best once the
    /// mutex is free. Starts the lane on the first change.
    void countChange();
    /// When the change bits are now due, counts that, lets go of the mutex and wakes the lane.
    void wakeIfDue(std::unique_lock<std::mutex>& lock);
    void runDeviceLane();
    bool changesDue() const { return pendingDeviceChanges != 0 && mOnChanges && !mClosed; }

    const Job mBeforeTurn;
    const Job mAfterTurn;
    std::mutex mMutex;
    // Not a condition variable: a thread that wakes from one holds the mutex in a state whose release always calls
    // the system, a cost on every request to render.
    zuzarader::WaitCell mChanges;
    std::deque<Job> mJobs;
    ChangeHandler mOnChanges;
    uint32_t pendingDeviceChanges = 0;
    bool mClosed = false;
    std::thread mThread; ///< Started by the first piece of work.
};

} // namespace zelkor
