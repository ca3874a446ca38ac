// The records behind heap.h, for the handle that holds them and the allocator that serves from them.
#pragma once

#include "zuzarader/heap/pool_control.h"

namespace zuzarader {

/// Blocks that wait to be freed, linked through their first bytes. Any thread may push, without a lock.
class DeferredStack {
public:
    void push(void* block) {
        void* head = mHead.load(std::memory_order_relaxed);
        do
            zelkor::storeLittle(block, head);
        while (!mHead.compare_exchange_weak(head, block, std::memory_order_release, std::memory_order_relaxed));
    }

    /// Hands each block to `release`, the last pushed first.
    void drain(auto release) {
        if (!mHead.load(std::memory_order_relaxed))
            return;
        for (void* block = mHead.exchange(nullptr, std::memory_order_acquire); block;) {
            void* next = zelkor::loadLittle<void*>(block);
            release(block);
            block = next;
        }
    }

    bool empty() const { return !mHead.load(std::memory_order_relaxed); }
    void forget() { mHead.store(nullptr); }

private:
    std::atomic<void*> mHead = nullptr;
};

struct Pool {
    /// Any thread may ask. Empty while the pool has none, or is changing it.
    zelkor::MutableBytes region() const;
    bool contains(const void* block) const;

    /// False without a region, and for a retired pool, which keeps its region but neither allocates nor frees.
    std::atomic<bool> ready = false;
    std::atomic<uint8_t*> base = nullptr;
    std::atomic<size_t> size = 0;
    ReleaseMemory release = nullptr;
    PoolControl allocator;
    DeferredStack deferred;
    std::atomic<uint32_t> misses = 0;
};

/// Never to be destroyed once it has had a region: a thread that is freeing may have found it in the page map.
struct PoolArea {
    Pool& operator[](PoolIndex index) { return index == PoolIndex::fast ? fast : bulk; }
    const Pool& operator[](PoolIndex index) const { return index == PoolIndex::fast ? fast : bulk; }

    Pool fast;
    Pool bulk;
    DeferredStack deferred;
};

/// Releases both regions at the core's shutdown. A bulk pool with blocks in use is retired instead: they belong to
/// threads that outlive the core, so its memory stays and their frees are dropped.
void pool_area_teardown(PoolArea& area);

} // namespace zuzarader
