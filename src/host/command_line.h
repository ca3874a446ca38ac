// The command line, and the settings that it fills.
#pragma once

#include "orchestration/engine_config.h"
#include "zuzarader/comms/secret.h"

#include <vector>

namespace zelkor {

/// The engine's settings, and after them the host's own.
struct Options : EngineConfig {
    int32_t udpPort = 57110; ///< Above 0 it makes and names the shared memory. No socket is opened for it.
    int32_t tcpPort = 0;
    std::string unixSocketPath;
    std::string pipeName;
    std::string shmEndpoint;
    bool wantShmCommands = false; ///< The parser copies these three into the engine's settings.
    bool wantHeadless = false;
    bool wantRenderOnRequest = false;
    bool exitWhenStdinCloses = false;
    bool loadDefinitionsAtBoot = false;
    std::optional<zuzarader::ClientSecret> secret;
    std::vector<std::string> warnings; ///< About arguments that were skipped.
};

/// `arguments` are those after the program's name. Stops at the first error. The values of the engine's numeric
/// options are passed on unchecked: the engine refuses a bad one when it starts.
bool parseCommandLine(std::span<const std::string> arguments, Options& options, std::string& error);

/// The whole of `value` in base 10, with leading blanks and a sign allowed; false, leaving `number`, when it is empty,
/// has anything after the digits or does not fit.
bool parseWholeNumber(const std::string& value, int32_t& number);

std::string usageText(const char* appName);

} // namespace zelkor
