// One host's view of the game controllers: which of them it hears, and the OSC messages that it gets. Any thread may
// call; the outlet is called without the lock.
#pragma once

#include "zuzarader/gamepad/poller.h"
#include "zuzarader/peripheral/device_list.h"
#include "zuzarader/peripheral/event_outlet.h"

namespace zuzarader {

/// A controller by its slug, and whether this host hears it.
using GamepadDeviceEntry = ListedDevice;

class GamepadInstance final : public GamepadListener {
public:
    GamepadInstance(EventOutlet& outlet, std::span<const std::string> connected);

    /// With "*" it also decides for the controllers that come later. Announces the list if anything changed.
    void enable(std::string_view target, bool on);

    void announceDevices() { mOutlet.announce(encode_gamepad_devices("/zuzarader/gamepad/devices")); }
    void replyDevices() { mOutlet.reply(encode_gamepad_devices("/zuzarader/gamepad/devices.reply")); }

    void onConnected(const std::string& slug) override;
    void onChange(const std::string& slug, const InputChange& change, TimeTag time) override;
    void onDisconnected(const std::string& slug) override;

private:
    bool isEnabled(const std::string& slug);
    std::vector<uint8_t> encode_gamepad_devices(std::string_view address);

    EventOutlet& mOutlet;
    std::mutex mMutex;
    std::vector<GamepadDeviceEntry> mDevices; ///< In the order in which they became known.
    bool mEnablesNewcomers = true;
};

} // namespace zuzarader
