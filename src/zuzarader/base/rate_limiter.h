// Decides which occurrences of a recurring event get a log line. Any thread may ask; nothing waits or allocates.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zelkor {

class RateLimiter {
public:
    /// Admits the first `first` occurrences, and after them those whose count is a multiple of `every` (0: none).
    static constexpr RateLimiter firstThenEvery(uint64_t first, uint64_t every) { return {first, every, {}}; }

    /// Admits the first occurrence, and after it at most one in each `interval`.
    static constexpr RateLimiter oncePer(std::chrono::nanoseconds interval) { return {0, 0, interval}; }

    /// Counts an occurrence. Returns how many there have been when this one is to be logged, else 0.
    uint64_t admit() { return admit(isTimed() ? std::chrono::steady_clock::now().time_since_epoch() : Time{}); }

    /// The same on a clock of the caller's.
    uint64_t admit(std::chrono::nanoseconds now) {
        const uint64_t count = mCount.fetch_add(1, std::memory_order_relaxed) + 1;
        const bool admitted = isTimed() ? claimInterval(now) : count <= mFirst || (mEvery != 0 && count % mEvery == 0);
        return admitted ? count : 0;
    }

    uint64_t count() const { return mCount.load(std::memory_order_relaxed); }

    void reset() {
        mCount.store(0, std::memory_order_relaxed);
        mQuietUntil.store(Time::min(), std::memory_order_relaxed);
    }

private:
    using Time = std::chrono::nanoseconds;

    constexpr RateLimiter(uint64_t first, uint64_t every, Time interval)
        : mFirst(first), mEvery(every), mInterval(interval) {}

    bool isTimed() const { return mInterval > Time::zero(); }

    bool claimInterval(Time now) {
        Time until = mQuietUntil.load(std::memory_order_relaxed);
        return now >= until && mQuietUntil.compare_exchange_strong(until, now + mInterval, std::memory_order_relaxed);
    }

    uint64_t mFirst;
    uint64_t mEvery;
    Time mInterval;
    std::atomic<uint64_t> mCount = 0;
    std::atomic<Time> mQuietUntil = Time::min();
};

} // namespace zelkor
