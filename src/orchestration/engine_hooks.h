// What a host may have the engine ask or tell it about its devices. Each may be empty, and is then skipped.
#pragma once

#include "orchestration/devices/switch_result.h"

#include <functional>
#include <string_view>

namespace zelkor {

struct EngineHooks {
    /// "swap:start", "swap:failed", "swap:complete" or "swap:recovered", on the device lane.
    std::function<void(std::string_view event, const SwitchResult& result)> onSwapEvent;
    /// Opens the device of an engine that has no device session; a text is why it could not.
    std::function<std::string(bool withInputs)> openWithoutSession;
    /// Asked before a switch rebuilds the engine; a text stops the rebuild, which then falls back to safe defaults.
    std::function<std::string()> restartVeto;
    /// The rate at which the host runs when a driver is switched without a device session.
    std::function<double()> driverRateQuery;
    /// At the top of every turn of the device lane, on its thread.
    std::function<void()> deviceLaneTurn;

    void swapEvent(std::string_view event, const SwitchResult& result) const {
        if (onSwapEvent)
            onSwapEvent(event, result);
    }
};

} // namespace zelkor
