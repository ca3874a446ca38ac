// How a name that a user gave finds a device or a driver. Pure functions, for any thread.
#pragma once

#include "orchestration/devices/session/driver.h"

#include <string_view>

namespace zelkor {

using smoothie::Direction;
using smoothie::Names;

inline constexpr std::string_view kSystemOutput = "__system__";
inline constexpr std::string_view kNoInput = "__none__";
/// The row that reports add to a driver's outputs. As an output it means `kSystemOutput`.
inline constexpr std::string_view kSystemDefaultEntry = "System Default";
/// The driver whose devices always run both ways, and which has no default device.
inline constexpr std::string_view kAsioDriver = "ASIO";

/// As a channel count to ask for: all that the device has.
inline constexpr int32_t kAllChannels = 64;

inline bool namesAnOutput(std::string_view name) { return !name.empty() && name != kSystemOutput; }
inline bool namesAnInput(std::string_view name) { return !name.empty() && name != kNoInput; }

struct DeviceAddress {
    std::string driver;
    std::string device;

    std::string display() const { return driver + " : " + device; }
};

/// "Speakers (2)" is a numbered variant of "Speakers": the same device, which the system has met again.
bool isNumberedVariant(std::string_view candidate, std::string_view base);
bool namesMatch(std::string_view a, std::string_view b);
bool listHasMatchingName(const Names& names, std::string_view name);

/// The index of the entry that equals `name`, else of the first numbered variant of it, else -1.
int32_t findNameIndex(std::string_view name, const Names& names);
/// The entry that equals `name`, else the first numbered variant of it, else nothing.
std::string resolveNameInList(std::string_view name, const Names& names);
/// Whether an entry equals `name` or is a numbered variant of it; a variant of an entry is not listed.
bool isListedName(std::string_view name, const Names& names);
/// The same, but `name` itself when it is not listed.
std::string canonicalDeviceName(const std::string& name, const Names& names);

/// The shortest candidate that holds every word of `request`, in any order and letter case; of equally short ones the
/// first. Empty when there is none.
std::string matchByWords(std::string_view request, const Names& candidates);
/// The display texts of the devices, in their order; with `restrict` only of those of `driver`.
Names deviceDisplayList(std::span<const DeviceAddress> devices, bool restrict, std::string_view driver);

/// The device with the shortest display text that holds every word of `request`, in any order and letter case. Those
/// of `driver` go first. Null when there is none.
const DeviceAddress* matchOutputByWords(std::string_view request, std::string_view driver,
                                        std::span<const DeviceAddress> devices);

struct DriverChoice {
    std::string name;    ///< Empty: the default driver stays.
    std::string message; ///< Why it stays.
};

DriverChoice resolveAudioDriver(const std::string& requested, const Names& available, bool deviceNamed);

/// " [ALSA] [JACK]"
std::string bracketed(const Names& names);

/// The candidate that stands for `preferred`, unless that is empty, "no input" or not among them: then `fallback`.
std::string pickPreferredInput(const std::string& preferred, const std::string& fallback, const Names& candidates);

/// Whether the system's new default output is to be followed: nothing is pinned, and it is a real device other than
/// the current output.
bool shouldFollowDefault(const std::string& newDefault, const std::string& currentOutput, bool isVirtual,
                         const std::string& pinned);

/// `value` when it lies in [low, high], else `fallback`.
constexpr int32_t clampOr(int32_t value, int32_t fallback, int32_t low, int32_t high) {
    return value >= low && value <= high ? value : fallback;
}

/// How many inputs to open. A negative `requested` leaves it to the count given at start-up, and `deviceChannels` is
/// 0 or less when it is unknown.
int32_t inputChannelCount(int32_t requested, int32_t configured, int32_t deviceChannels);

/// Empty when both names are listed or special.
std::string unknownDeviceError(const std::string& output, const std::string& input, const Names& names);

} // namespace zelkor
