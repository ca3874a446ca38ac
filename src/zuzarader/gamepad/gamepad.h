// The game controllers, as their host sees them. All the handles of a process share one polling thread, which runs from
// the first start to the last stop. Each has its own choice of the controllers that it hears.
//
// Any thread may use a handle. Its outlet is also called from the polling thread, until the handle's destruction.
#pragma once

#include "zuzarader/peripheral/event_outlet.h"

#include <memory>

namespace zuzarader {

inline constexpr std::string_view kGamepadPrefix = "/zuzarader/gamepad/";

class GamepadInstance;

void zuzarader_gamepad_stop(GamepadInstance* handle);

struct GamepadStopper {
    void operator()(GamepadInstance* handle) const { zuzarader_gamepad_stop(handle); }
};
using OwnedGamepadHandle = std::unique_ptr<GamepadInstance, GamepadStopper>;

/// Does not wait for the controllers: each is announced when it is found.
OwnedGamepadHandle zuzarader_gamepad_start(EventOutlet& outlet);

/// Runs a verb. Returns why it was refused, or null.
const char* zuzarader_gamepad_command(GamepadInstance& handle, zelkor::Bytes packet);

} // namespace zuzarader
