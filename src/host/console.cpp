/*
 * Formats and prints the server's text for a person. Log lines, engine text and the boot banner
 * are each put together as one string and go through `printToConsole` to standard error, while the
 * device list is printed piece by piece to standard output. An empty device name stands for
 * running without audio, both in the banner and in the list.
 */
#include "host/console.h"

#include "clock/link/link_node.h"
#include "core/core.h"
#include "orchestration/zuzarader_engine.h"
#include "zuzarader/base/saturate.h"
#include "zuzarader/base/text.h"

#include <cstdio>

namespace zelkor {
namespace {

constexpr const char* kTitle = "  ▀▀█ █▀▀ █   █ █ █▀█ █▀█\n"
                               "  ▄▀  █▀▀ █   █▀▄ █ █ █▀▄\n"
                               "  ▀▀▀ ▀▀▀ ▀▀▀ ▀ ▀ ▀▀▀ ▀ ▀";

/// A blank before every word but the first.
void appendWord(std::string& words, std::string_view word) {
    if (!words.empty())
        words += ' ';
    words += word;
}

// "Link-Audio" depends on `hasLinkAudio`; the other words are fixed.
std::string compiledFeatures() {
    std::string words;
    appendWord(words, "synth");
    appendWord(words, "Link");
    if (hasLinkAudio())
        appendWord(words, "Link-Audio");
    appendWord(words, "MIDI");
    appendWord(words, "Gamepad");
    return words;
}

// 2 active of 8 reads "2/8"; 2 of 2, or a total below 1, reads just "2".
std::string channelCountText(int32_t active, int32_t total) {
    return total >= 1 && total != active ? formatText("%d/%d", active, total) : std::to_string(active);
}

std::string deviceSummary(const CurrentDevice& device) {
    if (device.name.empty())
        return "  headless (no audio device)\n";
    const smoothie::StreamFormat& format = device.format;
    return formatText("  %s (%s)\n  %d Hz | block %d | buffer %d | out %s | in %s\n", device.name.c_str(),
                      device.driver.c_str(), saturate<int32_t>(format.rate), device.blockSize, format.bufferSize,
                      channelCountText(format.outputs, device.offers.outputs).c_str(),
                      channelCountText(format.inputs, device.offers.inputs).c_str());
}

// Prints nothing for an empty list. The cast to double lets one format serve whole and fractional
// number types, without decimals: "44100, 48000".
template <class Number>
void printNumbers(const char* label, const std::vector<Number>& numbers) {
    if (numbers.empty())
        return;
    std::printf("      %s", label);
    for (size_t i = 0; i < numbers.size(); ++i)
        std::printf("%s%.0f", i == 0 ? "" : ", ", double(numbers[i]));
    std::printf("\n");
}

void printDeviceEntry(const DeviceEntry& entry, bool inUse) {
    const smoothie::DeviceDescription& offers = entry.offers;
    std::printf("  %s %s : %s\n", inUse ? "▸" : " ", entry.driver.c_str(), entry.name.c_str());
    if (offers.outputs > 0 || offers.inputs > 0)
        std::printf("      channels: %d out, %d in\n", offers.outputs, offers.inputs);
    printNumbers("rates:   ", offers.rates);
    printNumbers("buffers: ", offers.bufferSizes);
    std::printf("\n");
}

} // namespace

void printToConsole(std::string_view text) {
    // Written by length, so the text needs no terminating null and a percent sign in it is not
    // taken as a format.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// The whole line is joined first so that it goes out in a single write.
void logLine(std::string_view text) { printToConsole(kLogPrefix + std::string(text) + "\n"); }

// `starts_with` counts as 1 or 0 here, so exactly one leading \1 byte is dropped and other text
// stays whole.
void printDebugLine(std::string_view text) { logLine(text.substr(text.starts_with('\1'))); }

void printEngineText(std::string_view text) {
    // For "ready\r\n" `last` is 4, and the first 5 characters are kept. Line breaks inside the
    // text stay; an empty text gives npos and prints nothing.
    const size_t last = text.find_last_not_of("\r\n");
    if (last != std::string_view::npos)
        printToConsole("[synth] " + std::string(text.substr(0, last + 1)) + "\n");
}

BannerInfo bannerInfo() { return {productName(), kTitle, kVersion}; }

std::string versionLine(const BannerInfo& info) { return "  " + info.appName + " v" + info.version; }

std::string commandsSummary(const BannerInfo& info) { return versionLine(info) + "\n  " + compiledFeatures(); }

void printBootBanner(const BannerInfo& info, const CurrentDevice& device, std::string_view transportLabel) {
    printToConsole("\n" + info.title + "\n\n" + versionLine(info) + "\n\n  Compiled: " + compiledFeatures() + "\n" +
                   deviceSummary(device) + "  " + std::string(transportLabel) + "\n\n");
}

void printDeviceList(ZuzaraderEngine& engine) {
    const std::vector<DeviceEntry> devices = engine.listDevices(true);
    const CurrentDevice current = engine.currentDevice();
    std::printf("\n  Audio Devices\n  ─────────────\n\n");
    // Wireless devices are left out of the list, yet the "Active" line below still names one that
    // is in use. An entry is marked only when name and driver both match, since two drivers may
    // offer a device under the same name.
    for (const DeviceEntry& entry : devices)
        if (!entry.wireless)
            printDeviceEntry(entry, entry.name == current.name && entry.driver == current.driver);
    if (!current.name.empty())
        std::printf("  Active: %s @ %.0f Hz, buffer %d\n\n", current.name.c_str(), current.format.rate,
                    current.format.bufferSize);
}

} // namespace zelkor
