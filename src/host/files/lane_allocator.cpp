/*
 * Keeps one vector of ranges and finds the holes from it on each call, so no separate free list
 * can fall out of step. Allocation and freeing both lean on the order by offset: one walks it for
 * the first hole, the other searches it for an exact start. Sizes are stored as asked for and
 * rounded up wherever space is counted.
 */
#include "host/files/lane_allocator.h"

#include "zuzarader/base/bytes.h"

#include <algorithm>
#include <new>
#include <vector>

namespace zelkor {

struct LaneRange {
    uint32_t offset; ///< A multiple of the alignment.
    uint32_t size;   ///< As asked for; it takes up that rounded up to the alignment.
};

struct LaneAllocator {
    uint32_t capacity;
    std::vector<LaneRange> ranges; ///< Sorted by offset.
};

namespace {

// Works in 64 bits, so that rounding up a size close to the 32-bit limit cannot wrap to 0.
uint64_t extent(uint64_t size) { return alignUp(size, uint64_t{kLaneAlignment}); }

} // namespace

LaneAllocator* LaneAllocator_Create(uint32_t capacity) {
    return capacity == 0 ? nullptr : new (std::nothrow) LaneAllocator{capacity, {}};
}

void LaneAllocator_Destroy(LaneAllocator* allocator) { delete allocator; }

int32_t LaneAllocator_Allocate(LaneAllocator* allocator, uint64_t size, uint32_t* offset) try {
    if (!allocator || !offset || size == 0 || size > allocator->capacity)
        return 1;

    const uint64_t needed = extent(size);
    uint64_t candidate = 0;
    auto next = allocator->ranges.begin();
    // With ranges at 0 (size 20) and 48 (size 16), a request for 16 moves the candidate from 0 to
    // 32 and stops there, since 32 + 16 does not pass 48.
    for (; next != allocator->ranges.end() && next->offset < candidate + needed; ++next)
        candidate = extent(uint64_t{next->offset} + next->size);
    if (candidate + needed > allocator->capacity)
        return 1;

    allocator->ranges.insert(next, {static_cast<uint32_t>(candidate), static_cast<uint32_t>(size)});
    *offset = static_cast<uint32_t>(candidate);
    return 0;
} catch (const std::bad_alloc&) {
    return 1;
}

int32_t LaneAllocator_Free(LaneAllocator* allocator, uint32_t offset) {
    if (!allocator)
        return 1;
    std::vector<LaneRange>& ranges = allocator->ranges;
    const auto range = std::ranges::lower_bound(ranges, offset, {}, &LaneRange::offset);
    if (range == ranges.end() || range->offset != offset)
        return 1;
    ranges.erase(range);
    return 0;
}

uint32_t LaneAllocator_FreeBytes(const LaneAllocator* allocator) {
    if (!allocator)
        return 0;
    uint64_t used = 0;
    for (const LaneRange& range : allocator->ranges)
        used += extent(range.size);
    return used >= allocator->capacity ? 0 : static_cast<uint32_t>(allocator->capacity - used);
}

} // namespace zelkor
