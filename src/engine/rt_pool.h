// The real-time memory pool: boundary-tagged chunks in one area, taken once when the pool is made, with the free
// chunks filed in 128 bins by size.
//
// Every chunk is a multiple of 64 bytes and at least 128, with a 32-byte header before the user's bytes, which are
// 64-byte aligned. A bin below 64 holds one size, with the chunk filed first taken first; from bin 64 up a bin spans
// an eighth of a power of two and keeps its chunks in ascending size, so that the first that fits is the smallest. A
// bitmap of the bins that are not empty finds the next larger one at once. One thread at a time may call. Under the
// address sanitizer every byte outside a live block is poisoned.
#pragma once

#include "zuzarader/base/bytes.h"

#include <array>

namespace zelkor::engine {

struct World;

class RTPool {
public:
    /// Of every block.
    static constexpr size_t kAlignment = 64;
    /// What the area holds beyond the pool's size, wherever it starts.
    static constexpr size_t kAreaOverhead = 160;
    static constexpr size_t kBinCount = 128;

    /// Gives the pool its area, of the byte count asked for, or null.
    using AreaNew = void* (*)(World* world, size_t size);
    using AreaFree = void (*)(World* world, void* area);

    /// A pool of `size` bytes, rounded down to the alignment, over an area of `size` + `kAreaOverhead` bytes from
    /// `newArea`, which `freeArea` is given back when the pool goes. Throws "Could not allocate new area" when
    /// `newArea` has none.
    RTPool(AreaNew newArea, AreaFree freeArea, World* world, size_t size);
    ~RTPool();
    RTPool(const RTPool&) = delete;
    RTPool& operator=(const RTPool&) = delete;

    /// Null when nothing fits. The bytes are not cleared.
    void* alloc(size_t size);
    /// Null is ignored.
    void free(void* block);
    /// Resizes a block, in place when it can. Null when it cannot: the block is then left as it was.
    void* realloc(void* block, size_t size);

    /// Both count whole chunks, headers included.
    size_t totalFree() const { return mTotalFree; }
    /// The largest chunk of the highest bin that holds any.
    size_t largestFree() const;

    /// The bin of chunks of `chunkSize` bytes.
    static size_t binOf(size_t chunkSize);

private:
    struct Chunk;
    /// The head of a bin's circular list, whose links point to itself while the bin is empty.
    struct Links {
        Links* previous;
        Links* next;
    };

    Chunk* head(size_t bin) const;
    size_t firstFilledBinFrom(size_t bin) const;
    Chunk* firstFitIn(size_t bin, size_t chunkSize) const;
    Chunk* findFree(size_t chunkSize) const;
    void file(Chunk* chunk, size_t size);
    void unfile(Chunk* chunk);
    void* use(Chunk* chunk, size_t available, size_t blockSize);

    AreaFree mFreeArea;
    World* mWorld;
    void* mArea;      ///< As `newArea` gave it.
    size_t mAreaSize; ///< Of its one chunk.
    size_t mTotalFree = 0;
    std::array<uint32_t, kBinCount / 32> mFilledBins{};
    std::array<Links, kBinCount> mBins;
};

} // namespace zelkor::engine
