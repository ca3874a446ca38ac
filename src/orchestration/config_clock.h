// The clock by which the device side times its patience: the configuration's when it brings one, else the steady clock.
#pragma once

#include "orchestration/engine_config.h"
#include "zuzarader/wait/wait_cell.h"

namespace zelkor {

inline int64_t nowMillis(const EngineConfig& config) {
    return config.clockMs ? config.clockMs()
                          : platform::MonotonicClock::now().time_since_epoch() / std::chrono::milliseconds(1);
}

/// Sleeps while the cell holds `expected`. False when that clock reached `deadline` first.
inline bool waitUntilMillis(const EngineConfig& config, zuzarader::WaitCell& cell, uint32_t expected,
                            int64_t deadline) {
    for (int64_t left; (left = deadline - nowMillis(config)) > 0;) {
        // A clock of the configuration's may jump at any moment.
        const std::chrono::milliseconds nap(config.clockMs ? 1 : left);
        if (wait_until(cell, expected, platform::deadlineAfter(nap)))
            return true;
    }
    return cell.value != expected;
}

} // namespace zelkor
