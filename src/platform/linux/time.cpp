/*
 * Sleeps until an absolute time, so resuming after a signal adds no drift and a time already past
 * returns at once.
 */
#include "platform/time.h"

#include "platform/linux/timespec.h"

#include <cerrno>

namespace zelkor::platform {

void sleepUntil(MonotonicClock::time_point time) {
    const timespec until = toTimespec(time.time_since_epoch());
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

} // namespace zelkor::platform
