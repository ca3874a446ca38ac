/*
 * Manages one region as a row of blocks whose headers give their own size and that of the block
 * before, so both neighbours can be reached. Free blocks also hang in lists by size, and two
 * levels of bitmaps tell which lists are filled. Allocating unlinks a block and splits off a large
 * surplus; freeing merges the block with its free neighbours and links the result. A block's size
 * selects its list, so it must be unlinked before its size changes.
 */
#include "zuzarader/heap/pool_control.h"

#include <new>

namespace zuzarader {
namespace {

constexpr size_t kRegionHeaderBytes = 32;
constexpr size_t kBlockHeaderBytes = 16;
/// A surplus up to this stays with the block that is handed out.
constexpr size_t kMaxSurplus = 32;
/// Below this size the lists are 16 bytes wide; from it on, each class spans one power of two.
constexpr size_t kFirstScaledSize = 256;
/// The start of the last list, above which no list can promise a fit.
constexpr size_t kMaxRequest = (size_t{1} << 32) - (size_t{1} << 27);

constexpr auto kRelaxed = std::memory_order_relaxed;

/// log2 of the width of the list that holds blocks of `size`.
uint32_t listWidthLog2(size_t size) { return std::bit_width(std::max(size, kFirstScaledSize)) - 5; }

} // namespace

/// The head of a region: room for a link to a further one, which a pool never has, and the region's size.
struct PoolControl::PoolRegion {
    PoolRegion* next;
    uint64_t size;
    uint64_t unused[2];
};

/// Blocks tile the region. The two links lie in the payload, so only a free block has them.
struct PoolControl::PoolBlock {
    uint64_t size;         ///< Of the payload.
    // 32 bits are enough, because the largest region gives a first block of 4 GiB less 16 bytes.
    uint32_t previousSize; ///< 0 for the first block.
    uint8_t isFree;
    uint8_t isLast;
    PoolBlock* nextFree = nullptr;
    PoolBlock* previousFree = nullptr;

    static PoolBlock& at(void* header) { return *static_cast<PoolBlock*>(header); }
    static PoolBlock& of(void* payload) { return at(static_cast<uint8_t*>(payload) - kBlockHeaderBytes); }

    uint8_t* payload() { return reinterpret_cast<uint8_t*>(this) + kBlockHeaderBytes; }
    PoolBlock* next() { return isLast ? nullptr : &at(payload() + size); }
    PoolBlock* previous() { return previousSize == 0 ? nullptr : &of(reinterpret_cast<uint8_t*>(this) - previousSize); }

    // Keeps the following header's `previousSize` in step. `isLast` must be set before `next` is
    // asked, or a last block would write past the region.
    void resize(size_t newSize, bool last) {
        size = newSize;
        isLast = last;
        if (PoolBlock* after = next())
            after->previousSize = static_cast<uint32_t>(size);
    }

    void absorb(const PoolBlock& after) { resize(size + kBlockHeaderBytes + after.size, after.isLast); }
};

struct PoolControl::ListIndex {
    uint32_t sizeClass;
    uint32_t list;

