// Acts on the drivers' notices: a device has come or gone, or the open one is in trouble. On the device lane.
#pragma once

#include "orchestration/devices/device_recovery.h"

namespace zelkor {

/// What a new list of devices means for the open one and for the preferred ones.
struct DeviceChangeVerdict {
    bool currentGone = false;         ///< The open output is no longer listed.
    bool preferredOutputBack = false; ///< The preferred output is listed, and is not the open one.
    bool preferredInputBack = false;  ///< The preferred input is listed, and the open device has no inputs.
    std::string output;               ///< The preferred output as far as it is listed, else empty.
    std::string input;                ///< The same of the preferred input.
};

DeviceChangeVerdict classifyDeviceChange(const std::string& preferredOutput, const std::string& preferredInput,
                                         const std::string& currentOutput, int32_t currentInputs, const Names& outputs,
                                         const Names& inputs);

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
    std::string deviceSignature; ///< Of the last list seen.
};

} // namespace zelkor
