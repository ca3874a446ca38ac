// Turns a request to switch devices into a plan: which driver, which rate, how many inputs, and whether the synthesis
// engine has to be rebuilt. Pure functions, for any thread.
#pragma once

#include "orchestration/devices/device_names.h"
#include "zuzarader/base/saturate.h"

#include <optional>

namespace zelkor {

/// Rates are compared, stored and reported in whole hertz.
inline int32_t wholeHertz(double rate) { return saturate<int32_t>(rate); }

bool listsRate(std::span<const double> rates, double rate);

/// The listed rate nearest to `wanted`; 0 when that is listed itself, is not above 0, or nothing is listed.
double nearestRate(std::span<const double> rates, double wanted);

struct SwitchRequest {
    std::string output = {}; ///< Empty: keep it.
    std::string input = {};  ///< Empty: keep it; `kNoInput`: none.
    double rate = 0;         ///< 0 or less: keep it.
    int32_t buffer = 0;      ///< 0 or less: keep it.
    bool forceCold = false;
    bool transient = false; ///< Not the user's choice: it is not remembered, and does not move to a requested driver.
    bool reopen = false;    ///< Opens the device again even when nothing about it changes.

    /// A driver that was asked for but is not in use may take the switch over.
    bool allowDriverChange() const { return !transient; }
};

struct SwitchContext {
    bool hasSession = false;
    std::string currentDriver;
    std::string requestedDriver;
    std::string pinnedOutput;
    std::string currentOutput;
    std::vector<DeviceAddress> pairs; ///< Every listed device of every driver, both ways.
    Names wirelessNames;
    double currentRate = 0; ///< 0 with a session but no open device.
    int32_t currentOutputs = 0;
    int32_t currentInputs = 0;
    int32_t requestedInputs = 0; ///< The count given at start-up.
    int32_t preWirelessRate = 0;
    int32_t rememberedRate = 0; ///< The rate at which the requested output last ran.
    uint32_t capabilities = 0;  ///< `guestDescriptorWord`.

    // What a first plan shows to be worth asking the devices.
    std::vector<double> outputRates;
    std::vector<double> inputRates;
    int32_t outputDeviceChannels = -1;
    int32_t inputDeviceChannels = -1;  ///< Of the planned input, when inputs are being switched on.
    int32_t plannedInputChannels = -1; ///< Of the planned input, for the choice between hot and cold.
};

struct SwitchPlan {
    std::string error;             ///< Not empty: the request cannot be carried out.
    bool crossDriver = false;      ///< The first named device is on another driver:
    std::string crossDriverName;   ///< that driver,
    std::string crossDriverDevice; ///< and that device as it lists it.
    bool keptDriver = false;       ///< The requested driver is set aside: only the current one has the named devices.
    std::string input;
    double rate = 0;           ///< 0 or less: keep it.
    bool rateRestored = false; ///< It is the rate from before a wireless device.
    bool rateSnapped = false;  ///< It is the nearest that the device offers.
    int32_t inputsOn = -1;     ///< The inputs to switch on; -1 when they are not being switched on.
    int32_t inputsWanted = 0;
    bool channelsCold = false; ///< The channel counts alone call for a rebuild.
    bool cold = false;
    bool hotChange = false; ///< The running engine is to take a new rate or channel count.
};

SwitchPlan planSwitchTarget(const SwitchRequest& request, const SwitchContext& context);

/// The driver on which the planned devices are to be found: the other driver, else the current one.
inline std::string planDriverName(const SwitchPlan& plan, const SwitchContext& context) {
    return plan.crossDriver ? plan.crossDriverName : context.currentDriver;
}

} // namespace zelkor
