// The clocks of the machine. Any thread may read them; only the sleep waits.
#pragma once

#include <chrono>
#include <optional>

namespace zelkor::platform {

using MonotonicClock = std::chrono::steady_clock;

/// When a wait gives up. Empty: never.
using Deadline = std::optional<MonotonicClock::time_point>;

inline Deadline deadlineAfter(std::chrono::nanoseconds timeout) { return MonotonicClock::now() + timeout; }

/// From the start of 1900, where NTP time begins, to the start of 1970.
inline constexpr double kNtpToUnixSeconds = 2208988800;

/// The wall clock as NTP seconds. It can be set, so it may jump either way.
inline double wallSeconds() {
    using Seconds = std::chrono::duration<double>;
    return Seconds(std::chrono::system_clock::now().time_since_epoch()).count() + kNtpToUnixSeconds;
}

/// The monotonic clock as seconds from an arbitrary start.
inline double steadySeconds() {
    return std::chrono::duration<double>(MonotonicClock::now().time_since_epoch()).count();
}

/// Sleeps to an absolute time, so that a loop which paces itself does not drift.
void sleepUntil(MonotonicClock::time_point time);

} // namespace zelkor::platform
