// What the user has asked for and what has worked: all that steers the next switch, recovery or hot-plug.
#pragma once

#include "orchestration/devices/switch_plan.h"

#include <map>

namespace zelkor {

struct EngineConfig;

struct DeviceChoices {
    explicit DeviceChoices(const EngineConfig& config);

    /// After a switch that worked. `driver` is the one it plays on, and empty without a device.
    void rememberChoice(const SwitchRequest& request, double rate, const std::string& driver);

    std::string mode() const { return pinnedOutput.empty() ? "system" : pinnedOutput; }

    // To return to whenever they are there.
    std::string preferredOutput;
    bool preferredOutputPending = false; ///< It is still the words of the command line, which no device has matched.
    std::string preferredInput;

    std::string pinnedOutput; ///< The device mode; empty: follow the system's default.
    std::string mLastInputDeviceName;
    std::string activeDriver;    ///< The driver on which a recovery starts.
    std::string requestedDriver; ///< Asked for but not in use: the next switch looks for its devices there.

    int32_t requestedInputs; ///< The count given at start-up.
    int32_t preWirelessRate; ///< The rate of the last device that was not wireless.
    std::map<std::string, int32_t> lastRateByDevice;
    std::map<std::string, std::string> lastOutputByDriver;
};

} // namespace zelkor
