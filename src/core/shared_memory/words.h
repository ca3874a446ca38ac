// The 32-bit words of which shared memory is made. All-zero bytes are a valid state of each.
#pragma once

#include <atomic>
#include <cstdint>

namespace zelkor {

using SharedWord = std::atomic<uint32_t>;

/// A figure that any thread may update and any process may read. It orders nothing else.
class Metric {
public:
    uint32_t get() const { return mValue.load(std::memory_order_relaxed); }
    void set(uint32_t value) { mValue.store(value, std::memory_order_relaxed); }

    /// Returns the new value.
    uint32_t add(uint32_t amount = 1) { return mValue.fetch_add(amount, std::memory_order_relaxed) + amount; }

    void raiseTo(uint32_t value) {
        uint32_t held = get();
        while (held < value && !mValue.compare_exchange_weak(held, value, std::memory_order_relaxed)) {
        }
    }

private:
    SharedWord mValue = 0;
};

/// Guards a few copies and stores. A thread that finds it held for long sleeps, so that a real-time thread cannot
/// starve the holder.
class SpinLock {
public:
    void lock() {
        if (!try_lock())
            lockContended();
    }

    bool try_lock() {
        uint32_t free = 0;
        return mHeld.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }

    void unlock() { mHeld.store(0, std::memory_order_release); }

private:
    void lockContended();

    SharedWord mHeld = 0;
};

/// Keeps a change counter odd while it lives. Readers retry when they find the counter odd, or changed by the end of
/// their read. One writer at a time.
class ScopedChange {
public:
    explicit ScopedChange(SharedWord& counter) : mCounter(counter) { mCounter.fetch_add(1, std::memory_order_acq_rel); }
    ~ScopedChange() { mCounter.fetch_add(1, std::memory_order_release); }
    ScopedChange(const ScopedChange&) = delete;
    ScopedChange& operator=(const ScopedChange&) = delete;

private:
    SharedWord& mCounter;
};

static_assert(sizeof(SharedWord) == 4 && sizeof(Metric) == 4 && sizeof(SpinLock) == 4);
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<double>::is_always_lock_free);

} // namespace zelkor
