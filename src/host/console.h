// What the server tells a person. Standard output carries only what the command line asked for; all else goes to
// standard error. Any thread but the audio thread may print: each text goes out whole, and may wait for its reader.
#pragma once

#include <string>

namespace zelkor {

class ZuzaraderEngine;
struct CurrentDevice;

inline constexpr const char* kVersion = "0.106.3";
inline constexpr const char* kLogPrefix = "[Tamberlo - Zelkor] ";

void printToConsole(std::string_view text);

/// One line under the log prefix.
void logLine(std::string_view text);

/// A line that came through the egress rings.
void printDebugLine(std::string_view text);

/// A line that the engine prints by itself, without its line ends; nothing when it has no more than those.
void printEngineText(std::string_view text);

/// What the banner and the summary call the server.
struct BannerInfo {
    std::string appName;
    std::string title; ///< Three lines of block art, without a line end after the last.
    std::string version;
};

/// The server's own.
BannerInfo bannerInfo();

/// "  <name> v<version>".
std::string versionLine(const BannerInfo& info);

/// The version and the features, as "/zuzarader/summary" logs them.
std::string commandsSummary(const BannerInfo& info);

void printBootBanner(const BannerInfo& info, const CurrentDevice& device, std::string_view transportLabel);

/// To standard output.
void printDeviceList(ZuzaraderEngine& engine);

} // namespace zelkor
