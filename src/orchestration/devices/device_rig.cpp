/*
 * Creates the device session, picks its driver and keeps the engine's record of rate and channels
 * in step with the core. The session is replaced as a whole, and the driver choice is applied
 * again to each new one. Questions about the open device go through a snapshot and fall back to
 * the configuration when there is none.
 */
#include "orchestration/devices/device_rig.h"

#include "core/core_log.h"
#include "orchestration/devices/session/juce_bridge.h"
#include "orchestration/devices/session/system_drivers.h"
#include "orchestration/engine_parts.h"
#include "orchestration/zuzarader_engine.h"

namespace zelkor {
namespace {

/// A JACK server that runs has usually taken the sound card, so it goes first. With no device anywhere it is also the
/// one to wait on.
std::string firstChoiceOfDriver(const smoothie::DeviceSession& session) {
    using smoothie::kAlsaDriver, smoothie::kJackDriver;
    return !session.listsAnyDevice(kJackDriver) && session.listsAnyDevice(kAlsaDriver) ? kAlsaDriver : kJackDriver;
}

} // namespace

DeviceRig::DeviceRig(EngineParts& engine) : engine(engine), config(engine.config), choices(engine.config) {}

void DeviceRig::engineLog(const char* format, ...) const {
    va_list arguments;
    va_start(arguments, format);
    coreVprintf(engine.core, format, arguments);
    va_end(arguments);
}

// The thread sanitizer of g++ 12 does not see a lock that is taken against the steady clock.
DeviceLock DeviceRig::tryDeviceLock(std::chrono::milliseconds patience) {
    // A lock object comes back in either case; the caller must test whether it owns the mutex.
    return {deviceLock, std::chrono::system_clock::now() + patience};
}

void DeviceRig::makeDeviceSession() {
    smoothie::installDeviceLog([](const std::string& line) { coreLogLine(nullptr, line); });
    // The callback just notes bits on the device lane and does no device work on its own thread.
    // It captures the rig, so the rig must outlive the session.
    const auto wakeOnDeviceChange = [this](smoothie::DeviceChange change) {
        engine.lane.noteChanges(static_cast<uint32_t>(change));
    };
    const smoothie::SystemDrivers systemDrivers;
    const smoothie::DriverFactory* factory = config.driverFactory.get();

    // Assigning alone would build the new session before destroying the old one, and both would
    // exist at once. Resetting first prevents that.
    session.reset();
    session = std::make_unique<smoothie::DeviceSession>(smoothie::DriverOptions{appName(), wakeOnDeviceChange},
                                                        factory ? *factory : systemDrivers);
    restoreActiveDriver();
}

void DeviceRig::restoreActiveDriver() {
    // The fallback runs when the session refuses the active driver. A configured driver factory
    // rules it out, because the names ALSA and JACK need not exist there.
    if (session && !session->setCurrentDriver(choices.activeDriver) && !config.driverFactory)
        session->setCurrentDriver(firstChoiceOfDriver(*session));
}

std::string DeviceRig::openDeviceName(const char* otherwise) const {
    const auto device = openDevice();
    return device ? device->name : otherwise;
}

std::pair<int32_t, int32_t> DeviceRig::currentRateAndBuffer() const {
    if (const auto device = openDevice())
        return {wholeHertz(device->format.rate), device->format.bufferSize};
    return {config.sampleRate, config.hardwareBufferSize};
}

// The atomic and the configured rate get the same whole number, so a reader without the lock sees
// the rate that the configuration holds.
void DeviceRig::storeRate(double rate) { sessionRate = config.sampleRate = wholeHertz(rate); }

// The core is also handed the configured output count, so a caller that changes both must set the
// outputs first.
void DeviceRig::storeInputs(int32_t count) {
    config.inputChannels = count;
    coreSetChannels(engine.core, count, config.outputChannels);
}

} // namespace zelkor
