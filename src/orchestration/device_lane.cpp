#include "orchestration/device_lane.h"

#include "platform/thread.h"

#include <future>
#include <utility>

namespace zelkor {

namespace {

thread_local const DeviceLane* tCurrentLane = nullptr;

} // namespace

bool DeviceLane::post(Job job) {
    const std::lock_guard lock(mMutex);
    if (!job || mClosed)
        return false;
    mJobs.push_back(std::move(job));
    wake();
    return true;
}

void DeviceLane::run(const Job& job) {
    // Shared, because the lane may still be inside the task when its result is already ours.
    const auto task = std::make_shared<std::packaged_task<void()>>(std::cref(job));
    std::future<void> done = task->get_future();
    if (tCurrentLane != this && post([task] { (*task)(); }))
        done.get();
    else
        job();
}

void DeviceLane::noteChanges(uint32_t changes) {
    const std::lock_guard lock(mMutex);
    if (mClosed)
        return;
    mChanges |= changes;
    if (changesDue())
        wake();
}

void DeviceLane::handleChangesWith(ChangeHandler handler) {
    const std::lock_guard lock(mMutex);
    mOnChanges = std::move(handler);
    if (changesDue())
        wake();
}

void DeviceLane::close() {
    {
        const std::lock_guard lock(mMutex);
        mClosed = true;
        mWork.notify_one();
    }
    if (mThread.joinable())
        mThread.join();
}

void DeviceLane::wake() {
    if (!mThread.joinable())
        mThread = std::thread(&DeviceLane::serve, this);
    mWork.notify_one();
}

void DeviceLane::serve() {
    platform::nameThread("cw-device-lane");
    tCurrentLane = this;
    for (;;) {
        std::unique_lock lock(mMutex);
        mWork.wait(lock, [this] { return changesDue() || !mJobs.empty() || mClosed; });

        Job job;
        if (changesDue()) {
            job = [this, changes = std::exchange(mChanges, 0)] { mOnChanges(changes); };
        } else if (!mJobs.empty()) {
            job = std::move(mJobs.front());
            mJobs.pop_front();
        } else {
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
