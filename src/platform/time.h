// The clocks of the machine. Any thread may read them; only the sleep waits.
#pragma once

#include <chrono>
#include <optional>

namespace zelkor::platform {

using MonotonicClock = std::chrono::steady_clock;

/// When a wait gives up. Empty: never.
using Deadline = std::optional<MonotonicClock::time_point>;

inline Deadline deadlineAfter(std::chrono::nanoseconds timeout) { return MonotonicClock::now() + timeout; }

/// Sleeps to an absolute time, so that a loop which paces itself does not drift.
void sleepUntil(MonotonicClock::time_point time);

} // namespace zelkor::platform
