// What reaches the process from outside: signals, and its standard input.
#pragma once

#include <span>

namespace zelkor::platform {

/// Has `handler` called when the user or the system asks the process to end. It runs inside a signal handler.
void onTerminationRequest(void (*handler)());

/// Makes writing to a closed pipe, or beyond the limit on a file's size, an error rather than the end of the process.
void surviveFailedWrites();

/// After a fault, prints two lines that begin with `prefix` and exits with 128 plus the signal's number.
/// `prefix` must last as long as the process.
void installCrashHandlers(const char* prefix);

/// Waits for input and returns how much it read, taking no more than fits. 0 at the end and after an error.
size_t readStandardInput(std::span<char> buffer);

} // namespace zelkor::platform
