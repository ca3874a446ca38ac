// A core's two real-time pools, each over one region of memory that the host hands in.
//
// Only the thread that is bound to the core and holds its lock allocates, in constant time and without a system call.
// Any thread may free: the block then waits for the lock holder's next call. A null area gives false, null or zeros.
#pragma once

#include "zuzarader/base/bytes.h"

namespace zuzarader {

struct PoolArea;

enum class PoolIndex : uint32_t {
    fast, ///< Serves the guest engine.
    bulk, ///< Serves the runtime's own records.
};

struct PoolStats {
    uint64_t bytes_in_use = 0;
    uint64_t peak_bytes_in_use = 0;
    uint32_t invalid_frees = 0; ///< Frees refused because the block was free already.
    uint32_t misses = 0;        ///< Requests of `global_alloc` that had to go to the process heap.
    uint64_t high_water = 0;    ///< From this offset on, the region is still as the host handed it in.
};

/// The numbers appear in log lines.
enum class HeapFault : uint32_t {
    none = 0,
    blockPastRegion = 1,
    badBlockSize = 2,
    badPreviousSize = 3,
    unmergedNeighbours = 4,
    usedBlockListed = 5,
    badBitmap = 6,
    badFreeList = 7,
};

struct HeapCheck {
    HeapFault code = HeapFault::none;
    const void* block = nullptr;     ///< The header at fault.
    const void* neighbour = nullptr; ///< The payload before it, which is the likely culprit,
    uint64_t size = 0;               ///< and that payload's size.
};

using ReleaseMemory = void (*)(void* start);

/// Forgets the pool's old region, whatever follows, and builds it over `region`: 16-aligned, from 65 bytes to 4 GiB,
/// and sharing no 64 KiB page with another core's pool. The core's shutdown gives it to `release`, which may be null;
/// but a bulk pool with blocks still in use must stay valid, and is never given back.
bool zuzarader_heap_init_pool(PoolArea* area, PoolIndex pool, zelkor::MutableBytes region, ReleaseMemory release);
/// Forgets the region without releasing it: the caller keeps the memory.
void zuzarader_heap_release_pool(PoolArea* area, PoolIndex pool);
zelkor::MutableBytes zuzarader_heap_region(const PoolArea* area, PoolIndex pool);
inline bool zuzarader_heap_has_pool(const PoolArea* area, PoolIndex pool) {
    return !zuzarader_heap_region(area, pool).empty();
}

/// A 16-aligned block. Null when the pool is exhausted, `size` is 0, or the caller does not hold the lock.
void* zuzarader_heap_alloc(PoolArea* area, PoolIndex pool, size_t size);
/// False when the block does not lie in the pool.
bool zuzarader_heap_free(PoolArea* area, PoolIndex pool, void* block);

/// A stack, apart from the pools, for blocks that their thread may not free itself. It overwrites their first 8 bytes.
void zuzarader_heap_defer(PoolArea* area, void* block);
bool zuzarader_heap_has_deferred(const PoolArea* area);
void zuzarader_heap_drain_deferred(PoolArea* area, ReleaseMemory release);

/// Any thread may ask.
PoolStats zuzarader_heap_stats(const PoolArea* area, PoolIndex pool);
/// Walks every block and list, and reports the first fault. For the lock's holder.
HeapCheck zuzarader_heap_check(const PoolArea* area, PoolIndex pool);

} // namespace zuzarader