    bool operator==(const ListIndex&) const = default;
};

PoolControl::ListIndex PoolControl::listFor(size_t size) {
    const uint32_t shift = listWidthLog2(size);
    // Size 100 goes to class 0, list 6. Size 1000 has lists 32 bytes wide and goes to class 2,
    // list 15, which holds 992 to 1023.
    return {size < kFirstScaledSize ? 0 : shift - 3, static_cast<uint32_t>(size >> shift) % kListsPerClass};
}

void PoolControl::reset(zelkor::MutableBytes region) {
    mHeads = {};
    mFilledClasses = 0;
    mFilledLists = {};
    mBytesInUse = mPeakBytesInUse = mInvalidFrees = 0;
    pool_add_region(region);
}

void PoolControl::pool_add_region(zelkor::MutableBytes region) {
    // The smallest payload, 16 bytes, must have room for both links.
    static_assert(offsetof(PoolBlock, nextFree) == kBlockHeaderBytes &&
                  sizeof(PoolBlock) == kBlockHeaderBytes + kAlignment);
    static_assert(sizeof(PoolRegion) == kRegionHeaderBytes);
    new (region.data()) PoolRegion{.next = nullptr, .size = region.size(), .unused = {}};
    // Cuts the tail that is no multiple of 16. A region of 65 bytes keeps 64, of which the headers
    // take 48 and the one block 16.
    mRegion = region.first(region.size() / kAlignment * kAlignment);
    mHighWater = kRegionHeaderBytes + sizeof(PoolBlock);
    const size_t size = mRegion.size() - kRegionHeaderBytes - kBlockHeaderBytes;
    link(*new (&mRegion[kRegionHeaderBytes])
             PoolBlock{.size = size, .previousSize = 0, .isFree = true, .isLast = true});
}

void* PoolControl::allocate(size_t size) {
    // The limit is itself a multiple of 16, so rounding up cannot pass it.
    if (size == 0 || size > kMaxRequest)
        return nullptr;
    size = zelkor::alignUp(size, kAlignment);
    PoolBlock* block = findFit(size);
    if (!block)
        return nullptr;

    unlink(*block);
    // A block of 1072 bytes serving 1008 has 64 to spare, and leaves a free block of 48 behind a
    // new header. With 32 to spare it would be handed out whole.
    if (block->size > size + kMaxSurplus)
        split(*block, size);
    block->isFree = false;

    // Counts the block's whole payload, including any surplus. Load and store suffice, because one
    // thread at a time writes.
    const uint64_t inUse = mBytesInUse.load(kRelaxed) + block->size;
    mBytesInUse.store(inUse, kRelaxed);
    mPeakBytesInUse.store(std::max(inUse, mPeakBytesInUse.load(kRelaxed)), kRelaxed);
    // A split writes the next header and its links, so they count as touched. The first 64-byte
    // block of a new region ends at offset 112 and gives 144.
    const uint64_t reach = block->payload() + block->size + sizeof(PoolBlock) - mRegion.data(); // With the next header.
    mHighWater.store(std::max(reach, mHighWater.load(kRelaxed)), kRelaxed);
    return block->payload();
}

void PoolControl::free(void* payload) {
    PoolBlock* block = &PoolBlock::of(payload);
    // The flag stays set in a header that a merge has swallowed, so a second free is noticed as
    // long as nothing has written over it.
    if (block->isFree) {
        mInvalidFrees.fetch_add(1, kRelaxed);
        return;
    }
    block->isFree = true;
    const uint64_t inUse = mBytesInUse.load(kRelaxed);
    // The minimum keeps the counter from wrapping below zero.
    mBytesInUse.store(inUse - std::min(inUse, block->size), kRelaxed);

    // No two free blocks ever lie side by side, so one merge on each side is enough. Freeing 64
    // bytes between free blocks of 32 and 48 gives 128 first, then 176.
    if (PoolBlock* next = block->next(); next && next->isFree) {
        unlink(*next);
        block->absorb(*next);
    }
    if (PoolBlock* previous = block->previous(); previous && previous->isFree) {
        unlink(*previous);
        previous->absorb(*block);
        block = previous;
    }
    link(*block);
}

PoolControl::PoolBlock* PoolControl::findFit(size_t size) const {
    // Starting at the first list whose every block fits spares walking any list.
    auto [sizeClass, list] = listFor(size + (size_t{1} << listWidthLog2(size)) - 1);
    // A request of 1008 is looked up as 1039, which is class 3, list 0, from 1024 on. A free block
    // of exactly 1008 is passed over, so the result can be null although one would fit.
    uint32_t lists = mFilledLists[sizeClass] & ~0u << list;
    if (lists == 0) {
        // Clears the bits up to and including this class. Any block of a larger class fits, and
        // its lowest filled list wastes least.
        const uint32_t larger = mFilledClasses & ~1u << sizeClass;
        if (larger == 0)
            return nullptr;
        sizeClass = std::countr_zero(larger);
        lists = mFilledLists[sizeClass];
    }
    return mHeads[sizeClass][std::countr_zero(lists)];
}

void PoolControl::split(PoolBlock& block, size_t size) {
    PoolBlock& rest =
        *new (block.payload() + size) PoolBlock{.size = 0, .previousSize = 0, .isFree = true, .isLast = false};
    // The rest comes first, while `block` still has its old size and last flag. Shrinking `block`
    // then writes the `previousSize` of the rest.
    rest.resize(block.size - size - kBlockHeaderBytes, block.isLast);
    block.resize(size, false);
    link(rest);
}

void PoolControl::link(PoolBlock& block) {
    const auto [sizeClass, list] = listFor(block.size);
    PoolBlock*& head = mHeads[sizeClass][list];
    block.previousFree = nullptr;
    block.nextFree = head;
    if (head)
        head->previousFree = &block;
    // The newest block goes to the front, so it is the next one taken from this list.
    head = &block;
    mFilledLists[sizeClass] |= 1u << list;
    mFilledClasses |= 1u << sizeClass;
}

void PoolControl::unlink(PoolBlock& block) {
    if (block.nextFree)
        block.nextFree->previousFree = block.previousFree;
    // A block with a predecessor is not the head, so neither the head nor the bitmaps change.
    if (block.previousFree) {
        block.previousFree->nextFree = block.nextFree;
        return;
    }
    const auto [sizeClass, list] = listFor(block.size);
    mHeads[sizeClass][list] = block.nextFree;
    if (block.nextFree)
        return;
    // The bits must fall with the last block, since `findFit` takes the head of a marked list
    // without testing it for null.
    mFilledLists[sizeClass] &= ~(1u << list);
    if (mFilledLists[sizeClass] == 0)
        mFilledClasses &= ~(1u << sizeClass);
}

PoolStats PoolControl::stats() const {
    // The values are read one by one, so they may come from different moments while the pool is in
    // use.
    return {.bytes_in_use = mBytesInUse.load(kRelaxed),
            .peak_bytes_in_use = mPeakBytesInUse.load(kRelaxed),
            .invalid_frees = mInvalidFrees.load(kRelaxed),
            .high_water = mHighWater.load(kRelaxed)};
}

HeapCheck PoolControl::check() const {
    size_t freeBlocks = 0;
    const HeapCheck blocks = checkBlocks(freeBlocks);
    // The lists are checked only once the blocks are sound, against the number of free blocks
    // counted there.
    return blocks.code != HeapFault::none ? blocks : HeapCheck{checkLists(freeBlocks)};
}

HeapCheck PoolControl::checkBlocks(size_t& freeBlocks) const {
    PoolBlock* previous = nullptr;
    for (PoolBlock* block = &PoolBlock::at(&mRegion[kRegionHeaderBytes]); block; block = block->next()) {
        const uint64_t previousSize = previous ? previous->size : 0;
        const void* previousPayload = previous ? previous->payload() : nullptr;
        // Comes before the loop steps on, because the size is what leads to the next header.
        if (block->size < kAlignment || block->size % kAlignment != 0)
            return {HeapFault::badBlockSize, block, previousPayload, previousSize};
        if (block->previousSize != previousSize)
            return {HeapFault::badPreviousSize, block, previousPayload, previousSize};
        if (block->isFree && previous && previous->isFree)
            return {HeapFault::unmergedNeighbours};

        const size_t room = mRegion.data() + mRegion.size() - block->payload();
        if (block->isLast && block->size > room)
            return {HeapFault::blockPastRegion};
        // A block that is not the last must leave room for another header. The address reported is
        // where that header would start, with this block as its neighbour.
        if (!block->isLast && block->size >= room) {
            const uintptr_t end = reinterpret_cast<uintptr_t>(block->payload()) + block->size;
            return {HeapFault::blockPastRegion, reinterpret_cast<const void*>(end), block->payload(), block->size};
        }
        freeBlocks += block->isFree != 0;
        previous = block;
    }
    return {};
}

HeapFault PoolControl::checkLists(size_t freeBlocks) const {
    // A link that was written over must be reported, not followed.
    const auto isInRegion = [this](const PoolBlock* block) {
        // A link below the region wraps to a huge offset and fails the same test as one beyond its
        // end.
        const uintptr_t offset = reinterpret_cast<uintptr_t>(block) - reinterpret_cast<uintptr_t>(mRegion.data());
        return offset <= mRegion.size() - sizeof(PoolBlock) && offset % kAlignment == 0;
    };
    size_t listed = 0;
    for (uint32_t sizeClass = 0; sizeClass < kClasses; ++sizeClass) {
        if ((mFilledClasses >> sizeClass & 1) != (mFilledLists[sizeClass] != 0))
            return HeapFault::badBitmap;
        for (uint32_t list = 0; list < kListsPerClass; ++list) {
            const PoolBlock* block = mHeads[sizeClass][list];
            if ((mFilledLists[sizeClass] >> list & 1) != (block != nullptr))
                return HeapFault::badBitmap;
            for (const PoolBlock* previous = nullptr; block; previous = block, block = block->nextFree) {
                if (!isInRegion(block))
                    return HeapFault::badFreeList;
                if (!block->isFree)
                    return HeapFault::usedBlockListed;
                // The count also ends the walk when links form a circle, since no more blocks can
                // be listed than are free.
                if (listFor(block->size) != ListIndex{sizeClass, list} || block->previousFree != previous ||
                    ++listed > freeBlocks)
                    return HeapFault::badFreeList;
            }
        }
    }
    // Fewer listed than counted means that a free block is in no list and could not be allocated.
    return listed == freeBlocks ? HeapFault::none : HeapFault::badFreeList;
}

} // namespace zuzarader
