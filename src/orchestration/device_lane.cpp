/*
 * Runs queued jobs and gathered change bits on a single thread that the first work starts. Posters
 * alter the shared state under the mutex, raise the counter in `mChanges` and wake the lane after
 * unlocking. The loop in `runDeviceLane` looks at that state again after each wake, takes one
 * piece of work and runs it with the mutex free, so a job may itself post or note changes.
 */
#include "orchestration/device_lane.h"

#include "platform/thread.h"

#include <future>
#include <utility>

namespace zelkor {

namespace {

thread_local const DeviceLane* tCurrentLane = nullptr;

} // namespace

bool DeviceLane::postToDeviceLane(Job job) {
    {
        const std::lock_guard lock(mMutex);
        if (!job || mClosed)
            return false;
        mJobs.push_back(std::move(job));
        countChange();
    }
    // Woken after the mutex is free, the lane does not wait for it again.
    zuzarader::wait_wake(mChanges);
    return true;
}

void DeviceLane::runOnDeviceLane(const Job& job) {
    // Shared, because the lane may still be inside the task when its result is already ours.
    const auto task = std::make_shared<std::packaged_task<void()>>(std::cref(job));
    std::future<void> done = task->get_future();
    // On the lane's own thread a wait would never end, as the task would sit in the queue behind
    // its own caller. The task's reference to `job` stays good because the caller waits here.
    if (tCurrentLane != this && postToDeviceLane([task] { (*task)(); }))
        done.get();
    else
        job();
}

void DeviceLane::noteChanges(uint32_t changes) {
    std::unique_lock lock(mMutex);
    if (mClosed)
        return;
    pendingDeviceChanges |= changes;
    wakeIfDue(lock);
}

void DeviceLane::handleChangesWith(ChangeHandler handler) {
    std::unique_lock lock(mMutex);
    mOnChanges = std::move(handler);
    wakeIfDue(lock);
}

void DeviceLane::wakeIfDue(std::unique_lock<std::mutex>& lock) {
    if (!changesDue())
        return;
    countChange();
    lock.unlock();
    zuzarader::wait_wake(mChanges);
}

void DeviceLane::close() {
    {
        const std::lock_guard lock(mMutex);
        mClosed = true;
        // Counted by hand, because `countChange` would start a thread where none runs.
        ++mChanges.value;
    }
    zuzarader::wait_wake(mChanges);
    if (mThread.joinable())
        mThread.join();
}

void DeviceLane::countChange() {
    if (!mThread.joinable())
        mThread = std::thread(&DeviceLane::runDeviceLane, this);
    ++mChanges.value;
}

void DeviceLane::runDeviceLane() {
    platform::setThreadName("cw-device-lane");
    tCurrentLane = this;
    for (;;) {
        std::unique_lock lock(mMutex);
        while (!changesDue() && mJobs.empty() && !mClosed) {
            const uint32_t seen = mChanges.value;
            lock.unlock();
            zuzarader::wait_while(mChanges, seen);
            lock.lock();
        }

        Job job;
        if (changesDue()) {
            // The bits are taken now, under the mutex, so those noted while the handler runs wait
            // for another turn.
            job = [this, changes = std::exchange(pendingDeviceChanges, 0)] { mOnChanges(changes); };
        } else if (!mJobs.empty()) {
            job = std::move(mJobs.front());
            mJobs.pop_front();
        } else {
            // Reached only when closed with an empty queue; change bits still pending are dropped.
            return;
        }
        lock.unlock();

        if (mBeforeTurn)
            mBeforeTurn();
        job();
        if (mAfterTurn)
            mAfterTurn();
    }
}

} // namespace zelkor
