#include "orchestration/devices/watchdog.h"

#include "core/shared_memory/arena.h"
#include "orchestration/config_clock.h"
#include "orchestration/engine_parts.h"
#include "platform/thread.h"

namespace zelkor {

WatchdogState::WatchdogState(const EngineConfig& config)
    : period(std::max(config.watchdogPeriodMs, 10)),
      goodWindowsNeeded(std::max(config.ratePersistence, 1)),
      stall(std::max(config.stallLimitMs, 1)),
      skew(config.rateWindowMs, std::max<int64_t>(3 * period.count(), 1000), config.rateTolerance),
      escalation(std::max(config.maxRecoveryAttempts, 1), 2 * config.rateTolerance) {}

Watchdog::Watchdog(DeviceRig& rig, DeviceRecovery& recovery) : mRig(rig), mRecovery(recovery), mState(rig.config) {
    if (!rig.config.clockMs)
        mThread = std::jthread([this] { runWatchdog(); });
}

Watchdog::~Watchdog() { wait_notify(mStop); }

void Watchdog::runWatchdog() {
    platform::setThreadName("cw-watchdog");
    while (!waitStopOrDeadline(platform::deadlineAfter(mState.period)))
        watchdogTick();
}

bool Watchdog::waitStopOrDeadline(platform::Deadline deadline) { return wait_until(mStop, 0, deadline); }

void Watchdog::watchdogTick() {
    publishDrainTimings();

    // Read before the marks: a swap stops the source only after it has marked itself.
    EngineParts& engine = mRig.engine;
    const AudioSourceKind source = engine.sources.kind();
    if (!engine.status.initialised() || mRig.recoveryInFlight || mRig.swapState != 0 || source != engine.sources.kind())
        return;

    if (source == AudioSourceKind::none) {
        if (!mRig.config.headless && mRecovery.requestAudioRecovery().started)
            mRig.engineLog("[watchdog] no audio device — attempting to open one");
        return;
    }

    const int64_t now = nowMillis(mRig.config);
    const uint32_t callbacks = engine.processor.callbackWord().value;
    const StallDetector::Verdict verdict = mState.stall.observe(callbacks, now);
    if (source == AudioSourceKind::headlessDriver) {
        if (verdict == StallDetector::Verdict::stalled)
            restartHeadlessDriver();
    } else if (verdict == StallDetector::Verdict::stalled) {
        if (mRecovery.requestAudioRecovery().started)
            mRig.engineLog("[watchdog] audio device stalled (processCount=%u) — recovering", callbacks);
    } else if (verdict == StallDetector::Verdict::running && mRig.config.rateWindowMs > 0 &&
               !engine.processor.fadeOutDone()) {
        checkRate(now);
    }
}

void Watchdog::publishDrainTimings() const {
    const PassTimings& timings = mRig.engine.control.gateway().timings();
    coreSetWatchdogStats(mRig.engine.core, timings.longestPassMicros(), timings.currentPassMicros(),
                         timings.recentLongestPassMicros());
}

void Watchdog::restartHeadlessDriver() {
    AudioSources& sources = mRig.engine.sources;
    const DeviceLock lock(mRig.deviceLock, std::try_to_lock);
    if (!lock || sources.kind() != AudioSourceKind::headlessDriver)
        return;
    mRig.engineLog("[watchdog] headless driver stalled — restarting");
    sources.stopAudioSource();
    sources.startAudioSource();
}

void Watchdog::checkRate(int64_t now) {
    const int32_t nominal = mRig.engine.processor.startRate();
    if (const auto window = mState.skew.update(mRig.engine.clock.framePosition(), nominal / 1000.0, now)) {
        mState.goodWindows = window->withinTolerance ? mState.goodWindows + 1 : 0;
        if (mState.goodWindows >= mState.goodWindowsNeeded)
            mState.escalation.reset();
    }
    if (mState.skew.skewedWindowsInARow() < mState.goodWindowsNeeded) {
        mState.skewReported = false;
        return;
    }

    const RateObservation observation{mState.skew.ratio(), mRig.sessionRate, nominal};
    switch (mState.escalation.decide(observation)) {
    case RecoveryEscalation::Decision::recover: return recoverFromSkew(observation, false);
    case RecoveryEscalation::Decision::adopt: return recoverFromSkew(observation, true);
    case RecoveryEscalation::Decision::persists:
        mRig.engineLog(
            "[watchdog] rate skew persists at the adopted rate (%.2fx of %d Hz) — no further recoveries this "
            "session; playback continues at this rate",
            observation.ratio, nominal);
        return mState.escalation.record(observation);
    case RecoveryEscalation::Decision::givenUp: return;
    }
}

void Watchdog::recoverFromSkew(const RateObservation& observation, bool adopt) {
    const auto [ratio, reported, nominal] = observation;
    if (!std::exchange(mState.skewReported, true))
        mRig.engineLog(
            "[watchdog] rate skew detected: device delivering %.2fx real-time (nominal %d Hz) — clock cannot "
            "converge, will %s",
            ratio, nominal, adopt ? "adopt the measured rate with a cold swap" : "recover with a cold swap");

    RecoveryIntent intent{.nominalRate = double(nominal),
                          .measuredRate = nominal * ratio,
                          .reportedRateDiffers = observation.reportsAnotherRate()};
    if (adopt)
        intent.adoptRate = intent.reportedRateDiffers ? reported : intent.measuredRate;
    if (!mRecovery.requestAudioRecovery(intent).started)
        return;

    mState.escalation.record(observation);
    if (!adopt)
        mRig.engineLog("[watchdog] rate skew: recovering with a cold swap (%.2fx real-time)", ratio);
    else if (intent.reportedRateDiffers)
        mRig.engineLog(
            "[watchdog] the device is still reported at %d Hz after a reopen at %d Hz: cold swap requesting the "
            "reported rate (%.2fx measured)",
            reported, nominal, ratio);
    else
        mRig.engineLog(
            "[watchdog] rate skew persisted through %d recoveries: cold swap requesting the measured rate, ~%.0f Hz "
            "(%.2fx of %d Hz)",
            mState.escalation.attempts() - 1, intent.measuredRate, ratio, nominal);
    mState.skew.rearm();
    mState.goodWindows = 0;
    mState.skewReported = false;
}

} // namespace zelkor
