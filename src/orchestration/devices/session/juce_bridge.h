// JUCE's JACK and ALSA device types, in our own terms. Nothing else sees JUCE. One thread at a time may call.
#pragma once

#include "orchestration/devices/session/driver.h"

namespace zelkor::smoothie {

/// Sends JUCE's log lines to `writeLine`. Only the first call in a process counts.
void installDeviceLog(std::function<void(const std::string&)> writeLine);

class JuceDeviceType {
public:
    static JuceDeviceType jack(const std::string& clientName);
    static JuceDeviceType alsa();

    /// The JACK type opens a client to do this. The ALSA type only ever does it once.
    void scan();
    Names deviceNames(Direction direction) const;

    /// Null when the last scan found neither name. `onDeath` is called, on a thread of the driver's, when the device
    /// stops by itself.
    std::unique_ptr<Device> createDevice(const std::string& output, const std::string& input,
                                         std::function<void()> onDeath = {});

private:
    struct Type;

    explicit JuceDeviceType(std::shared_ptr<Type> type) : mType(std::move(type)) {}

    std::shared_ptr<Type> mType; ///< Shared with its devices, which refer to it.
};

} // namespace zelkor::smoothie
