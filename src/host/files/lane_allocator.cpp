#include "host/files/lane_allocator.h"

#include "zuzarader/base/bytes.h"

#include <algorithm>

namespace zelkor {

std::optional<uint32_t> LaneAllocator::allocate(uint64_t size) {
    if (size == 0 || size > mCapacity)
        return std::nullopt;

    const uint64_t needed = alignUp(size, kAlignment);
    uint32_t offset = 0;
    auto next = mRanges.begin();
    for (; next != mRanges.end() && next->offset < offset + needed; ++next)
        offset = next->offset + next->size;
    if (offset + needed > mCapacity)
        return std::nullopt;

    mRanges.insert(next, {offset, static_cast<uint32_t>(needed)});
    return offset;
}

bool LaneAllocator::free(uint32_t offset) {
    const auto range = std::ranges::lower_bound(mRanges, offset, {}, &LaneRange::offset);
    if (range == mRanges.end() || range->offset != offset)
        return false;
    mRanges.erase(range);
    return true;
}

uint32_t LaneAllocator::freeBytes() const {
    uint32_t bytes = mCapacity;
    for (const LaneRange& range : mRanges)
        bytes -= range.size;
    return bytes;
}

} // namespace zelkor
