/*
 * Names the calling thread, moves it in and out of real-time scheduling, and reports its
 * scheduling and processor time. `promoteThread` returns an error number that `realtimeStatusOf`
 * interprets.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <ctime>

namespace zelkor::platform {

void setThreadName(std::string_view name) {
    char cut[16] = {};
    // Linux allows 15 bytes and a terminating zero and refuses longer names outright, so
    // "telemetry-uploader" becomes "telemetry-uploa".
    name.copy(cut, sizeof cut - 1);
    pthread_setname_np(pthread_self(), cut);
}

int promoteThread(ThreadUrgency urgency) {
    // JACK gives its clients' threads a priority relative to its own; overriding it would invert their order.
    const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    if (policy == SCHED_FIFO || policy == SCHED_RR)
        return 0;

    // A higher number preempts a lower one, so audio threads run ahead of other promoted threads.
    const sched_param parameters{.sched_priority = urgency == ThreadUrgency::audio ? 70 : 35};
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
}

void demoteThread() {
    // SCHED_OTHER accepts no priority but 0.
    const sched_param parameters{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &parameters);
}

RealtimeStatus realtimeStatusOf(int error) {
    return error == 0       ? RealtimeStatus::raised
           : error == EPERM ? RealtimeStatus::notPermitted
                            : RealtimeStatus::refused;
}

namespace {

/// The scheduler's policy as the log shows it.
const char* realtimePolicyName(int policy) {
    switch (policy & ~SCHED_RESET_ON_FORK) {
    case SCHED_FIFO: return "SCHED_FIFO";
    case SCHED_RR: return "SCHED_RR";
    case SCHED_OTHER: return "SCHED_OTHER";
    default: return "another policy";
    }
}

} // namespace

// Pid 0 means the calling thread here, not the whole process.
std::optional<ThreadScheduling> currentThreadPriority() {
    const int policy = sched_getscheduler(0);
    sched_param parameters{};
    if (policy < 0 || sched_getparam(0, &parameters) != 0)
        return std::nullopt;
    return ThreadScheduling{realtimePolicyName(policy), parameters.sched_priority};
}

std::optional<double> threadCpuSeconds() {
    timespec used{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used) != 0)
        return std::nullopt;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

} // namespace zelkor::platform
