/*
 * Commands under the gamepad prefix are run through the handle, while subscriptions are also
 * entered in the egress. `mRelay` carries replies and events back.
 */
#include "controllers/gamepad_control.h"

namespace zelkor {

using namespace zuzarader;

namespace {

std::string describeDevices(OscArguments list) { return "[gamepad] devices: [" + takeSlugList(list) + "]"; }

} // namespace

GamepadControl::GamepadControl(OscEgress& egress)
    : mEgress(egress), mRelay(egress, "gamepad", describeDevices), mHandle(zuzarader_gamepad_start(mRelay)) {}

bool GamepadControl::handleCommand(const DrainCallCtx& call, Bytes message) {
    const std::string_view address = oscAddress(message);
    if (!address.starts_with(kGamepadPrefix))
        return false;
    const std::string_view verb = address.substr(kGamepadPrefix.size());
    const bool subscribes = verb == "notify/subscribe";
    // Set before the command runs, because its replies go to this client.
    mRelay.setClient(call.source);

    if (subscribes || verb == "notify/unsubscribe")
        mEgress.setSubscribed(NotifyGamepad, subscribes);
    if (const char* refusal = mHandle ? zuzarader_gamepad_command(*mHandle, message) : nullptr)
        mEgress.sendError(call.source, message, refusal);
    if (subscribes)
        mEgress.sendTokenReply(call.source, message, "/zuzarader/gamepad/notify/subscribe.reply");
    // True means that the address belongs here, even if the command was refused.
    return true;
}

} // namespace zelkor
