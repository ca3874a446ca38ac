/*
 * Times each pass and keeps the longest ever, plus the longest in each of twelve five-second slots
 * that are reused in a ring. Relaxed atomics and plain load-then-store suffice because a single
 * thread writes.
 */
#include "orchestration/pass_timings.h"

#include "zuzarader/base/saturate.h"

#include <algorithm>

namespace zelkor {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

} // namespace

uint32_t PassTimings::endPass(Time time) {
    const uint32_t duration = currentPassMicros(time);
    mPassStart.store(Time::zero(), kRelaxed);
    mLongest.store(std::max(longestPassMicros(), duration), kRelaxed);

    const int64_t number = time / kSlotLength;
    // At 62 s the number is 12, which lands in slot 0. A slot still marked 0 is out of date, so
    // its old maximum is dropped.
    Slot& slot = mSlots[number % kSlotCount];
    const uint32_t before = slot.number.load(kRelaxed) == number ? slot.longest.load(kRelaxed) : 0;
    slot.longest.store(std::max(before, duration), kRelaxed);
    slot.number.store(number, kRelaxed);
    return duration;
}

uint32_t PassTimings::recentLongestPassMicros(Time time) const {
    uint32_t longest = 0;
    for (const Slot& slot : mSlots)
        if (time / kSlotLength - slot.number.load(kRelaxed) < kSlotCount)
            longest = std::max(longest, slot.longest.load(kRelaxed));
    return longest;
}

uint32_t PassTimings::currentPassMicros(Time time) const {
    const Time start = mPassStart.load(kRelaxed);
    // A zero start means that no pass is running.
    return start == Time::zero() ? 0 : saturate<uint32_t>((time - start).count());
}

} // namespace zelkor
