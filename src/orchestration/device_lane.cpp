#include "orchestration/device_lane.h"

#include "platform/thread.h"

#include <future>
#include <utility>

namespace zelkor {

namespace {

thread_local const DeviceLane* tCurrentLane = nullptr;

} // namespace

bool DeviceLane::postToDeviceLane(Job job) {
    const std::lock_guard lock(mMutex);
    if (!job || mClosed)
        return false;
    mJobs.push_back(std::move(job));
    wake();
    return true;
}

void DeviceLane::runOnDeviceLane(const Job& job) {
    // Shared, because the lane may still be inside the task when its result is already ours.
    const auto task = std::make_shared<std::packaged_task<void()>>(std::cref(job));
    std::future<void> done = task->get_future();
    if (tCurrentLane != this && postToDeviceLane([task] { (*task)(); }))
        done.get();
    else
        job();
}

void DeviceLane::noteChanges(uint32_t changes) {
    const std::lock_guard lock(mMutex);
    if (mClosed)
        return;
    pendingDeviceChanges |= changes;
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
        mThread = std::thread(&DeviceLane::runDeviceLane, this);
    mWork.notify_one();
}

void DeviceLane::runDeviceLane() {
    platform::setThreadName("cw-device-lane");
    tCurrentLane = this;
    for (;;) {
        std::unique_lock lock(mMutex);
        mWork.wait(lock, [this] { return changesDue() || !mJobs.empty() || mClosed; });

        Job job;
        if (changesDue()) {
            job = [this, changes = std::exchange(pendingDeviceChanges, 0)] { mOnChanges(changes); };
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
