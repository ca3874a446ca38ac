/*
 * Connects the device parts to the engine. Boot, start and teardown go through `runOnDeviceLane`,
 * which puts them on the lane under the device lock, or runs them in place when headless. Boot
 * opens the device, starting adopts the callback rate measured on it, and watching hooks up
 * hot-plug and the watchdog. The object also registers itself with the engine's sources, which
 * reach the session through its private overrides.
 */
#include "orchestration/devices/audio_devices.h"

#include "orchestration/devices/boot_choice.h"
#include "orchestration/devices/device_verbs.h"
#include "orchestration/devices/swap_scope.h"
#include "orchestration/devices/watchdog.h"
#include "orchestration/engine_parts.h"

namespace zelkor {

AudioDevices::AudioDevices(EngineParts& engine)
    : mEngine(engine), mSide(std::make_unique<DeviceSide>(engine)), mVerbs(std::make_unique<DeviceVerbs>(*mSide)) {
    mEngine.sources.setDevice(this);
}

AudioDevices::~AudioDevices() { mEngine.sources.setDevice(nullptr); }

// An engine without devices has no need to start the lane's thread.
void AudioDevices::runOnDeviceLane(const std::function<void()>& job) {
    const auto locked = [&] {
        // Locked inside the job, not by the caller: a caller that held the lock while it waited
        // would block lane work that needs it.
        const DeviceLock lock(mSide->rig.deviceLock);
        job();
    };
    if (mEngine.config.headless)
        locked();
    else
        mEngine.lane.runOnDeviceLane(locked);
}

void AudioDevices::chooseBootDevice() {
    if (!mEngine.config.headless)
        runOnDeviceLane([this] { bootDeviceSetup(mSide->rig, mSide->catalogue); });
}

void AudioDevices::startAudioSource() {
    runOnDeviceLane([this] { startSourceOnLane(); });
}

void AudioDevices::startSourceOnLane() {
    if (!mEngine.sources.startAudioSource())
        return;
    if (const double rate = measureCallbackRate(mSide->rig); rate != 0)
        mSide->switcher.adoptSessionRate(rate);
}

void AudioDevices::startWatching() {
    // The lane keeps this handler, and with it `this`, even after `stop`, so the object must live
    // until the lane is closed.
    mEngine.lane.handleChangesWith([this](uint32_t changes) { mSide->hotPlug.handleDeviceChanges(changes); });
    if (mEngine.config.watchdogEnabled && !mEngine.config.manualAudioPump)
        mWatchdog = std::make_unique<Watchdog>(mSide->rig, mSide->recovery);
}

void AudioDevices::stop() {
    mWatchdog.reset();
    // Cancelled before the teardown is posted, which would otherwise queue behind a debounced job
    // still waiting out its delay.
    mSide->debounced.cancel();
    runOnDeviceLane([this] { destroyDeviceSession(); });
}

void AudioDevices::destroyDeviceSession() {
    mEngine.sources.stopAudioSource();
    mSide->rig.session.reset();
}

std::vector<DeviceEntry> AudioDevices::listDevices(bool rescan) {
    const DeviceLock lock(mSide->rig.deviceLock);
    return mSide->catalogue.listDevices(rescan);
}

CurrentDevice AudioDevices::currentDevice() {
    const DeviceLock lock(mSide->rig.deviceLock);
    return mSide->catalogue.currentDevice();
}

bool AudioDevices::isRefusedPair(const std::string& output, const std::string& input) const {
    return mSide->rig.unpairablePairs.contains(output, input);
}

void AudioDevices::watchdogTick() {
    if (mWatchdog)
        mWatchdog->watchdogTick();
}

std::optional<std::string> AudioDevices::openDeviceName() {
    const auto device = mSide->rig.openDevice();
    return device ? std::optional(device->name) : std::nullopt;
}

// Needs a session: there is none before boot or after `destroyDeviceSession`.
void AudioDevices::attach() { mSide->rig.session->attach(mEngine.processor); }

void AudioDevices::detach() { mSide->rig.session->detach(); }

void AudioDevices::reportNoDevice() { mSide->reporter.reportDevices(); }

} // namespace zelkor
