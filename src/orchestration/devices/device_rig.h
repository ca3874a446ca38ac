// What the collaborators of the device side share: the engine's parts, the device session and the user's choices.
//
// Everything but the atomics is guarded by `deviceLock`, as are the formats in the engine's configuration. Device work
// runs on the device lane, so the lock is contended only by the host's listings and the watchdog's headless restart.
#pragma once

#include "orchestration/devices/device_choices.h"
#include "orchestration/devices/session/device_session.h"

#include <mutex>
#include <set>

namespace zelkor {

struct EngineParts;

using DeviceLock = std::unique_lock<std::recursive_timed_mutex>;

inline constexpr const char* kSwapInProgress = "swap already in progress";
inline constexpr const char* kNoDevicesHeadless = "no audio devices (headless)";

/// Outputs and inputs that failed to open together. Switching adds to it; the device tables read it.
class UnpairablePairs {
public:
    void add(const std::string& output, const std::string& input) {
        const std::lock_guard lock(mMutex);
        mPairs.emplace(output, input);
    }
    bool contains(const std::string& output, const std::string& input) const {
        if (output.empty() || input.empty())
            return false;
        const std::lock_guard lock(mMutex);
        return mPairs.contains({output, input});
    }

private:
    mutable std::mutex mMutex;
    std::set<std::pair<std::string, std::string>> mPairs;
};

struct DeviceRig {
    explicit DeviceRig(EngineParts& engine);

    [[gnu::format(printf, 2, 3)]] void engineLog(const char* format, ...) const;

    /// The device lock, unless it stays busy for so long.
    DeviceLock tryDeviceLock(std::chrono::milliseconds patience = std::chrono::seconds(3));

    /// A fresh session in place of the old one, with its drivers scanned and no device open. Its current driver is
    /// the active one, or else the system's first choice.
    void makeDeviceSession();
    /// Makes the active driver the session's current one, or else the system's first choice.
    void restoreActiveDriver();

    /// Empty without a session or an open device.
    std::optional<smoothie::DeviceSnapshot> openDevice() const { return session ? session->snapshot() : std::nullopt; }
    std::string openDeviceName(const char* otherwise = "") const;
    std::string currentDriverName() const { return session ? session->currentDriverName() : ""; }

    /// Of the open device, else the configured ones.
    std::pair<int32_t, int32_t> currentRateAndBuffer() const;
    void storeRate(double rate);
    /// Sets the number of inputs for the next bring-up.
    void storeInputs(int32_t count);

    EngineParts& engine;
    EngineConfig& config;
    std::recursive_timed_mutex deviceLock;
    std::unique_ptr<smoothie::DeviceSession> session; ///< Null when the engine runs without a device.
    DeviceChoices choices;
    UnpairablePairs unpairablePairs;

    /// Switches and recoveries, which nest. The watchdog stands aside for them.
    std::atomic<int32_t> swapState = 0;
    std::atomic<bool> recoveryInFlight = false;
    std::atomic<int32_t> sessionRate = 0; ///< The rate that the device reports, or was opened at.
};

/// Counts a switch or a recovery as under way while it lives.
class SwapMark {
public:
    explicit SwapMark(DeviceRig& rig) : mRig(rig) { ++mRig.swapState; }
    ~SwapMark() { --mRig.swapState; }
    SwapMark(const SwapMark&) = delete;
    SwapMark& operator=(const SwapMark&) = delete;

private:
    DeviceRig& mRig;
};

} // namespace zelkor
