// The time by which the headless driver paces its blocks. Only the driver's thread calls it.
#pragma once

#include <chrono>
#include <cstdint>

namespace zuzarader {
struct WaitCell;
}

namespace zelkor {

class HeadlessPacer {
public:
    /// Since the epoch of the steady clock.
    using Time = std::chrono::nanoseconds;

    virtual ~HeadlessPacer() = default;

    virtual Time now() = 0;
    /// Returns at once when the time has passed.
    virtual void sleepUntil(Time time) = 0;
    /// Sleeps until the time, or until `word` no longer holds `seen`. A pacer that cannot be woken answers false at
    /// once, and the driver then wakes for every block.
    virtual bool sleepUntilWoken(Time /*time*/, zuzarader::WaitCell& /*word*/, uint32_t /*seen*/) { return false; }
    /// NTP seconds.
    virtual double wallSeconds() = 0;
    virtual double steadySeconds() = 0;
};

} // namespace zelkor
