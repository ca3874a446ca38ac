// The book of which byte ranges of one lane are in use. It deals in offsets only and never touches the lane's memory.
// It has no lock: its owner serialises the calls. No exception leaves these functions; 0 is success and 1 failure.
#pragma once

#include <cstdint>
#include <memory>

namespace zelkor {

/// Opaque; freed only through `LaneAllocator_Destroy`.
struct LaneAllocator;

/// Every range starts on a multiple of this, and takes up a multiple of it.
inline constexpr uint32_t kLaneAlignment = 16;

/// An empty book for a lane of `capacity` bytes; null when that is 0 or there is no memory for it.
LaneAllocator* LaneAllocator_Create(uint32_t capacity);

/// Null is ignored.
void LaneAllocator_Destroy(LaneAllocator* allocator);

/// A new range in the first hole that is large enough, its start in `offset`, which is written only on success. 1 for
/// a null handle or out-pointer, a `size` of 0, or no such hole.
int32_t LaneAllocator_Allocate(LaneAllocator* allocator, uint64_t size, uint32_t* offset);

/// 1, and nothing changes, unless a range starts exactly at `offset`.
int32_t LaneAllocator_Free(LaneAllocator* allocator, uint32_t offset);

/// The sum of all holes, which may be more than any one allocation can get; 0 for a null handle.
uint32_t LaneAllocator_FreeBytes(const LaneAllocator* allocator);

struct LaneAllocatorDeleter {
    void operator()(LaneAllocator* allocator) const { LaneAllocator_Destroy(allocator); }
};
using LaneAllocatorHandle = std::unique_ptr<LaneAllocator, LaneAllocatorDeleter>;

} // namespace zelkor
