// One switch, from its request to its result: refuse or plan, quiet the engine, open, restart, and roll back what
// failed.
#pragma once

#include "orchestration/devices/device_switcher.h"
#include "orchestration/devices/swap_scope.h"

namespace zelkor {

class DeviceSwitch {
public:
    DeviceSwitch(DeviceSwitcher& switcher, SwitchRequest request);

    SwitchResult switchDevice();

    /// Afterwards: the rate at which the device turned out to be run, which the caller has to adopt; else 0.
    double pendingSessionRate() const { return mOutcome.sessionRate; }

private:
    // Before anything changes.
    void useListedNames();
    void pairInputWithOutput();
    bool fitsTheEngine() const;
    bool changesNothing() const;
    std::string checkInputPairing() const;
    std::string openWithoutSession();
    /// Empty, or the text that names a device which is not listed.
    std::string checkDeviceNames();
    std::string checkRequest();
    SwitchResult refuse(const std::string& reason);
    SwitchContext gatherContext() const;
    void plan();
    void announcePlan();

    // Inside the quiet phase.
    smoothie::OpenRequest buildOpenRequest();
    void chooseInput(smoothie::OpenRequest& request);
    std::string openDevice();
    void reopenPrevious(const std::string& error);
    double adoptDeviceFacts(double fallbackRate);
    void restartOrReconfigure(SwapScope& scope);
    void finish(SwapScope& scope);

    // The three ways out of it.
    void failToOpen(SwapScope& scope, const std::string& error);
    void succeed();
    void failWithoutAudio();

    void recordOpenDevice(const smoothie::DeviceSnapshot& device);
    void leaveRestartingState(const char* reason);
    double targetRate() const { return mPlan.rate > 0 ? mPlan.rate : mPreviousRate; }

    DeviceSwitcher& mSwitcher;
    DeviceRig& mRig;
    DeviceCatalogue& mCatalogue;
    EngineConfig& mConfig;
    DeviceChoices& mChoices;

    SwitchRequest mRequest;
    SwitchContext mContext;
    SwitchPlan mPlan;
    std::optional<smoothie::OpenRequest> mPrevious;
    double mPreviousRate = 0;

    bool mInputCleared = false; ///< One of the two devices only runs on its own.
    bool mRecovered = false;    ///< The rebuild failed, and was made again with safe settings.
    bool mCold = false;
    SwapScope::Outcome mOutcome;
    SwitchResult mResult;
};

} // namespace zelkor
