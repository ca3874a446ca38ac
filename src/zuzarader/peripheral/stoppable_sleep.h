// The sleep of a polling thread, which must not hold up a shutdown.
#pragma once

#include <condition_variable>
#include <mutex>

namespace zuzarader {

/// False as soon as a stop is requested.
inline bool sleepUnlessStopped(std::stop_token stop, std::chrono::steady_clock::time_point until) {
    std::mutex mutex;
    std::unique_lock lock(mutex);
    return !std::condition_variable_any().wait_until(lock, stop, until, [&] { return stop.stop_requested(); });
}

} // namespace zuzarader
