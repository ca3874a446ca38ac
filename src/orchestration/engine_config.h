// Every setting with which the engine is brought up. The host fills it; the engine keeps a copy, in which the device
// side notes the rate and the channel counts that it really got.
#pragma once

#include "core/core.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zelkor {

class HeadlessPacer;

namespace smoothie {
class DriverFactory;
}

struct EngineConfig {
    // The shape of the audio.
    int32_t sampleRate = 48000;
    int32_t hardwareBufferSize = 0; ///< Frames; 0: the device's smallest of 128 or more.
    int32_t blockSize = 0;          ///< Frames; 0: follow the device's buffer.
    int32_t outputChannels = -1;    ///< -1: all that the device has.
    int32_t inputChannels = -1;     ///< -1: all that the device has; 0: no input.
    uint32_t reservedLanes = 0;     ///< Channels kept free above the device's.

    // The synthesis engine and its core.
    std::string engineOptions;     ///< Lines of "name=value\n".
    ZuzaraderCore* core = nullptr; ///< A core to adopt; null: make one.
    int32_t epochFloor = 0;        ///< The lowest guest generation to publish.
    int32_t lateLimitMs = 0;       ///< A timed event later than this is dropped; 0 or less: never.

    // Memory.
    bool makeShmSegment = true; ///< Put the arena where other processes can watch it.
    bool shmCommands = false;   ///< Also make the command peer's segment.
    uint64_t assetsLaneBytes = 8 << 20;
    uint64_t returnsLaneBytes = 8 << 20;

    // What drives the blocks when no device does.
    bool headless = false;                        ///< A timer.
    std::shared_ptr<HeadlessPacer> headlessPacer; ///< That timer; empty: the system's.
    bool manualAudioPump = false;                 ///< Requests to render, and nothing else.
    std::function<void()> beforeRenderBlock;      ///< Runs before each block that is rendered on request.
    /// Runs on the thread that rebuilds the guest, once the old one has rendered its last block and before the new one
    /// starts the output taps afresh. It must not wait for the engine.
    std::function<void()> onBeforeRebuild;

    // Time.
    bool fixedStartTime = false; ///< The clock counts rendered frames and ignores the wall.
    double startTime = 0.0;      ///< NTP seconds of its first frame; 0: whenever that is rendered.
    double defaultTempo = 120.0;
    std::function<int64_t()> clockMs; ///< The clock of the watchdog and the device side; empty: the steady clock.

    // The watchdog.
    bool watchdogEnabled = false;
    int32_t stallLimitMs = 2500;
    int32_t watchdogPeriodMs = 250;
    int32_t rateWindowMs = 5000; ///< 0 or less: the device's rate is not checked.
    double rateTolerance = 0.05;
    int32_t ratePersistence = 2; ///< Windows for which a skew must last.
    int32_t maxRecoveryAttempts = 3;
    int32_t recoveryCooldownMs = 3000;

    // Work that the host takes over.
    bool hostDrainsEgress = false; ///< It reads the egress rings itself.
    /// Delivers what waits in the egress rings on the calling thread, unless the host's reader is at it; false then.
    /// Empty: only the reader delivers.
    std::function<bool()> deliverEgressHere;
    bool externalControlDrain = false; ///< No thread drains the control rings; it calls `drainControl`.

    // Devices and names.
    std::string outputDevice; ///< Empty: the default; "__system__": follow the system's default.
    std::string inputDevice;  ///< "__none__": no input.
    std::string audioDriver;
    std::shared_ptr<smoothie::DriverFactory> driverFactory; ///< Empty: the system's drivers.
    std::string appName = productName();                    ///< Shown by audio, MIDI and Link registries.
    std::string bindAddress = "127.0.0.1";
};

} // namespace zelkor
