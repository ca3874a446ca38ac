// The machine's game controllers. One thread makes the system, uses it and destroys it, after its controllers.
#pragma once

#include "zuzarader/gamepad/pad_state.h"

#include <memory>
#include <optional>
#include <string>

namespace zuzarader {

class Gamepad {
public:
    virtual ~Gamepad() = default;

    virtual std::string name() const = 0;
    /// As of the system's last update. Empty once the controller has gone.
    virtual std::optional<PadReading> read() = 0;
    /// The motors keep these speeds until the next call.
    virtual void setMotors(uint16_t low, uint16_t high) = 0;
};

class GamepadSystem {
public:
    virtual ~GamepadSystem() = default;

    /// Takes in what the controllers have sent.
    virtual void update() = 0;
    /// A controller that is not open yet; null when there is none. The first one may take a while.
    virtual std::unique_ptr<Gamepad> openAnother() = 0;
};

/// Without SDL on the machine, this system has no controllers.
std::unique_ptr<GamepadSystem> openMachineGamepads();

} // namespace zuzarader
