// The time by which the headless driver paces its blocks. Only the driver's thread calls it.
#pragma once

#include <chrono>

namespace zelkor {

class HeadlessPacer {
public:
    /// Since the epoch of the steady clock.
    using Time = std::chrono::nanoseconds;

    virtual ~HeadlessPacer() = default;

    virtual Time now() = 0;
    /// Returns at once when the time has passed.
    virtual void sleepUntil(Time time) = 0;
    /// NTP seconds.
    virtual double wallSeconds() = 0;
    virtual double steadySeconds() = 0;
};

} // namespace zelkor
