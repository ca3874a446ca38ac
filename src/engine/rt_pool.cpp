#include "engine/rt_pool.h"

#include <sanitizer/asan_interface.h>

#include <bit>
#include <stdexcept>

// Chunk headers stay poisoned, so that a unit which overruns its block is caught at the first byte.
#define ZELKOR_READS_HEADERS [[gnu::no_sanitize_address]]

namespace zelkor::engine {
namespace {

constexpr size_t kHeaderSize = 32;
constexpr size_t kSmallestChunk = 128;
constexpr size_t kLargestChunk = size_t{1} << 32;
constexpr size_t kInUse = 1;
constexpr size_t kFirstSortedBin = 64;
constexpr size_t kLargestBinnedSize = 262144;

size_t chunkSizeFor(size_t blockSize) {
    return std::max(alignUp(blockSize + kHeaderSize, RTPool::kAlignment), kSmallestChunk);
}

} // namespace

/// No two free chunks are neighbours.
struct RTPool::Chunk : Links {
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

namespace {

/// What lies at the start of the area, before its chunk.
struct AreaHeader {
    void* ring[2]; ///< The areas of a pool; it has only the one.
    size_t size;   ///< Of the area's chunk.
    void* given;   ///< As the area callback returned it.
};
static_assert(sizeof(AreaHeader) == kHeaderSize);

} // namespace

ZELKOR_READS_HEADERS RTPool::RTPool(AreaNew newArea, AreaFree freeArea, World* world, size_t size)
    : mFreeArea(freeArea), mWorld(world), mArea(newArea(world, size + kAreaOverhead)) {
    static_assert(sizeof(Chunk) == kHeaderSize);
    for (Links& bin : mBins)
        bin.previous = bin.next = &bin;
    if (!mArea)
        throw std::runtime_error("Could not allocate new area");
    mAreaSize = std::min(size, kLargestChunk) & ~(kAlignment - 1);

    auto* const header = reinterpret_cast<AreaHeader*>(alignUp(reinterpret_cast<uintptr_t>(mArea), kAlignment));
    *header = {{header, header}, mAreaSize, mArea};
    Chunk* const whole = reinterpret_cast<Chunk*>(header + 1);
    ASAN_POISON_MEMORY_REGION(mArea, size + kAreaOverhead);
    if (mAreaSize < kSmallestChunk)
        return;
    // Neighbours of no size that are always in use stop the merging at both ends.
    whole->tagBefore = kInUse;
    whole->at(mAreaSize)->tag = kInUse;
    file(whole, mAreaSize);
}

RTPool::~RTPool() {
    ASAN_UNPOISON_MEMORY_REGION(mArea, mAreaSize + kAreaOverhead);
    mFreeArea(mWorld, mArea);
}

void* RTPool::alloc(size_t size) {
    if (size > size_t{INT64_MAX} || size > mTotalFree)
        return nullptr;
    Chunk* const chunk = findFree(chunkSizeFor(size));
    if (!chunk)
        return nullptr;
    unfile(chunk);
    return use(chunk, chunk->size(), size);
}

ZELKOR_READS_HEADERS void RTPool::free(void* block) {
    if (!block)
        return;
    Chunk* chunk = Chunk::of(block);
    size_t size = chunk->size();
    ASAN_POISON_MEMORY_REGION(block, size - kHeaderSize);
    if (Chunk* before = chunk->freeBefore()) {
        unfile(before);
        size += before->size();
        chunk = before;
    }
    if (Chunk* after = chunk->at(size); !(after->tag & kInUse)) {
        unfile(after);
        size += after->size();
    }
    file(chunk, size);
}

void* RTPool::realloc(void* block, size_t size) {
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

ZELKOR_READS_HEADERS size_t RTPool::largestFree() const {
    for (size_t bin = kBinCount; bin-- > 0;)
        if (mFilledBins[bin / 32] & uint32_t{1} << bin % 32)
            return static_cast<const Chunk*>(mBins[bin].previous)->size();
    return 0;
}

size_t RTPool::binOf(size_t chunkSize) {
    const size_t size = chunkSize & ~kInUse;
    if (size < 1024)
        return size / 16;
    if (size >= kLargestBinnedSize)
        return kBinCount - 1;
    const size_t coarseness = std::bit_width(size) - 1 - 3;
    return (size >> coarseness) + 8 * coarseness;
}

RTPool::Chunk* RTPool::head(size_t bin) const { return static_cast<Chunk*>(mBins[bin].next); }

/// `kBinCount` when there is none.
size_t RTPool::firstFilledBinFrom(size_t bin) const {
    if (bin >= kBinCount)
        return kBinCount;
    uint32_t wanted = ~uint32_t{0} << bin % 32;
    for (size_t word = bin / 32; word < mFilledBins.size(); ++word, wanted = ~uint32_t{0})
        if (const uint32_t filled = mFilledBins[word] & wanted)
            return word * 32 + std::countr_zero(filled);
    return kBinCount;
}

/// The first chunk of the bin, from its smallest, that holds `chunkSize` bytes; null when there is none.
ZELKOR_READS_HEADERS RTPool::Chunk* RTPool::firstFitIn(size_t bin, size_t chunkSize) const {
    const Links* const end = &mBins[bin];
    for (Links* link = end->next; link != end; link = link->next)
        if (Chunk* const chunk = static_cast<Chunk*>(link); chunk->size() >= chunkSize)
            return chunk;
    return nullptr;
}

ZELKOR_READS_HEADERS RTPool::Chunk* RTPool::findFree(size_t chunkSize) const {
    const size_t ownBin = binOf(chunkSize);
    size_t from = ownBin + 1;
    if (ownBin < kFirstSortedBin - 1) {
        // A bin this small holds chunks of its one size, the next one those a little larger.
        for (const size_t bin : {ownBin, ownBin + 1})
            if (mBins[bin].next != &mBins[bin])
                return head(bin);
        from = ownBin + 2;
    } else if (Chunk* const fit = firstFitIn(ownBin, chunkSize)) {
        return fit;
    }
    for (size_t bin = firstFilledBinFrom(from); bin < kBinCount; bin = firstFilledBinFrom(bin + 1))
        if (Chunk* const fit = firstFitIn(bin, chunkSize))
            return fit;
    return nullptr;
}

/// A small bin, or an empty one, takes the chunk at its end; a larger one after the last that is not larger, so that
/// it stays in ascending size and chunks of one size stay in the order they came.
ZELKOR_READS_HEADERS void RTPool::file(Chunk* chunk, size_t size) {
    const size_t bin = binOf(size);
    chunk->setTag(size);
    Links* const end = &mBins[bin];
    Links* after = end->previous;
    if (bin >= kFirstSortedBin)
        while (after != end && static_cast<Chunk*>(after)->size() > size)
            after = after->previous;
    chunk->previous = after;
    chunk->next = after->next;
    after->next->previous = chunk;
    after->next = chunk;
    mFilledBins[bin / 32] |= uint32_t{1} << bin % 32;
    mTotalFree += size;
}

ZELKOR_READS_HEADERS void RTPool::unfile(Chunk* chunk) {
    const size_t bin = binOf(chunk->size());
    chunk->previous->next = chunk->next;
    chunk->next->previous = chunk->previous;
    if (mBins[bin].next == &mBins[bin])
        mFilledBins[bin / 32] &= ~(uint32_t{1} << bin % 32);
    mTotalFree -= chunk->size();
}

/// Makes a block of the unfiled bytes from `chunk` on, and files what is left over when that can be a chunk.
void* RTPool::use(Chunk* chunk, size_t available, size_t blockSize) {
    const size_t needed = chunkSizeFor(blockSize);
    const size_t size = available - needed < kSmallestChunk ? available : needed;
    chunk->setTag(size | kInUse);
    if (size < available)
        file(chunk->at(size), available - size);
    ASAN_UNPOISON_MEMORY_REGION(chunk->block(), blockSize);
    return chunk->block();
}

} // namespace zelkor::engine
