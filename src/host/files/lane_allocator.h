// The book of which byte ranges of one lane are in use. It deals in offsets only and never touches the lane's memory.
// It has no lock: its owner serialises the calls.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zelkor {

class LaneAllocator {
public:
    /// Every range starts on a multiple of this, and takes up a multiple of it.
    static constexpr uint32_t kAlignment = 16;

    explicit LaneAllocator(uint32_t capacity) : mCapacity(capacity) {}

    uint32_t capacity() const { return mCapacity; }

    /// The offset of a new range in the first hole that is large enough. Nothing when there is none, or `size` is 0.
    std::optional<uint32_t> allocate(uint64_t size);

    /// False, and nothing changes, unless a range starts exactly at `offset`.
    bool free(uint32_t offset);

    /// The sum of all holes, which may be more than any one allocation can get.
    uint32_t freeBytes() const;

private:
    struct LaneRange {
        uint32_t offset;
        uint32_t size; ///< Rounded up to the alignment.
    };

    uint32_t mCapacity;
    std::vector<LaneRange> mRanges; ///< Sorted by offset.
};

} // namespace zelkor
