// How long the control drain's passes take. The drain's thread writes; any thread may read.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace zelkor {

/// Times count from the steady clock's epoch. Durations are microseconds, and saturate.
class PassTimings {
public:
    using Time = std::chrono::microseconds;

    static Time now() { return std::chrono::duration_cast<Time>(std::chrono::steady_clock::now().time_since_epoch()); }

    void beginPass(Time time) { mPassStart.store(time, std::memory_order_relaxed); }
    /// Returns the duration of the pass.
    uint32_t endPass(Time time);

    uint32_t longestPassMicros() const { return mLongest.load(std::memory_order_relaxed); }
    /// The longest that ended in the last minute.
    uint32_t recentLongestPassMicros(Time time = now()) const;
    /// 0 between passes.
    uint32_t currentPassMicros(Time time = now()) const;

private:
    static constexpr Time kSlotLength = std::chrono::seconds(5);
    static constexpr int64_t kSlotCount = 12;

    struct Slot {
        std::atomic<int64_t> number = 0;
        std::atomic<uint32_t> longest = 0;
    };

    std::atomic<Time> mPassStart = Time::zero();
    std::atomic<uint32_t> mLongest = 0;
    std::array<Slot, kSlotCount> mSlots;
};

} // namespace zelkor
