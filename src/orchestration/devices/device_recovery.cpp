/*
 * Rebuilds the device session and puts an output back on it, then tells the log and the client how
 * that went. A posted entrance with a cooldown and a direct one without it both lead into
 * recoverAudio, and whoever sets the in-flight flag there must also clear it. The device lock is
 * held from before the old session goes until the report is sent. One SwitchResult carries the
 * outcome through the steps, with exceptions from the rebuild turned into its error text.
 */
#include "orchestration/devices/device_recovery.h"

#include "orchestration/config_clock.h"
#include "orchestration/engine_parts.h"
#include "zuzarader/base/text.h"

namespace zelkor {

DeviceRecovery::Answer DeviceRecovery::requestAudioRecovery(const RecoveryIntent& intent) {
    // Testing and setting in one step lets just one of two simultaneous callers through. From here
    // on every way out has to clear the flag: the cooldown refusal below, or the posted task.
    if (mRig.recoveryInFlight.exchange(true))
        return {false, "already in progress"};

    // The marker for no earlier recovery is INT64_MIN, and subtracting that from the clock would
    // overflow, so the first request skips the cooldown. With a cooldown of 5000 ms, a request
    // 1200 ms after the last end is refused.
    if (const int64_t last = lastRecoveryMs; last != kNever) {
        const long long sinceLast = nowMillis(mRig.config) - last;
        if (sinceLast < mRig.config.recoveryCooldownMs) {
            mRig.recoveryInFlight = false;
            return {false, formatText("cooldown (%lld ms since last)", sinceLast)};
        }
    }
    // The intent is captured by value, because the caller's object may be gone when the lane gets
    // to the task.
    mRig.engine.lane.postToDeviceLane([this, intent] {
        recoverAudio(intent);
        mRig.recoveryInFlight = false;
    });
    return {true, "started"};
}

// Ignores the cooldown, but a recovery that gets as far as the rebuild starts one for later
// requests.
void DeviceRecovery::reopenBecause(const std::string& device, const char* reason) {
    if (mRig.recoveryInFlight.exchange(true))
        return;
    mRig.engineLog("[devices] '%s' %s — reopening", device.c_str(), reason);
    recoverAudio({});
    mRig.recoveryInFlight = false;
}

void DeviceRecovery::recoverAudio(const RecoveryIntent& intent) {
    if (!mRig.engine.status.initialised())
        return;
    // This return and the one for a busy lock leave the time of the last recovery alone, so they
    // start no cooldown.
    if (mRig.config.headless)
        return mReporter.sendReopenDone(SwitchResult::of(kNoDevicesHeadless));
    const DeviceLock lock = awaitDeviceLock();
    if (!lock)
        return mReporter.sendReopenDone(SwitchResult::of("device busy — another swap in progress"));

    // The mark is set once the lock is held, and its destructor takes it back on each way out.
    const SwapMark mark(mRig);
    SwitchResult result;
    try {
        result = rebuildSession(intent);
    } catch (const std::exception& error) {
        result.error = std::string("recovery exception: ") + error.what();
    } catch (...) {
        result.error = "recovery exception (unknown)";
    }
    restartIdleSource();
    // Stamped after a failure too, which keeps a dead device from being reopened more often than
    // the cooldown permits.
    lastRecoveryMs = nowMillis(mRig.config);
    report(intent, result);
}

DeviceLock DeviceRecovery::awaitDeviceLock() {
    // The first try does not wait, so the log line appears just when there is something to wait
    // for.
    if (DeviceLock lock(mRig.deviceLock, std::try_to_lock); lock)
        return lock;
    mRig.engineLog("[recover] a device change is in flight — waiting for it");
    return mRig.tryDeviceLock(std::chrono::seconds(1));
}

// The order matters: explainRate names the device that is still open, the audio source stops
// before its session is destroyed, and the catalogue forgets its table before the new session is
// searched for outputs.
SwitchResult DeviceRecovery::rebuildSession(const RecoveryIntent& intent) {
    if (intent.adoptRate > 0)
        explainRate(intent);
    mRig.engine.sources.stopAudioSource();
    mRig.makeDeviceSession();
    mCatalogue.forgetTable();

    SwitchResult result = reopenAfterRecovery(intent.adoptRate);
    result.error = result.failure();
    // A switch can succeed while another kind of source drives the engine; a recovery counts as
    // successful when the device's own callback does.
    result.ok = result.ok && mRig.engine.sources.kind() == AudioSourceKind::deviceCallback;
    if (const smoothie::DeviceStatus status = mRig.session->deviceStatus(); result.ok && status.reportedRate > 0)
        mRig.sessionRate = wholeHertz(status.reportedRate);
    return result;
}

// Works down a ladder: the preferred output, the system default, the mode's own reopening, and
// last whatever output is then current. If the preferred "Headset" fails and is also the default,
// the second rung is skipped instead of trying it twice.
SwitchResult DeviceRecovery::reopenAfterRecovery(double rate) {
    const std::string preferred = mCatalogue.findPreferredOutput();
    if (!preferred.empty()) {
        const SwitchResult result = mSwitcher.forceColdSwitch(preferred, rate);
        if (result.ok)
            return result;
        mRig.engineLog("[recover] '%s' did not come back (%s) — the system default instead", preferred.c_str(),
                       result.error.c_str());
    }

    const DeviceCatalogue::SystemDefault fallback = mCatalogue.systemDefaultOutput();
    if (!fallback.name.empty() && !fallback.wireless && fallback.name != preferred)
        return mSwitcher.forceColdSwitch(fallback.name, rate);
    // An error text ends the ladder. Otherwise the current output is reopened once more, since the
    // call here was not given the rate.
    if (const std::string error = mMode.reopenOnSystemDefault(); !error.empty())
        return SwitchResult::of(error);
    return mSwitcher.reopenCurrentOutput(rate);
}

void DeviceRecovery::restartIdleSource() {
    AudioSources& sources = mRig.engine.sources;
    // An exception that escaped here would skip the report and leave the in-flight flag set, which
    // would block later recoveries.
    try {
        if (sources.kind() == AudioSourceKind::none)
            sources.startAudioSource();
    } catch (const std::exception& error) {
        mRig.engineLog("[recovery] no audio source after the failed recovery: %s", error.what());
    } catch (...) {
        mRig.engineLog("[recovery] no audio source after the failed recovery");
    }
}

void DeviceRecovery::explainRate(const RecoveryIntent& intent) const {
    const std::string name = mRig.openDeviceName("audio device");
    if (intent.reportedRateDiffers)
        mRig.engineLog(
            "[watchdog] '%s' is run at %.0f Hz by another app or the system, not the %.0f Hz the engine asked for. "
            "Playback continues at %.0f Hz.",
            name.c_str(), intent.adoptRate, intent.nominalRate, intent.adoptRate);
    else
        mRig.engineLog(
            "[watchdog] '%s' reports %.0f Hz but is delivering ~%.0f Hz. Playback continues at the measured rate; "
            "pitch and timing may be slightly off. This is a fault in the device or its driver, not in the engine.",
            name.c_str(), intent.nominalRate, intent.measuredRate);
}

void DeviceRecovery::report(const RecoveryIntent& intent, const SwitchResult& result) {
    mRig.engineLog("[recover] %s (err='%s')", result.ok ? "restored real audio" : "device down — watchdog will retry",
                   result.error.c_str());
    // The client gets a reason even when the failure brought no text, and no device list follows a
    // failure.
    if (!result.ok)
        return mReporter.sendReopenDone(
            SwitchResult::of(result.error.empty() ? "audio device not yet recovered" : result.error));

    if (intent.adoptRate > 0 && intent.reportedRateDiffers)
        mRig.engineLog(
            "[recover] session rate is now %.0f Hz (the rate the device is run at elsewhere; the engine had opened "
            "it at %.0f Hz)",
            result.rate, intent.nominalRate);
    else if (intent.adoptRate > 0)
        mRig.engineLog(
            "[recover] session rate is now %.0f Hz (asked for the measured ~%.0f Hz; the device reported %.0f Hz)",
            result.rate, intent.adoptRate, intent.nominalRate);
    mReporter.sendReopenDone(result);
    mReporter.reportDevices();
}

} // namespace zelkor
