// Brings the audio back after a device has failed: a new session from nothing, and a cold switch to the preferred
// output, else the system's default. One recovery runs at a time, and its outcome goes to the subscribed client.
//
// Any thread may request a recovery; the recovery itself runs on the device lane. The rig's `recoveryInFlight` flag
// admits one at a time: a request that finds it taken is answered at once and waits for nothing. Only the recovery
// writes when it last ended, and a request reads that for its cooldown. The recovery waits up to a second for the rig's
// device lock; without it, or when the rebuild throws, it reports the failure to the client, restarts the idle source
// and leaves the flag clear for the next request.
#pragma once

#include "orchestration/devices/device_mode.h"

namespace zelkor {

/// All zero asks for a plain reopening.
struct RecoveryIntent {
    double adoptRate = 0;    ///< The rate to reopen at.
    double nominalRate = 0;  ///< The rate that the device was asked for.
    double measuredRate = 0; ///< The rate that it delivers.
    bool reportedRateDiffers = false;
};

class DeviceRecovery {
public:
    struct Answer {
        bool started;
        std::string status;
    };

    DeviceRecovery(DeviceRig& rig, DeviceCatalogue& catalogue, DeviceReporter& reporter, DeviceSwitcher& switcher,
                   DeviceMode& mode)
        : mRig(rig), mCatalogue(catalogue), mReporter(reporter), mSwitcher(switcher), mMode(mode) {}

    /// Posts a recovery to the device lane, unless one is in flight or has only just ended. Any thread may ask.
    Answer requestAudioRecovery(const RecoveryIntent& intent = {});
    /// A plain reopening, as a client asks for it.
    Answer requestReopen() { return requestAudioRecovery(); }

    /// Recovers here and now, on the device lane, unless a recovery is in flight.
    void reopenBecause(const std::string& device, const char* reason);

private:
    static constexpr int64_t kNever = INT64_MIN;

    void recoverAudio(const RecoveryIntent& intent);
    DeviceLock awaitDeviceLock();
    SwitchResult rebuildSession(const RecoveryIntent& intent);
    SwitchResult reopenAfterRecovery(double rate);
    void restartIdleSource();
    void explainRate(const RecoveryIntent& intent) const;
    void report(const RecoveryIntent& intent, const SwitchResult& result);

    DeviceRig& mRig;
    DeviceCatalogue& mCatalogue;
    DeviceReporter& mReporter;
    DeviceSwitcher& mSwitcher;
    DeviceMode& mMode;
    std::atomic<int64_t> lastRecoveryMs = kNever;
};

} // namespace zelkor
