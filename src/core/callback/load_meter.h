// Measures the callbacks against the time they may take, and reports overruns and each minute's load. For the
// callback's thread.
#pragma once

#include "core/core_handle.h"
#include "core/shared_memory/metrics.h"
#include "zuzarader/base/log_limiter.h"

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

    void measure(const CallbackCost& cost);
    void publish(NativeStats& stats) const;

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
    double mAveragePercent = 0;
    double mPeakPercent = 0;
    Window mWindow;
    LogLimiter mOverrunLog = LogLimiter::oncePer(std::chrono::seconds(1));
};

} // namespace zelkor
