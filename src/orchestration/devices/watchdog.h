// Looks at the audio side from outside, a few times a second: is there a device, does it still call, and at its rate?
//
// It leaves devices to the recovery and never waits for the device lock; only the headless driver it restarts itself.
#pragma once

#include "orchestration/devices/detectors.h"
#include "orchestration/devices/device_recovery.h"
#include "zuzarader/wait/wait_cell.h"

#include <thread>

namespace zelkor {

/// What the watchdog has seen and decided so far. For the watchdog's thread, or whoever moves its clock.
struct WatchdogState {
    explicit WatchdogState(const EngineConfig& config);

    const std::chrono::milliseconds period;
    const int32_t goodWindowsNeeded; ///< In a row, to believe in a skew or in its end.

    StallDetector stall;
    RateSkewEstimator skew;
    RecoveryEscalation escalation;
    int32_t goodWindows = 0;
    bool skewReported = false;
};

class Watchdog {
public:
    /// Starts its thread, unless the configuration brings a clock of its own: whoever moves that clock calls the tick.
    Watchdog(DeviceRig& rig, DeviceRecovery& recovery);
    ~Watchdog();

    void watchdogTick();

private:
    void runWatchdog();
    /// True when the watchdog is to stop.
    bool waitStopOrDeadline(platform::Deadline deadline);
    void publishDrainTimings() const;
    void restartHeadlessDriver();
    void checkRate(int64_t now);
    void recoverFromSkew(const RateObservation& observation, bool adopt);

    DeviceRig& mRig;
    DeviceRecovery& mRecovery;
    WatchdogState mState;

    zuzarader::WaitCell mStop;
    std::jthread mThread;
};

} // namespace zelkor
