// Measures the callbacks against the time they may take, and reports overruns and each minute's load. For the
// callback's thread.
//
// A device that counts the cycles it missed knows of every one, also of those lost before a callback began (a late
// wake, a thread held off the processor), which no stopwatch inside the callback sees. Where it keeps such a count,
// the overruns are the device's; elsewhere they are the callbacks that took longer than their budget.
#pragma once

#include "core/core_handle.h"
#include "zuzarader/base/rate_limiter.h"

#include <array>
#include <optional>

namespace zelkor {

/// All times are in seconds.
struct CallbackCost {
    double start = 0; ///< On the steady clock.
    double budget = 0;
    double elapsed = 0;
    double rendering = 0; ///< The part of `elapsed` that was spent in blocks.
    std::optional<double> onCpu;
    uint32_t messages = 0;
};

class LoadMeter {
public:
    explicit LoadMeter(ZuzaraderCore* core) : mCore(core) {}

    /// `missedByDevice`: the cycles that the device says it missed since the engine started, when it counts them.
    void measure(const CallbackCost& cost, std::optional<uint32_t> missedByDevice = std::nullopt);
    /// Hands the load and the overruns to the arena.
    void publish() const;

private:
    /// Durations by whole percent of the budget; the last bin takes all from twice the budget up.
    struct Histogram {
        std::array<uint32_t, 201> bins{};
        uint32_t count = 0;
        double longest = 0;

        void add(double duration, double budget);
        double percentile(double fraction, double budget) const;
    };

    struct Window {
        double start = 0;
        uint32_t overruns = 0;
        Histogram elapsed;
        Histogram onCpu;
    };

    void reportOverrun(const CallbackCost& cost) const;
    void reportWindow(double seconds, double budget) const;

    ZuzaraderCore* const mCore;
    uint32_t mOverruns = 0;
    uint32_t mMissedByDevice = 0; ///< As last seen.
    double mAveragePercent = 0;
    double mPeakPercent = 0;
    Window mWindow;
    RateLimiter mOverrunLog = RateLimiter::oncePer(std::chrono::seconds(1));
};

} // namespace zelkor
