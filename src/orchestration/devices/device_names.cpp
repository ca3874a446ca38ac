/*
 * Compares, finds and chooses device and driver names, and works out a few decisions from them
 * without touching a device. Two rules of matching exist side by side: one for listed names, which
 * allows for a counter such as " (2)" at the end, and a looser one by words for what a person
 * types. The lookups in a list all rest on findNameIndex, so they agree on which entry a name
 * means.
 */
#include "orchestration/devices/device_names.h"

#include "zuzarader/base/text.h"

#include <algorithm>

namespace zelkor {
namespace {

Names splitWords(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    Names words;
    // After the last word `end` is npos; the next search from there finds nothing and ends the
    // loop.
    for (size_t start, end = 0; (start = text.find_first_not_of(kBlanks, end)) != std::string_view::npos;) {
        end = text.find_first_of(kBlanks, start);
        words.emplace_back(text.substr(start, end - start));
    }
    return words;
}

} // namespace

// The shortest counter, " (2)", has four characters. "Mic (2)" is a variant of "Mic": the first
// character after the bracket that isn't a digit is the closing one at the very end. "Mic ()" is
// too short, and "Mic (2) (3)" is a variant of "Mic (2)" but not of "Mic".
bool isNumberedVariant(std::string_view candidate, std::string_view base) {
    if (candidate.size() < base.size() + 4 || !candidate.starts_with(base))
        return false;
    const std::string_view counter = candidate.substr(base.size());
    return counter.starts_with(" (") && counter.ends_with(')') &&
           counter.find_first_not_of("0123456789", 2) == counter.size() - 1;
}

// Either name may carry the counter, but not both with different numbers: "Mic (2)" and "Mic (3)"
// don't match.
bool namesMatch(std::string_view a, std::string_view b) {
    return a == b || isNumberedVariant(a, b) || isNumberedVariant(b, a);
}

bool listHasMatchingName(const Names& names, std::string_view name) {
    return !name.empty() && std::ranges::any_of(names, [&](const std::string& each) { return namesMatch(each, name); });
}

int32_t findNameIndex(std::string_view name, const Names& names) {
    if (name.empty())
        return -1;
    // An exact name wins wherever it stands in the list, and only then does the first numbered one
    // count. This works one way, unlike namesMatch: "Mic" finds "Mic (2)", but "Mic (2)" doesn't
    // find "Mic".
    auto found = std::ranges::find(names, name);
    if (found == names.end())
        found = std::ranges::find_if(names, [&](const std::string& each) { return isNumberedVariant(each, name); });
    return found != names.end() ? static_cast<int32_t>(found - names.begin()) : -1;
}

std::string resolveNameInList(std::string_view name, const Names& names) {
    const int32_t index = findNameIndex(name, names);
    return index >= 0 ? names[static_cast<size_t>(index)] : "";
}

bool isListedName(std::string_view name, const Names& names) { return findNameIndex(name, names) >= 0; }

std::string canonicalDeviceName(const std::string& name, const Names& names) {
    const std::string listed = resolveNameInList(name, names);
    return listed.empty() ? name : listed;
}

std::string matchByWords(std::string_view request, const Names& candidates) {
    const Names words = splitWords(lowerAscii(request));
    if (words.empty())
        return {};
    const std::string* best = nullptr;
    for (const std::string& candidate : candidates) {
        const std::string text = lowerAscii(candidate);
        const auto occurs = [&](const std::string& word) { return text.find(word) != std::string::npos; };
        // Every word has to occur somewhere, in any order and also inside longer words. The
        // shortest candidate wins: "usb mic" picks "Mic USB" over "USB Mic Pro". Of equal lengths
        // the earlier one stays.
        if (std::ranges::all_of(words, occurs) && (!best || candidate.size() < best->size()))
            best = &candidate;
    }
    return best ? *best : "";
}

Names deviceDisplayList(std::span<const DeviceAddress> devices, bool restrict, std::string_view driver) {
    Names display;
    for (const DeviceAddress& device : devices)
        if (!restrict || device.driver == driver)
            display.push_back(device.display());
    return display;
}

const DeviceAddress* matchOutputByWords(std::string_view request, std::string_view driver,
                                        std::span<const DeviceAddress> devices) {
    std::string chosen;
    // The preferred driver's devices are searched alone first, so a longer name there beats a
    // shorter one elsewhere. The whole list is tried only if that finds nothing.
    if (!driver.empty())
        chosen = matchByWords(request, deviceDisplayList(devices, true, driver));
    if (chosen.empty())
        chosen = matchByWords(request, deviceDisplayList(devices, false, driver));
    if (chosen.empty())
        return nullptr;
    // Of devices with the same display, the first was chosen; one of the preferred driver goes first.
    const auto shows = [&](const DeviceAddress& device) { return device.display() == chosen; };
    const auto onDriver = std::ranges::find_if(
        devices, [&](const DeviceAddress& device) { return device.driver == driver && shows(device); });
    // `chosen` is the display of one of these devices, so the second search always finds one. The
    // pointer leads into the caller's devices and lasts no longer than they do.
    return onDriver != devices.end() ? &*onDriver : &*std::ranges::find_if(devices, shows);
}

DriverChoice resolveAudioDriver(const std::string& requested, const Names& available, bool deviceNamed) {
    if (requested.empty())
        return {};

    auto match = std::ranges::find(available, requested);
    // Case is ignored only if that leaves exactly one driver: "asio" finds "ASIO", but with both
    // "Foo" and "FOO" available "foo" finds neither.
    if (match == available.end() && std::ranges::count(available, lowerAscii(requested), lowerAscii) == 1)
        match = std::ranges::find(available, lowerAscii(requested), lowerAscii);

    if (match == available.end())
        return {"", "requested audio driver '" + requested +
                        "' is not available — keeping the platform default. Available drivers:" + bracketed(available)};
    if (*match == kAsioDriver && !deviceNamed)
        return {"", "requested audio driver 'ASIO' has no default device and probing one can hang — keeping the "
                    "platform default until a device is specified"};
    return {*match, ""};
}

std::string bracketed(const Names& names) {
    std::string text;
    for (const std::string& name : names)
        text += " [" + name + "]";
    return text;
}

std::string pickPreferredInput(const std::string& preferred, const std::string& fallback, const Names& candidates) {
    // The listed form is returned, counter included; a preference that names no input or isn't
    // listed gives the fallback.
    const int32_t index = namesAnInput(preferred) ? findNameIndex(preferred, candidates) : -1;
    return index >= 0 ? candidates[static_cast<size_t>(index)] : fallback;
}

bool shouldFollowDefault(const std::string& newDefault, const std::string& currentOutput, bool isVirtual,
                         const std::string& pinned) {
    return pinned.empty() && !newDefault.empty() && newDefault != currentOutput && !isVirtual;
}

int32_t inputChannelCount(int32_t requested, int32_t configured, int32_t deviceChannels) {
    // Nothing is known on any side here, so 2 is assumed. Otherwise a request of 0 or more goes
    // before the configured count, and the device's count caps it if known: 8 requested from a
    // device with 2 gives 2, and 0 stays 0.
    if (requested < 0 && configured == 0 && deviceChannels < 1)
        return 2;
    const int32_t wanted = requested >= 0 ? requested : configured > 0 ? configured : kAllChannels;
    return deviceChannels > 0 ? std::min(wanted, deviceChannels) : wanted;
}

std::string unknownDeviceError(const std::string& output, const std::string& input, const Names& names) {
    // The output is checked first, so if both are unknown only the output is reported.
    if (namesAnOutput(output) && !isListedName(output, names))
        return "unknown output device: '" + output + "'";
    if (namesAnInput(input) && !isListedName(input, names))
        return "unknown input device: '" + input + "'";
    return {};
}

} // namespace zelkor
