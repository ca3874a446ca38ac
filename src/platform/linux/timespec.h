#pragma once

#include "platform/time.h"

#include <ctime>

namespace zelkor::platform {

/// `MonotonicClock` is CLOCK_MONOTONIC, so its time points serve as that clock's absolute times.
inline timespec toTimespec(std::chrono::nanoseconds time) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    return {.tv_sec = seconds.count(), .tv_nsec = (time - seconds).count()};
}

} // namespace zelkor::platform
