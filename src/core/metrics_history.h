// Folds the metrics into their history, once in each block.
#pragma once

#include "core/shared_memory/metrics.h"

namespace zelkor {

class HistoryRecorder {
public:
    /// `time` is the block's start in NTP seconds.
    void record(MetricsHistory& history, PerformanceMetrics& metrics, double time);

private:
    void startPeriod(MetricsHistory& history, uint32_t resolution, uint32_t period) const;

    /// The values as the last block saw them. Most do not change from one block to the next.
    std::array<uint32_t, MetricsHistory::kTracked> mValues{};
};

} // namespace zelkor
