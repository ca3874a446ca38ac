/*
 * Waits for a held lock with bursts of up to 400 tries, each followed by a processor pause, and a
 * 20-microsecond sleep between bursts.
 */
#include "core/shared_memory/words.h"

#include "platform/thread.h"
#include "platform/time.h"

namespace zelkor {

void SpinLock::lockContended() {
    constexpr int kSpinsBeforeSleep = 400;
    constexpr std::chrono::microseconds kSleep{20};
    for (;;) {
        for (int spin = 0; spin < kSpinsBeforeSleep; ++spin) {
            // The plain load comes first, so waiters mostly read the word instead of contending to
            // write it.
            if (mHeld.load(std::memory_order_relaxed) == 0 && try_lock())
                return;
            platform::pauseProcessor();
        }
        platform::sleepUntil(platform::MonotonicClock::now() + kSleep);
    }
}

} // namespace zelkor
