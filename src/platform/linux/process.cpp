#include "platform/process.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <string_view>

namespace zelkor::platform {
namespace {

struct CrashSignal {
    int number;
    std::string_view name;
};

constexpr CrashSignal kCrashSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}, {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"}};

std::atomic<void (*)()> terminationHandler;
std::atomic<const char*> crashPrefix;

void handle(int signal, void (*handler)(int), int flags) {
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigaction(signal, &action, nullptr);
}

void onTerminationSignal(int) {
    const int interrupted = errno;
    terminationHandler.load()();
    errno = interrupted;
}

/// Anything may be broken by now, so it takes no lock and no memory.
void onCrashSignal(int signal) {
    std::string_view name = "UNKNOWN";
    for (const CrashSignal& known : kCrashSignals)
        if (known.number == signal)
            name = known.name;
    char digits[12];
    const std::string_view number(digits, std::to_chars(digits, std::end(digits), signal).ptr);
    const std::string_view prefix = crashPrefix.load();

    char report[256];
    size_t size = 0;
    for (std::string_view piece : std::initializer_list<std::string_view>{
             "\n", prefix, "FATAL: ", name, " (signal ", number, ")\n", prefix, "Exiting due to crash.\n"})
        size += piece.copy(report + size, sizeof report - size);
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, report, size);
    _exit(128 + signal);
}

} // namespace

void onTerminationRequest(void (*handler)()) {
    terminationHandler = handler;
    for (int signal : {SIGINT, SIGTERM})
        handle(signal, onTerminationSignal, SA_RESTART);

    // A launcher that ignores hang-ups, as nohup does, means the process to outlive its terminal.
    if (struct sigaction inherited; sigaction(SIGHUP, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN)
        handle(SIGHUP, onTerminationSignal, SA_RESTART);
}

void surviveFailedWrites() {
    for (int signal : {SIGPIPE, SIGXFSZ})
        handle(signal, SIG_IGN, 0);
}

void installCrashHandlers(const char* prefix) {
    crashPrefix = prefix;

    // The fault may be that the stack ran out. A sanitizer brings a spare one of its own.
    static char spareStack[64 * 1024];
    if (stack_t stack; sigaltstack(nullptr, &stack) == 0 && (stack.ss_flags & SS_DISABLE)) {
        stack = {.ss_sp = spareStack, .ss_flags = 0, .ss_size = sizeof spareStack};
        sigaltstack(&stack, nullptr);
    }
    for (const CrashSignal& signal : kCrashSignals)
        handle(signal.number, onCrashSignal, SA_ONSTACK);
}

size_t readStandardInput(std::span<char> buffer) {
    for (;;) {
        const ssize_t count = read(STDIN_FILENO, buffer.data(), buffer.size());
        if (count >= 0)
            return static_cast<size_t>(count);
        if (errno == EAGAIN) { // the launcher handed over a pipe that does not block
            pollfd input{STDIN_FILENO, POLLIN, 0};
            poll(&input, 1, -1);
        } else if (errno != EINTR) {
            return 0;
        }
    }
}

} // namespace zelkor::platform
