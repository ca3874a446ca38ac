#include "host/quit.h"

#include "host/console.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/wait_word.h"

#include <thread>

namespace zelkor {
namespace {

constinit platform::WaitWord quitRequested = 0;

} // namespace

void requestQuit() {
    quitRequested = 1;
    platform::wakeAllOnWord(quitRequested);
}

bool isQuitRequested() { return quitRequested != 0; }

void waitForQuit() {
    // A wait with a deadline ends at a signal; one without would resume before a sanitizer had run the handler.
    while (!quitRequested)
        platform::waitOnWord(quitRequested, 0, platform::deadlineAfter(std::chrono::seconds(1)));
}

void installQuitSignals() { platform::onTerminationRequest(requestQuit); }

void requestQuitFromCommands() { requestQuit(); }

void onStdinClosed() {
    logLine("stdin closed");
    requestQuit();
}

void startStdinWatcher() {
    std::thread([] {
        platform::setThreadName("cw-stdin");
        for (char discarded[256]; platform::readStandardInput(discarded) > 0;) {
        }
        onStdinClosed();
    }).detach();
}

} // namespace zelkor
