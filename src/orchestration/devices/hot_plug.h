// Acts on the drivers' notices: a device has come or gone, or the open one is in trouble. On the device lane.
#pragma once

#include "orchestration/devices/device_recovery.h"

namespace zelkor {

class HotPlug {
public:
    HotPlug(DeviceRig& rig, DeviceCatalogue& catalogue, DeviceReporter& reporter, DeviceSwitcher& switcher,
            DeviceMode& mode, DeviceRecovery& recovery)
        : mRig(rig),
          mCatalogue(catalogue),
          mReporter(reporter),
          mSwitcher(switcher),
          mMode(mode),
          mRecovery(recovery) {}

    /// `changes` holds `DeviceChange` bits.
    void handleDeviceChanges(uint32_t changes);

private:
    void resolvePendingOutput(const DeviceTable& devices, const CurrentDevice& current);
    /// True when it acted.
    bool checkOpenDevice();

    DeviceRig& mRig;
    DeviceCatalogue& mCatalogue;
    DeviceReporter& mReporter;
    DeviceSwitcher& mSwitcher;
    DeviceMode& mMode;
    DeviceRecovery& mRecovery;
    std::string mSignature; ///< Of the last list seen.
};

} // namespace zelkor
