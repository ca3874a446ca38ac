/*
 * Delays a device switch on the configured clock and then performs it on the device lane. Each
 * accepted request overwrites the pending one and moves the due time, while a single queued job
 * serves them all: it waits, performs, reports, and ends when nothing is pending or the switch is
 * cancelled. The mutex guards the request and is free while the job waits or switches.
 */
#include "orchestration/devices/debounced_switch.h"

#include "orchestration/config_clock.h"
#include "orchestration/engine_parts.h"

namespace zelkor {
namespace {

constexpr int64_t kDebounceMs = 500;

} // namespace

void DebouncedSwitch::scheduleDeviceSwitch(SwitchRequest request, uint64_t number) {
    const std::scoped_lock lock(mMutex);
    if (number < mLatestNumber)
        return;
    mLatestNumber = number;
    mRequest = std::move(request);
    // Requests at 0 and 300 ms leave one switch, due at 800.
    mDueMs = nowMillis(mRig.config) + kDebounceMs;
    if (!std::exchange(mJobQueued, true))
        mRig.engine.lane.postToDeviceLane([this] { runDebouncedSwitch(); });
}

void DebouncedSwitch::cancel() { wait_notify(mCancelled); }

void DebouncedSwitch::runDebouncedSwitch() {
    while (const std::optional<SwitchRequest> request = awaitRequest()) {
        mRig.engineLog("[device-setup] debounced switch: out='%s' in='%s' sr=%.0f buf=%d", request->output.c_str(),
                       request->input.c_str(), request->rate, request->buffer);
        const SwitchResult result = perform(*request);
        if (!result.ok)
            mRig.engineLog("[device-setup] debounced switch failed: %s", result.error.c_str());
        mReporter.sendSwitchDone(result, *request);
    }
}

std::optional<SwitchRequest> DebouncedSwitch::awaitRequest() {
    std::unique_lock lock(mMutex);
    while (mRequest && mCancelled.value == 0) {
        const int64_t due = mDueMs;
        if (nowMillis(mRig.config) >= due)
            return std::exchange(mRequest, std::nullopt);
        lock.unlock();
        // A newer request does not end this wait; the loop then finds the later due time and waits
        // again.
        waitUntilMillis(mRig.config, mCancelled, 0, due);
        lock.lock();
    }
    // Cleared under the same lock that found nothing pending, so a request arriving next queues a
    // new job.
    mJobQueued = false;
    return std::nullopt;
}

SwitchResult DebouncedSwitch::perform(const SwitchRequest& request) {
    const DeviceLock lock = mRig.tryDeviceLock();
    // The request has already been taken, so a busy device lock ends it with an error and no
    // retry.
    if (!lock)
        return SwitchResult::of(kSwapInProgress);

    // Pinned beforehand, because the reports that follow the switch name the mode.
    std::string& pinned = mRig.choices.pinnedOutput;
    const std::string before = pinned;
    if (!request.output.empty())
        pinned = request.output;
    const SwitchResult result = mSwitcher.switchAndSettle(request);
    if (!result.ok) {
        pinned = before;
        mReporter.correctReportedMode();
    }
    return result;
}

} // namespace zelkor
