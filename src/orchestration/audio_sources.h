// What drives the blocks: the device's callback, the headless driver, or nothing.
//
// Starting and stopping is for one thread at a time: bring-up, the device lane, or a holder of the device lock. Any
// thread but the audio thread may call the rest.
#pragma once

#include "orchestration/engine_config.h"
#include "orchestration/headless_driver.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace zelkor {

class OscEgress;

enum class AudioSourceKind : int32_t { none, deviceCallback, headlessDriver };

/// What the sources ask of the device side.
class DeviceSource {
public:
    /// Empty while no device is open.
    virtual std::optional<std::string> openDeviceName() = 0;
    /// Makes the open device call the processor.
    virtual void attach() = 0;
    virtual void detach() = 0;
    /// There is no device to start: clients are to be sent the device reports.
    virtual void reportNoDevice() = 0;

protected:
    ~DeviceSource() = default;
};

class AudioSources {
public:
    AudioSources(const EngineConfig& config, ZuzaraderProcessor& processor, OscEgress& egress);

    /// Without one, an engine that is not headless stays idle.
    void setDevice(DeviceSource* device) { mDevice = device; }

    /// Starts whichever source there is, and waits up to 5 s for its first block. False when none came.
    bool startAudioSource();
    /// Announces nothing.
    void stopAudioSource();
    AudioSourceKind kind() const { return audioSource; }

    /// Logs the source and tells subscribers, when it is not the one they last heard of.
    void announceAudioSource();
    void setAnnouncing(bool announcing);
    /// Tells one client, whether it has subscribed or not.
    void sendSnapshot(int32_t source) const;

private:
    const char* sourceName() const;
    bool attachDevice();
    bool awaitFirstBlock(uint32_t callbacksBefore);

    const EngineConfig& mConfig;
    ZuzaraderProcessor& mProcessor;
    OscEgress& mEgress;
    DeviceSource* mDevice = nullptr;
    HeadlessDriver headless;
    std::atomic<AudioSourceKind> audioSource = AudioSourceKind::none;

    mutable std::mutex sourceMutex;
    bool announceSources = false;
    std::string_view announcedSource;
};

} // namespace zelkor
