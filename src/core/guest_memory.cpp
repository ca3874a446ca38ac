/*
 * Gives the engine its memory and serves its allocations. `provide` maps one block, cuts it into a
 * fast and a bulk part, and runs the guest's pool over the bulk part; `release` undoes this before
 * the next guest. Threads that hold the core's lock allocate from that pool, others from the
 * system. Either way the raw address is stored before the returned pointer, which lets
 * `hostGuestFree` give a block back to where it came from. A second pool, for the core's own
 * subsystems, is set up once and outlasts the guests.
 */
#include "core/guest_memory.h"

#include "core/core_scope.h"
#include "engine/engine_host.h"
#include "zuzarader/base/text.h"

#include <cstdio>
#include <cstdlib>

namespace zelkor {
namespace {

using namespace zuzarader;

// Go by the use, not by the index names: this pool runs over the guest's bulk memory, while the
// fast part goes to the engine whole, without a pool.
constexpr PoolIndex kGuestPool = PoolIndex::fast;
constexpr PoolIndex kOwnPool = PoolIndex::bulk;

/// The runtime tells pools apart by pages of this size.
constexpr size_t kPoolPage = 65536;
// `aligned_alloc` wants a multiple of the alignment; this is 16 pages of 65536 bytes.
constexpr size_t kOwnPoolBytes = 1 << 20;
constexpr size_t kDefaultBulkBytes = 64 << 20;
constexpr size_t kAlignment = engine::EngineHost::kAlignment;

uintptr_t addressOf(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }
// For log lines that show eight hex digits: a 64-bit address loses its upper half.
uint32_t lowBits(const void* pointer) { return static_cast<uint32_t>(addressOf(pointer)); }

// Moves the pointer by the missing distance instead of casting a rounded integer back. With an
// alignment of 16, 0x1008 moves by 8 to 0x1010, and an aligned pointer stays.
uint8_t* alignPointer(uint8_t* pointer, size_t alignment) {
    return pointer + (alignUp(addressOf(pointer), alignment) - addressOf(pointer));
}

/// The raw block's address stands just before what the guest is given.
uint8_t* rawBlockOf(const uint8_t* pointer) { return loadLittle<uint8_t*>(pointer - sizeof(void*)); }

/// Gives the own pool's chunk back, once the runtime has let the pool go.
void releasePoolChunk(void* chunk) { std::free(chunk); }

/// Guest memory goes in whole pool pages.
size_t roundGuestMemory(size_t size) { return alignUp(size, kPoolPage); }

bool poolCheckIsOn() {
    const char* const value = std::getenv("ZUZARADER_POOL_CHECK");
    // Unset, empty or starting with 0 means off; other values turn the check on.
    return value && value[0] != '\0' && value[0] != '0';
}

// A lane with a segment offset is described by that offset, one with bytes only by its address,
// and an empty one as absent. Offset 0 therefore cannot describe a lane in the segment. The kinds
// count from 1, hence the index one lower.
void setArea(ArenaHeader& header, AreaKind kind, const CoreLane& lane) {
    ArenaArea area{kind, AreaPlacement::absent, 0, 0};
    if (lane.segmentOffset != 0)
        area = {kind, AreaPlacement::inCommandSegment, lane.segmentOffset, lane.bytes.size()};
    else if (!lane.bytes.empty())
        area = {kind, AreaPlacement::atAddress, addressOf(lane.bytes.data()), lane.bytes.size()};

    // The lanes stay as they are from guest to guest, and other threads go on reading their entries.
    if (ArenaArea& entry = header.areas[static_cast<size_t>(kind) - 1]; entry != area)
        entry = area;
}

} // namespace

// The environment is read once here, not on each allocation.
GuestMemory::GuestMemory(ZuzaraderCore* core, Outbox& outbox)
    : mCore(core), mPools(zuzarader_core_pools(core)), mOutbox(outbox), mChecksPool(poolCheckIsOn()) {}

void GuestMemory::coreEnsureOwnPool() {
    if (zuzarader_heap_has_pool(mPools, kOwnPool))
        return;
    auto* const chunk = static_cast<uint8_t*>(std::aligned_alloc(kPoolPage, kOwnPoolBytes));
    // On success the pool owns the chunk and will give it back through `releasePoolChunk`.
    if (chunk && zuzarader_heap_init_pool(mPools, kOwnPool, {chunk, kOwnPoolBytes}, releasePoolChunk))
        return;
    // Reached with a null chunk, which `free` accepts, or with one that the pool did not take. The
    // bring-up goes on either way.
    releasePoolChunk(chunk);
    mOutbox.log("own pool: the system could not give %zu bytes; zuzarader's own subsystems use the system allocator",
                kOwnPoolBytes);
}

std::string GuestMemory::provide(const CoreConfig& config, uint64_t fastWant, uint64_t bulkWant) {
    coreEnsureOwnPool();
    // The old pool and pages must go before new ones are made; a failed bring-up may have left
    // some behind as well.
    release();

    // Fast memory from the configuration takes the place of a fast part in the block, which then
    // holds bulk memory only.
    const size_t ownFastBytes = config.fastMemory.empty() ? fastWant : 0;
    const size_t bulkBytes = std::max<size_t>(config.bulkBytes != 0 ? config.bulkBytes : kDefaultBulkBytes, bulkWant);
    // The bulk part starts on a pool page. A fast want of 100000 bytes puts it at 131072; with the
    // default 64 MB of bulk the total is 67239936 bytes, or 1026 pages.
    const size_t bulkOffset = roundGuestMemory(ownFastBytes);
    const size_t total = roundGuestMemory(bulkOffset + bulkBytes);
    const MutableBytes block = reserveGuestMemory(total);
    if (block.empty())
        return formatText(
            "FATAL: the system could not give the engine %zu bytes for the guest's memory (%zu fast + %zu "
            "bulk) - lower the guest's wants or the profile's ZUZARADER_GUEST_MEMORY_BULK_BYTES",
            total, ownFastBytes, bulkBytes);

    const MutableBytes bulk = block.subspan(bulkOffset, bulkBytes);
    mFast = config.fastMemory.empty() ? block.first(ownFastBytes) : config.fastMemory;
    // Can only fail for memory that the configuration brought, as the block's own fast part is
    // exactly `fastWant` bytes. Bulk is never short, because its size was raised to the want
    // above.
    if (mFast.size() < fastWant)
        return formatText("FATAL: guest wants %zu bytes fast + %zu bytes bulk; this host offers %zu fast + %zu bulk — "
                          "short by %zu fast, 0 bulk. Give zuzarader room for it (the web layout's memArenaSize; a "
                          "device's RAM; a desktop's address space) or lower the guest's wants.",
                          size_t{fastWant}, size_t{bulkWant}, mFast.size(), bulkBytes, size_t{fastWant} - mFast.size());
    // This memory may still hold an earlier guest's data, whereas the block consists of new pages.
    std::ranges::fill(config.fastMemory, 0);
    describe(config, block, bulk);

    // No release function is given: the memory belongs to `mPages`, not to the pool.
    if (!zuzarader_heap_init_pool(mPools, kGuestPool, bulk, nullptr))
        return formatText("FATAL: zuzarader could not run the guest's pool over its bulk memory (%zu bytes) - give the "
                          "guest more (its bulk want, the profile's ZUZARADER_GUEST_MEMORY_BULK_BYTES, "
                          "zuzarader_set_guest_bulk_bytes)",
                          bulkBytes);
    return {};
}

void GuestMemory::describe(const CoreConfig& config, MutableBytes block, MutableBytes bulk) {
    ArenaHeader& header = mOutbox.arena()->header;
    setArea(header, AreaKind::assetsLane, config.assets);
    setArea(header, AreaKind::returnsLane, config.returns);
    setArea(header, AreaKind::guestMemory, {block});
    setArea(header, AreaKind::guestFast, {mFast});
    setArea(header, AreaKind::guestBulk, {bulk});
    setArea(header, AreaKind::ownPool, {zuzarader_heap_region(mPools, kOwnPool)});
    // Only the log lines depend on this setting; the header's areas are filled in regardless.
    if (!config.reportMemory)
        return;
    mOutbox.log("ENGINE MEMORY: 0x%016zx + %zu MB", size_t{addressOf(block.data())}, block.size() >> 20);
    mOutbox.log("GUEST MEMORY: 0x%08x + %zu KB fast", lowBits(mFast.data()), mFast.size() >> 10);
    mOutbox.log("GUEST MEMORY: 0x%08x + %zu KB bulk", lowBits(bulk.data()), bulk.size() >> 10);
}

MutableBytes GuestMemory::reserveGuestMemory(size_t size) {
    if (size == 0)
        return {};
    // One page more, so that the block can start on a pool page.
    mPages = platform::Pages(roundGuestMemory(size) + kPoolPage);
    // Moving up to a page boundary skips less than one page, so the extra page covers it and the
    // full rounded size remains.
    return mPages ? MutableBytes(alignPointer(mPages.data(), kPoolPage), roundGuestMemory(size)) : MutableBytes();
}

void GuestMemory::releaseGuestMemory() { mPages = {}; }

void GuestMemory::release() {
    // The pool goes before its pages, since it keeps its lists inside them.
    zuzarader_heap_release_pool(mPools, kGuestPool);
    drainDeferredFrees();
    mFast = {};
    releaseGuestMemory();
    mDoubleFrees = 0;
}

bool GuestMemory::hasDeferredFrees() const { return zuzarader_heap_has_deferred(mPools); }

// Only blocks from outside the pool are deferred, and those came from `malloc`, so `std::free` is
// the right way back.
void GuestMemory::drainDeferredFrees() { zuzarader_heap_drain_deferred(mPools, std::free); }

void* GuestMemory::hostGuestAlloc(size_t size) {
    // The upper bound keeps the addition below from wrapping round. Without a guest pool there is
    // no memory even for threads that would use `malloc`.
    if (size == 0 || size > SIZE_MAX - kAlignment || !zuzarader_heap_has_pool(mPools, kGuestPool))
        return nullptr;
    const size_t rawSize = size + kAlignment;
    const bool usesPool = holdsCoreLock(mCore);
    void* const raw = usesPool ? zuzarader_heap_alloc(mPools, kGuestPool, rawSize) : std::malloc(rawSize);
    if (usesPool)
        checkGuestPool("alloc", raw, rawSize);
    if (!raw)
        return nullptr;
    // Leaves room for the raw address, then aligns. If `kAlignment` is 16 and pointers take 8
    // bytes, raw 0x1000 gives 0x1010 and raw 0x1008 gives 0x1010 too, with the address stored at
    // 0x1008. The added `kAlignment` bytes cover both.
    uint8_t* const pointer = alignPointer(static_cast<uint8_t*>(raw) + sizeof raw, kAlignment);
    storeLittle(pointer - sizeof raw, raw);
    return pointer;
}

// Pages that were never used are zero already. Clearing them would have the system supply them all within one block,
// which for a few seconds of audio is a dropout.
void* GuestMemory::allocZeroed(size_t size) {
    // Must be read before the allocation, which can raise the high-water mark and would make fresh
    // pages look used.
    const uintptr_t unused = addressOf(zuzarader_heap_region(mPools, kGuestPool).data()) +
                             zuzarader_heap_stats(mPools, kGuestPool).high_water;
    void* const block = hostGuestAlloc(size);
    if (!block)
        return nullptr;
    // Counts the bytes from the block's start up to the old mark. With the mark at 0x5000, a block
    // of 0x400 bytes at 0x4F00 has 0x100 to clear and one at 0x6000 has none; the inner `min`
    // stops the latter from wrapping. A block from `malloc` is cleared whole.
    const size_t used = holdsCoreLock(mCore) ? unused - std::min(unused, addressOf(block)) : size;
    return std::memset(block, 0, std::min(used, size));
}

void GuestMemory::hostGuestFree(void* block) {
    if (!block)
        return;
    auto* const pointer = static_cast<uint8_t*>(block);
    const MutableBytes pool = zuzarader_heap_region(mPools, kGuestPool);
    // One unsigned comparison tests both ends: an address below the pool wraps to a huge distance.
    // An empty pool contains nothing.
    const bool isInPool = addressOf(pointer) - addressOf(pool.data()) < pool.size();
    const bool isLocked = holdsCoreLock(mCore);

    if (isInPool && isLocked)
        freeInPool(pointer);
    else if (isInPool)
        zuzarader_heap_free(mPools, kGuestPool, rawBlockOf(pointer));
    else if (isLocked && !pool.empty())
        zuzarader_heap_defer(mPools, rawBlockOf(pointer)); // This may be the audio thread.
    else
        std::free(rawBlockOf(pointer));
}

void GuestMemory::freeInPool(uint8_t* pointer) {
    // The pool keeps its lists in free blocks, so after one free the raw address may have been written over.
    uint8_t* const raw = rawBlockOf(pointer);
    const uintptr_t lead = addressOf(pointer) - addressOf(raw);
    // `hostGuestAlloc` leaves a lead between 1 and `kAlignment`. An overwritten address mostly
    // falls outside that, and then the pool is not touched at all.
    bool isRefused = lead == 0 || lead > kAlignment;
    if (!isRefused) {
        // An address that looks right may still belong to a free block. The pool counts such a
        // free as invalid, so a changed count shows that it refused.
        const uint32_t refusedBefore = zuzarader_heap_stats(mPools, kGuestPool).invalid_frees;
        zuzarader_heap_free(mPools, kGuestPool, raw);
        checkGuestPool("free", raw, 0);
        isRefused = zuzarader_heap_stats(mPools, kGuestPool).invalid_frees != refusedBefore;
    }
    if (isRefused)
        mOutbox.log("guest memory: the guest freed 0x%08x twice (refused; %u so far)", lowBits(raw), ++mDoubleFrees);
}

void GuestMemory::checkGuestPool(const char* operation, const void* block, size_t size) {
    if (!mChecksPool)
        return;
    const HeapCheck check = zuzarader_heap_check(mPools, kGuestPool);
    if (check.code == HeapFault::none)
        return;
    const auto code = static_cast<int>(check.code);
    mOutbox.log("guest memory: BROKEN after %s(0x%08x, %zu): check %d at block 0x%08x; the block before it is payload "
                "0x%08x + %zu",
                operation, lowBits(block), size, code, lowBits(check.block), lowBits(check.neighbour),
                size_t{check.size});
    // Printed as well because the process ends below, perhaps before the outbox line is delivered.
    // These addresses are complete.
    std::fprintf(
        stderr,
        "guest memory: BROKEN after %s(%p, %zu): check %d at block %p; the block before it is payload %p + %zu\n",
        operation, block, size, code, check.block, check.neighbour, size_t{check.size});
    std::abort();
}

// Takes one snapshot of each pool, so the used and peak figures of the guest's pool belong
// together.
void GuestMemory::publishStatistics(PerformanceMetrics& metrics) const {
    const PoolStats guest = zuzarader_heap_stats(mPools, kGuestPool);
    const PoolStats own = zuzarader_heap_stats(mPools, kOwnPool);
    metrics.guestPoolUsed.set(static_cast<uint32_t>(guest.bytes_in_use));
    metrics.guestPoolPeak.set(static_cast<uint32_t>(guest.peak_bytes_in_use));
    metrics.ownPoolUsed.set(static_cast<uint32_t>(own.bytes_in_use));
    metrics.ownPoolMisses.set(own.misses);
}

} // namespace zelkor
