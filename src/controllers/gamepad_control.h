// The verbs under "/zuzarader/gamepad/". They run on the control drain; the controllers are polled from construction
// until `stop`.
#pragma once

#include "controllers/event_relay.h"
#include "core/route_table.h"
#include "zuzarader/gamepad/gamepad.h"

namespace zelkor {

class GamepadControl {
public:
    explicit GamepadControl(OscEgress& egress);

    /// Stops the motors, and waits for an event that is being sent.
    void stop() { mHandle.reset(); }

    /// False for a message that is not one of these verbs' kind.
    bool handleCommand(const DrainCallCtx& call, Bytes message);

private:
    OscEgress& mEgress;
    EventRelay mRelay;
    zuzarader::OwnedGamepadHandle mHandle;
};

} // namespace zelkor
