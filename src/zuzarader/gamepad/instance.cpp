/*
 * Turns the poller's callbacks into OSC messages for one host. A controller that comes or goes
 * changes a list under the mutex, and then the whole list is announced. An input change is looked
 * up in that list and becomes one event if its controller is enabled. The mutex is released before
 * an announcement, because encoding the list takes it again and `std::mutex` is not recursive.
 */
#include "zuzarader/gamepad/instance.h"

#include <utility>

namespace zuzarader {
namespace {

using zelkor::OscWriter;

/// What the longer of the two events needs beside its two texts.
constexpr size_t kEventOverhead = 68;

size_t encode_gamepad_event(std::string_view slug, const InputChange& change, TimeTag time,
                            zelkor::MutableBytes buffer) {
    const bool isButton = change.kind == InputChange::Kind::button;
    OscWriter writer(buffer, isButton ? "/zuzarader/gamepad/in/button" : "/zuzarader/gamepad/in/axis");
    writer.add(slug, change.name);
    if (isButton)
        writer.add(int32_t{change.pressed}, change.value, change.edge);
    else
        writer.add(change.value);
    return writer.add(zelkor::OscTime{time}).finish().size();
}

} // namespace

GamepadInstance::GamepadInstance(EventOutlet& outlet, std::span<const std::string> connected) : mOutlet(outlet) {
    for (const std::string& slug : connected)
        mDevices.push_back({slug, true});
}

void GamepadInstance::enable(std::string_view target, bool on) {
    std::unique_lock guard(mMutex);
    // Only "*" touches the choice for newcomers. `|=` below does not short-circuit, so a matching
    // entry is set even after a change was found.
    bool changed = target == kEveryGamepad && std::exchange(mEnablesNewcomers, on) != on;
    for (GamepadDeviceEntry& device : mDevices)
        if (target == kEveryGamepad || target == device.slug)
            changed |= std::exchange(device.enabled, on) != on;
    guard.unlock();
    if (changed)
        announceDevices();
}

void GamepadInstance::onConnected(const std::string& slug) {
    std::unique_lock guard(mMutex);
    mDevices.push_back({slug, mEnablesNewcomers});
    guard.unlock();
    announceDevices();
}

void GamepadInstance::onChange(const std::string& slug, const InputChange& change, TimeTag time) {
    // The 68 bytes fit a button event: 32 for the padded address, 8 for the type tags, up to 4 of
    // padding for each text, and 20 for two integers, a float and the time tag.
    if (isEnabled(slug))
        mOutlet.pushEvent(kEventOverhead + slug.size() + change.name.size(), [&](zelkor::MutableBytes buffer) {
            return encode_gamepad_event(slug, change, time, buffer);
        });
}

void GamepadInstance::onDisconnected(const std::string& slug) {
    std::unique_lock guard(mMutex);
    std::erase_if(mDevices, [&](const GamepadDeviceEntry& device) { return device.slug == slug; });
    guard.unlock();
    announceDevices();
}

bool GamepadInstance::isEnabled(const std::string& slug) {
    const std::lock_guard guard(mMutex);
    // A slug that is not listed counts as disabled.
    const auto device = std::ranges::find(mDevices, slug, &GamepadDeviceEntry::slug);
    return device != mDevices.end() && device->enabled;
}

std::vector<uint8_t> GamepadInstance::encode_gamepad_devices(std::string_view address) {
    const std::lock_guard guard(mMutex);
    return zelkor::buildOscMessageWith(address, [&](OscWriter& writer) { addDeviceList(writer, mDevices); });
}

} // namespace zuzarader
