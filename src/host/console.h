// What the server tells a person. Standard output carries only what the command line asked for; all else goes to
// standard error. Any thread but the audio thread may print: each text goes out whole, and may wait for its reader.
#pragma once

#include <string>

namespace zelkor {

class ZuzaraderEngine;

inline constexpr const char* kVersion = "0.106.3";
inline constexpr const char* kLogPrefix = "[Tamberlo - Zelkor] ";

void printToConsole(std::string_view text);

/// One line under the log prefix.
void logLine(std::string_view text);

/// A line that came through the egress rings.
void printDebugLine(std::string_view text);

/// A line that the engine prints by itself, without its line ends; nothing when it has no more than those.
void printEngineText(std::string_view text);

/// The version and the features, as "/zuzarader/summary" logs them.
std::string commandsSummary();

void printBootBanner(ZuzaraderEngine& engine, std::string_view transportLabel);

/// To standard output.
void printDeviceList(ZuzaraderEngine& engine);

} // namespace zelkor
