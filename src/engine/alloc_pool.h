// The real-time memory pool: boundary-tagged chunks in one fixed area, with the free ones filed by size class.
//
// Taking and returning a block costs the same whatever the pool holds, and touches only the headers of the chunks
// involved; only when no larger chunk is left does a request walk all the free chunks of its own class. One thread at a
// time may call. Under the address sanitizer every byte outside a live block is poisoned.
#pragma once

#include "zuzarader/base/bytes.h"

namespace zelkor::engine {

class AllocPool {
public:
    /// Of every block.
    static constexpr size_t kAlignment = 64;
    /// What an area must hold beyond the pool's size, wherever it starts.
    static constexpr size_t kAreaOverhead = 160;

    /// A pool of `area.size() - kAreaOverhead` bytes, rounded down to the alignment. The area stays the caller's.
    explicit AllocPool(MutableBytes area);
    ~AllocPool();
    AllocPool(const AllocPool&) = delete;
    AllocPool& operator=(const AllocPool&) = delete;

    /// Null when nothing fits. The bytes are not cleared.
    void* alloc(size_t size);
    /// Null is ignored.
    void free(void* block);
    /// Resizes a block, in place when it can. Null when it cannot: the block is then left as it was.
    void* realloc(void* block, size_t size);

    /// Both count whole chunks, headers included.
    size_t totalFree() const { return mTotalFree; }
    size_t largestFree() const;

private:
    struct Chunk;

    static constexpr size_t kBinsPerOctave = 16;
    static constexpr size_t kBinCount = 384; // enough for a chunk of 4 GiB

    static size_t binOf(size_t chunkSize);
    size_t firstFilledBinFrom(size_t bin) const;
    Chunk* findFree(size_t chunkSize) const;
    void file(Chunk* chunk, size_t size);
    void unfile(Chunk* chunk);
    void* use(Chunk* chunk, size_t available, size_t blockSize);

    MutableBytes mArea;
    size_t mTotalFree = 0;
    std::array<uint64_t, kBinCount / 64> mFilledBins{};
    std::array<Chunk*, kBinCount> mBins{};
};

} // namespace zelkor::engine
