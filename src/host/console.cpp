#include "host/console.h"

#include "clock/link/link_node.h"
#include "core/core.h"
#include "orchestration/zuzarader_engine.h"
#include "zuzarader/base/text.h"

#include <cstdio>

namespace zelkor {
namespace {

constexpr const char* kTitle = "  ▀▀█ █▀▀ █   █ █ █▀█ █▀█\n"
                               "  ▄▀  █▀▀ █   █▀▄ █ █ █▀▄\n"
                               "  ▀▀▀ ▀▀▀ ▀▀▀ ▀ ▀ ▀▀▀ ▀ ▀";

std::string versionLine() { return formatText("  %s v%s", productName(), kVersion); }

std::string compiledFeatures() { return formatText("synth Link%s MIDI Gamepad", hasLinkAudio() ? " Link-Audio" : ""); }

std::string deviceSummary(ZuzaraderEngine&) { return "  headless (no audio device)\n"; }

} // namespace

void printToConsole(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void logLine(std::string_view text) { printToConsole(kLogPrefix + std::string(text) + "\n"); }

void printDebugLine(std::string_view text) { logLine(text.substr(text.starts_with('\1'))); }

void printEngineText(std::string_view text) {
    const size_t last = text.find_last_not_of("\r\n");
    if (last != std::string_view::npos)
        printToConsole("[synth] " + std::string(text.substr(0, last + 1)) + "\n");
}

std::string commandsSummary() { return versionLine() + "\n  " + compiledFeatures(); }

void printBootBanner(ZuzaraderEngine& engine, std::string_view transportLabel) {
    printToConsole(std::string("\n") + kTitle + "\n\n" + versionLine() + "\n\n  Compiled: " + compiledFeatures() +
                   "\n" + deviceSummary(engine) + "  " + std::string(transportLabel) + "\n\n");
}

void printDeviceList(ZuzaraderEngine&) { std::fputs("\n  Audio Devices\n  ─────────────\n\n", stdout); }

} // namespace zelkor
