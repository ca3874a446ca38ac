#include "engine/alloc_pool.h"

#include <sanitizer/asan_interface.h>

// Chunk headers stay poisoned, so that a unit which overruns its block is caught at the first byte.
#define ZELKOR_READS_HEADERS [[gnu::no_sanitize_address]]

namespace zelkor::engine {
namespace {

constexpr size_t kHeaderSize = 32;
constexpr size_t kSmallestChunk = 128;
constexpr size_t kLargestChunk = size_t{1} << 32;
constexpr size_t kInUse = 1;

/// How many chunks of a request's own size class are tried before a larger one is split.
constexpr int kTriesInOwnBin = 8;

size_t chunkSizeFor(size_t blockSize) {
    return std::max(alignUp(blockSize + kHeaderSize, AllocPool::kAlignment), kSmallestChunk);
}

} // namespace

/// No two free chunks are neighbours.
struct AllocPool::Chunk {
    Chunk* previousFree;
    Chunk* nextFree;
    size_t tagBefore; ///< The tag of the chunk that ends here.
    size_t tag;       ///< Size, plus `kInUse`.

    static Chunk* of(void* block) { return static_cast<Chunk*>(block) - 1; }
    void* block() { return this + 1; }
    Chunk* at(ptrdiff_t offset) { return reinterpret_cast<Chunk*>(reinterpret_cast<uint8_t*>(this) + offset); }

