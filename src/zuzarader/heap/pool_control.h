// The allocator of a pool: two-level segregated fit over one region, allocating and freeing take two bit scans, one
// list head and at most two merges. One thread at a time may use it; any thread may read the statistics.
#pragma once

#include "zuzarader/heap/heap.h"

#include <atomic>

namespace zuzarader {

class PoolControl {
public:
    static constexpr size_t kAlignment = 16;
    static constexpr size_t kMinRegionBytes = 65;
    /// The size of its one block then still fits 32 bits.
    static constexpr size_t kMaxRegionBytes = (size_t{1} << 32) + 47;

    /// Forgets everything and takes `region`, aligned and within the limits above, with `pool_add_region`.
    void reset(zelkor::MutableBytes region);

    /// Null when no block is certain to fit, or `size` is 0.
    void* allocate(size_t size);
    /// A block that is free already is counted and left alone.
    void free(void* payload);

    PoolStats stats() const;
    HeapCheck check() const;

private:
    static constexpr uint32_t kClasses = 25;
    static constexpr uint32_t kListsPerClass = 16;

    struct PoolRegion;
    struct PoolBlock;
    struct ListIndex;

    /// Writes the region's header and makes the rest one free block.
    void pool_add_region(zelkor::MutableBytes region);

    static ListIndex listFor(size_t size);
    PoolBlock* findFit(size_t size) const;
    void split(PoolBlock& block, size_t size);
    void link(PoolBlock& block);
    void unlink(PoolBlock& block);
    HeapCheck checkBlocks(size_t& freeBlocks) const;
    HeapFault checkLists(size_t freeBlocks) const;

    zelkor::MutableBytes mRegion;
    std::array<std::array<PoolBlock*, kListsPerClass>, kClasses> mHeads{};
    uint32_t mFilledClasses = 0;                   ///< Bit c: class c has a list that is not empty.
    std::array<uint32_t, kClasses> mFilledLists{}; ///< Bit l of word c: list l of class c is not empty.
    std::atomic<uint64_t> mBytesInUse = 0;
    std::atomic<uint64_t> mPeakBytesInUse = 0;
    std::atomic<uint32_t> mInvalidFrees = 0;
    std::atomic<uint64_t> mHighWater = 0;
};

} // namespace zuzarader
