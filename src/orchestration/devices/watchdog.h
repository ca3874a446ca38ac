// Looks at the audio side from outside, a few times a second: is there a device, does it still call, and at its rate?
//
// It leaves devices to the recovery and never waits for the device lock; only the headless driver it restarts itself.
#pragma once

#include "orchestration/devices/detectors.h"
#include "orchestration/devices/device_recovery.h"
#include "zuzarader/wait/wait_cell.h"

#include <thread>

namespace zelkor {

class Watchdog {
public:
    /// Starts its thread, unless the configuration brings a clock of its own: whoever moves that clock calls the tick.
    Watchdog(DeviceRig& rig, DeviceRecovery& recovery);
    ~Watchdog();

    void watchdogTick();

private:
    void runWatchdog();
    void publishDrainTimings() const;
    void restartHeadlessDriver();
    void checkRate(int64_t now);
    void recoverFromSkew(const RateObservation& observation, bool adopt);

    DeviceRig& mRig;
    DeviceRecovery& mRecovery;
    const std::chrono::milliseconds mPeriod;
    const int32_t mWindowsNeeded; ///< In a row, to believe in a skew or in its end.

    StallDetector mStall;
    RateSkewEstimator mSkew;
    RecoveryEscalation mEscalation;
    int32_t mGoodWindows = 0;
    bool mSkewReported = false;

    zuzarader::WaitCell mStop;
    std::jthread mThread;
};

} // namespace zelkor
