// Lets a user scroll through a menu of devices: only the request that stays the latest for half a second is performed.
#pragma once

#include "orchestration/devices/device_switcher.h"
#include "zuzarader/wait/wait_cell.h"

namespace zelkor {

class DebouncedSwitch {
public:
    DebouncedSwitch(DeviceRig& rig, DeviceReporter& reporter, DeviceSwitcher& switcher)
        : mRig(rig), mReporter(reporter), mSwitcher(switcher) {}

    /// Returns at once, on any thread. `number` counts the requests as they arrived: one that has been held up on the
    /// way does not replace a later one. The result goes to the subscribed client.
    void scheduleDeviceSwitch(SwitchRequest request, uint64_t number);

    /// Ends the wait, and drops this request and all later ones.
    void cancel();

private:
    void runDebouncedSwitch();
    /// Empty when the job is over.
    std::optional<SwitchRequest> awaitRequest();
    SwitchResult perform(const SwitchRequest& request);

    DeviceRig& mRig;
    DeviceReporter& mReporter;
    DeviceSwitcher& mSwitcher;

    std::mutex mMutex;
    std::optional<SwitchRequest> mRequest;
    uint64_t mLatestNumber = 0;
    int64_t mDueMs = 0;
    bool mJobQueued = false;
    zuzarader::WaitCell mCancelled;
};

} // namespace zelkor