    ZELKOR_READS_HEADERS size_t size() const { return tag & ~kInUse; }
    ZELKOR_READS_HEADERS void setTag(size_t newTag) { at(newTag & ~kInUse)->tagBefore = tag = newTag; }
    ZELKOR_READS_HEADERS Chunk* freeBefore() { return tagBefore & kInUse ? nullptr : at(-tagBefore); }
    ZELKOR_READS_HEADERS Chunk* freeAfter() { return at(size())->tag & kInUse ? nullptr : at(size()); }
};

ZELKOR_READS_HEADERS AllocPool::AllocPool(MutableBytes area) : mArea(area) {
    static_assert(sizeof(Chunk) == kHeaderSize);
    if (area.size() < kAreaOverhead + kSmallestChunk)
        return;
    const size_t size = std::min(area.size() - kAreaOverhead, kLargestChunk) & ~(kAlignment - 1);
    const auto start = reinterpret_cast<uintptr_t>(area.data());
    Chunk* const whole = Chunk::of(area.data() + (alignUp(start + kHeaderSize, kAlignment) - start));

    // Neighbours of no size that are always in use stop the merging at both ends.
    whole->tagBefore = kInUse;
    whole->at(size)->tag = kInUse;
    file(whole, size);
    ASAN_POISON_MEMORY_REGION(mArea.data(), mArea.size());
}

AllocPool::~AllocPool() { ASAN_UNPOISON_MEMORY_REGION(mArea.data(), mArea.size()); }

void* AllocPool::alloc(size_t size) {
    Chunk* const chunk = size <= mTotalFree ? findFree(chunkSizeFor(size)) : nullptr;
    if (!chunk)
        return nullptr;
    unfile(chunk);
    return use(chunk, chunk->size(), size);
}

void AllocPool::free(void* block) {
    if (!block)
        return;
    Chunk* chunk = Chunk::of(block);
    size_t size = chunk->size();
    ASAN_POISON_MEMORY_REGION(block, size - kHeaderSize);
    if (Chunk* after = chunk->freeAfter()) {
        unfile(after);
        size += after->size();
    }
    if (Chunk* before = chunk->freeBefore()) {
        unfile(before);
        size += before->size();
        chunk = before;
    }
    file(chunk, size);
}

void* AllocPool::realloc(void* block, size_t size) {
    if (!block || size > kLargestChunk)
        return alloc(size);
    Chunk* const chunk = Chunk::of(block);
    Chunk* const after = chunk->freeAfter();
    Chunk* const before = chunk->freeBefore();
    const size_t contents = chunk->size() - kHeaderSize;
    const size_t roomHere = chunk->size() + (after ? after->size() : 0);
    const size_t roomAround = roomHere + (before ? before->size() : 0);

    if (roomAround < chunkSizeFor(size)) {
        void* const moved = alloc(size);
        if (moved) {
            ASAN_UNPOISON_MEMORY_REGION(block, contents);
            std::memcpy(moved, block, contents);
            free(block);
        }
        return moved;
    }

    if (after)
        unfile(after);
    if (roomHere >= chunkSizeFor(size)) {
        ASAN_POISON_MEMORY_REGION(block, contents);
        return use(chunk, roomHere, size);
    }
    unfile(before);
    const size_t spanned = before->size() + contents;
    ASAN_UNPOISON_MEMORY_REGION(before->block(), spanned);
    std::memmove(before->block(), block, contents);
    ASAN_POISON_MEMORY_REGION(before->block(), spanned);
    return use(before, roomAround, size);
}

ZELKOR_READS_HEADERS size_t AllocPool::largestFree() const {
    const auto highest = std::find_if(mBins.rbegin(), mBins.rend(), [](const Chunk* first) { return first; });
    size_t largest = 0;
    for (const Chunk* chunk = highest == mBins.rend() ? nullptr : *highest; chunk; chunk = chunk->nextFree)
        largest = std::max(largest, chunk->size());
    return largest;
}

/// Up to 2 KiB a bin holds one size; above, the bins divide each octave evenly.
size_t AllocPool::binOf(size_t chunkSize) {
    const size_t steps = chunkSize / kAlignment;
    const size_t coarseness = std::bit_width(steps | kBinsPerOctave) - std::bit_width(kBinsPerOctave);
    return coarseness * kBinsPerOctave + (steps >> coarseness);
}

/// `kBinCount` when there is none.
size_t AllocPool::firstFilledBinFrom(size_t bin) const {
    uint64_t wanted = ~uint64_t{0} << bin % 64;
    for (size_t word = bin / 64; word < mFilledBins.size(); ++word, wanted = ~uint64_t{0})
        if (const uint64_t filled = mFilledBins[word] & wanted)
            return word * 64 + std::countr_zero(filled);
    return kBinCount;
}

ZELKOR_READS_HEADERS AllocPool::Chunk* AllocPool::findFree(size_t chunkSize) const {
    const size_t ownBin = binOf(chunkSize);
    Chunk* chunk = mBins[ownBin];
    for (int tries = 0; chunk && tries < kTriesInOwnBin; ++tries, chunk = chunk->nextFree)
        if (chunk->size() >= chunkSize)
            return chunk;
    const size_t largerBin = firstFilledBinFrom(ownBin + 1);
    if (largerBin < kBinCount)
        return mBins[largerBin];
    // With nothing larger left, the rest of the bin is worth the walk.
    while (chunk && chunk->size() < chunkSize)
        chunk = chunk->nextFree;
    return chunk;
}

/// The chunk freed last is taken first, while it is still in the cache.
ZELKOR_READS_HEADERS void AllocPool::file(Chunk* chunk, size_t size) {
    const size_t bin = binOf(size);
    chunk->setTag(size);
    chunk->previousFree = nullptr;
    chunk->nextFree = mBins[bin];
    if (chunk->nextFree)
        chunk->nextFree->previousFree = chunk;
    mBins[bin] = chunk;
    mFilledBins[bin / 64] |= uint64_t{1} << bin % 64;
    mTotalFree += size;
}

ZELKOR_READS_HEADERS void AllocPool::unfile(Chunk* chunk) {
    const size_t bin = binOf(chunk->size());
    (chunk->previousFree ? chunk->previousFree->nextFree : mBins[bin]) = chunk->nextFree;
    if (chunk->nextFree)
        chunk->nextFree->previousFree = chunk->previousFree;
    if (!mBins[bin])
        mFilledBins[bin / 64] &= ~(uint64_t{1} << bin % 64);
    mTotalFree -= chunk->size();
}

/// Makes a block of the unfiled bytes from `chunk` on, and files what is left over when that can be a chunk.
void* AllocPool::use(Chunk* chunk, size_t available, size_t blockSize) {
    const size_t needed = chunkSizeFor(blockSize);
    const size_t size = available - needed < kSmallestChunk ? available : needed;
    chunk->setTag(size | kInUse);
    if (size < available)
        file(chunk->at(size), available - size);
    ASAN_UNPOISON_MEMORY_REGION(chunk->block(), blockSize);
    return chunk->block();
}

} // namespace zelkor::engine
