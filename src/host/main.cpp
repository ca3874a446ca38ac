/*
 * Takes the process from its arguments to its exit code. A request for text is answered first;
 * otherwise it lists the devices with a short-lived engine or runs the server until something asks
 * it to quit. Exceptions from either of these end in `main`, which logs them and returns failure.
 */
#include "core/core.h"
#include "host/console.h"
#include "host/quit.h"
#include "host/secret_reader.h"
#include "host/server.h"
#include "platform/process.h"

#include <cstdio>
#include <cstdlib>

namespace zelkor {
namespace {

/// The first of the flags that ask for a text wins over everything else on the line.
bool printRequestedText(std::span<const std::string> arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "-v") {
            std::printf("%s %s\n", productName(), kVersion);
            return true;
        }
        if (argument == "-h" || argument == "--help") {
            std::fputs(usageText(productName()).c_str(), stdout);
            return true;
        }
    }
    return false;
}

// The engine's own output is dropped, and no shared segment is made just to read the list.
void listDevices() {
    ZuzaraderEngine engine;
    engine.onPrint = [](std::string_view) {};
    engine.onReply = [](Bytes, int32_t) {};
    ZuzaraderEngine::Config config;
    config.makeShmSegment = false;
    engine.init(config);
    printDeviceList(engine);
    engine.shutdown();
}

int fail(const std::string& error) {
    logLine("ERROR: " + error);
    return EXIT_FAILURE;
}

int runServer(std::span<const std::string> arguments) {
    Options options;
    std::string error;
    if (!parseCommandLine(arguments, options, error))
        return fail(error);
    for (const std::string& warning : options.warnings)
        logLine(warning);
    options.secret = readSecret(error);
    if (!options.secret)
        return fail(error);

    platform::surviveFailedWrites();
    // Must come after `readSecret`: the watcher discards what it reads, and would swallow the
    // secret.
    if (options.exitWhenStdinCloses)
        startStdinWatcher();
    installQuitSignals();
    platform::installCrashHandlers(kLogPrefix);

    Server server(options);
    server.bringUp();
    const bool serving = server.serve();
    // A failed start skips the wait but not the shutdown, since `bringUp` has already succeeded.
    if (serving) {
        waitForQuit();
        printToConsole("\n  shutting down...\n");
    }
    server.shutDown();
    return serving ? EXIT_SUCCESS : EXIT_FAILURE;
}

} // namespace
} // namespace zelkor

int main(int argc, char** argv) {
    using namespace zelkor;
    // With an `argc` of 0 both ends are `argv`, which gives an empty list.
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    if (printRequestedText(arguments))
        return EXIT_SUCCESS;
    try {
        // Looked for before the server's options are parsed, so it wins over them wherever it
        // stands on the line.
        if (std::ranges::count(arguments, "--list-devices") == 0)
            return runServer(arguments);
        listDevices();
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        return fail(error.what());
    } catch (...) {
        return fail("unknown exception during init");
    }
}
