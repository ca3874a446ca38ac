// Whether the engine is pinned to one output or follows the system's default. On the device lane, with the device lock
// held. Failures are texts; an empty one is success.
#pragma once

#include "orchestration/devices/device_switcher.h"

namespace zelkor {

class DeviceMode {
public:
    DeviceMode(DeviceRig& rig, DeviceCatalogue& catalogue, DeviceReporter& reporter, DeviceSwitcher& switcher)
        : mRig(rig), mCatalogue(catalogue), mReporter(reporter), mSwitcher(switcher) {}

    /// "system" or nothing follows the default; any other text names the output to stay on.
    std::string setDeviceMode(const std::string& mode);

    /// After the system's devices have changed. True when it tried to move to a new default.
    bool followSystemDefault();

    /// Opens the default output of whichever driver has one, without an input, and tells the engine nothing.
    std::string reopenOnSystemDefault();

private:
    std::string switchToPinnedOutput();
    std::string switchToSystemDefault();
    std::string initSystemMode();
    std::string keepWirelessFormat(const smoothie::DeviceSnapshot& device, const smoothie::OpenRequest& working);

    DeviceRig& mRig;
    DeviceCatalogue& mCatalogue;
    DeviceReporter& mReporter;
    DeviceSwitcher& mSwitcher;
    std::string failedDefault; ///< Not tried again until the default has moved.
    std::string lastSeenDefault;
};

} // namespace zelkor
