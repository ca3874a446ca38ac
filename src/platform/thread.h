// What the calling thread can ask of the scheduler.
#pragma once

#include <optional>
#include <string_view>

namespace zelkor::platform {

/// Names the calling thread for debuggers and process lists. A name the system finds too long is cut.
void setThreadName(std::string_view name);

enum class ThreadUrgency {
    network, ///< Keeps time with other machines: above ordinary work, below audio.
    audio,   ///< Renders or feeds audio against a deadline.
};

/// Gives the calling thread real-time scheduling; one that has it already keeps its priority.
/// Returns 0, or the system's error number when it is not permitted. The thread then runs on as it was.
int promoteThread(ThreadUrgency urgency);

/// Returns the calling thread to ordinary scheduling.
void demoteThread();

/// What a raise by `promoteThread` came to. The numbers appear in log lines.
enum class RealtimeStatus {
    raised = 0,
    notPermitted = 1, ///< The user lacks the right.
    refused = 2,      ///< For another reason.
};

/// The status of what `promoteThread` returned.
RealtimeStatus realtimeStatusOf(int error);

struct ThreadScheduling {
    const char* policy;
    int priority;
};

/// Empty when the system does not say.
std::optional<ThreadScheduling> currentThreadPriority();

/// The processor time that the calling thread has used. Empty when the system does not say.
std::optional<double> threadCpuSeconds();

/// Eases a spinning loop on the processor.
inline void pauseProcessor() { __builtin_ia32_pause(); }

} // namespace zelkor::platform
