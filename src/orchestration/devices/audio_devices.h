// The device side as the engine and its host see it.
//
// The thread that brings the engine up makes it before the control drain starts, calls the three steps in their order,
// and later `stop`. In between, any thread but the audio thread may ask for the listings, which wait for device work.
#pragma once

#include "orchestration/audio_sources.h"
#include "orchestration/devices/device_entry.h"

namespace zelkor {

class DeviceVerbs;
class Watchdog;
struct DeviceSide;
struct EngineParts;

class AudioDevices final : private DeviceSource {
public:
    explicit AudioDevices(EngineParts& engine);
    virtual ~AudioDevices();

    /// Before the core starts: opens a device, unless the engine is headless, and puts its format in the configuration.
    void chooseBootDevice();
    /// Once the core and the drain run.
    void startAudioSource();
    /// Once the engine is up: from now on hot-plug and the watchdog act.
    void startWatching();
    /// After the drain has stopped and before the device lane closes. It may be called again.
    void stop();

    std::vector<DeviceEntry> listDevices(bool rescan);
    CurrentDevice currentDevice();
    bool isRefusedPair(const std::string& output, const std::string& input) const;

    /// For whoever moves `EngineConfig::clockMs`.
    void watchdogTick();

private:
    std::optional<std::string> openDeviceName() override;
    void attach() override;
    void detach() override;
    void reportNoDevice() override;

    void runOnDeviceLane(const std::function<void()>& job);
    // These two run on the lane, with the device lock held.
    void startSourceOnLane();
    void destroyDeviceSession();

    EngineParts& mEngine;
    const std::unique_ptr<DeviceSide> mSide;
    const std::unique_ptr<DeviceVerbs> mVerbs;
    std::unique_ptr<Watchdog> mWatchdog;
};

} // namespace zelkor
