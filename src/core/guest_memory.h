// The memory in which the guest lives: a fast part that it manages itself, and a bulk part behind a real-time pool.
//
// Providing and releasing are for a control call. `hostGuestAlloc` and `hostGuestFree` are fit for the audio thread.
#pragma once

#include "core/core.h"
#include "core/outbox.h"
#include "platform/pages.h"
#include "zuzarader/heap/heap.h"

namespace zelkor {

class GuestMemory {
public:
    GuestMemory(ZuzaraderCore* core, Outbox& outbox);

    /// Gives the next guest fresh, zeroed memory and describes it in the arena. Returns why it could not, or nothing.
    std::string provide(const CoreConfig& config, uint64_t fastWant, uint64_t bulkWant);
    /// Whatever the guest had allocated goes with it.
    void release();

    MutableBytes fast() const { return mFast; }

    /// Aligned to 64 bytes; null when there is no room. Off the core's lock it comes from the process heap.
    void* hostGuestAlloc(size_t size);
    void* allocZeroed(size_t size);
    void hostGuestFree(void* pointer);

    /// Any thread but the audio thread.
    void drainDeferredFrees();
    bool hasDeferredFrees() const;

    void publishStatistics(PerformanceMetrics& metrics) const;

private:
    void coreEnsureOwnPool();
    /// Zeroed pages from the system, starting on a pool page. Empty for 0, or when the system has none.
    MutableBytes reserveGuestMemory(size_t size);
    void releaseGuestMemory();
    void describe(const CoreConfig& config, MutableBytes block, MutableBytes bulk);
    void freeInPool(uint8_t* pointer);
    void checkGuestPool(const char* operation, const void* block, size_t size);

    ZuzaraderCore* const mCore;
    zuzarader::PoolArea* const mPools;
    Outbox& mOutbox;
    const bool mChecksPool;
    platform::Pages mPages;
    MutableBytes mFast;
    uint32_t mDoubleFrees = 0;
};

} // namespace zelkor
