/*
 * Guards the two pools of a core: who may allocate, which pages they own, and how a region comes
 * and goes. The lock's holder works on the allocator directly, while other threads push their
 * frees onto the pool's deferred stack, which the holder empties on its next allocation or free. A
 * region's pages are claimed in the page map before its base is published, and given up after the
 * base is cleared.
 */
#include "zuzarader/heap/heap.h"

#include "zuzarader/binding/thread_binding.h"
#include "zuzarader/heap/page_map.h"
#include "zuzarader/heap/pool_area.h"

namespace zuzarader {
namespace {

using zelkor::MutableBytes;

uintptr_t addressOf(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

// Holding the lock of another core is not enough: the binding must name this very area.
bool holdsLockOf(const PoolArea* area) {
    const StoredBinding& binding = binding_current();
    return area && binding.holds_lock && binding.pools == area;
}

void freeDeferred(Pool& pool) {
    pool.deferred.drain([&](void* block) { pool.allocator.free(block); });
}

// The size is checked before the last comparison, so the subtraction there cannot wrap.
bool isUsable(MutableBytes region) {
    const uintptr_t start = addressOf(region.data());
    return start != 0 && start % PoolControl::kAlignment == 0 && region.size() >= PoolControl::kMinRegionBytes &&
           region.size() <= PoolControl::kMaxRegionBytes && start <= kMappedAddressLimit - region.size();
}

/// Visits the pages that `region` touches and the area's other pool does not, for as long as `visit` agrees.
bool allOwnPages(const PoolArea& area, PoolIndex index, MutableBytes region, auto visit) {
    const MutableBytes other = (index == PoolIndex::fast ? area.bulk : area.fast).region();
    const uintptr_t start = addressOf(region.data());
    const uintptr_t otherStart = addressOf(other.data());
    // Starts at the page that holds the first byte: 0x20 bytes at 0x2fff0 touch the pages 0x20000
    // and 0x30000. An empty region visits none.
    for (uintptr_t page = start - start % kMapPageBytes; page < start + region.size(); page += kMapPageBytes) {
        const bool shared = page < otherStart + other.size() && otherStart < page + kMapPageBytes;
        if (!shared && !visit(page))
            return false;
    }
    return true;
}

void releasePages(PoolArea& area, PoolIndex index, MutableBytes region) {
    allOwnPages(area, index, region, [&](uintptr_t page) {
        page_map_release(page, &area);
        return true;
    });
}

} // namespace

// Base is cleared before the size changes and set after it, so a reader that sees it change in
// between answers with an empty region.
MutableBytes Pool::region() const {
    uint8_t* start = base.load();
    const size_t length = size.load();
    return start && start == base.load() ? MutableBytes(start, length) : MutableBytes();
}

bool Pool::contains(const void* block) const {
    const MutableBytes bytes = region();
    // An address below the region wraps to a huge offset, so one comparison checks both ends. An
    // empty region contains nothing.
    return addressOf(block) - addressOf(bytes.data()) < bytes.size();
}

bool zuzarader_heap_init_pool(PoolArea* area, PoolIndex index, MutableBytes region, ReleaseMemory release) {
    zuzarader_heap_release_pool(area, index);
    if (!area || !isUsable(region))
        return false;
    const auto claim = [&](uintptr_t page) { return page_map_claim(page, area) == PageClaim::claimed; };
    // A failed claim may leave earlier pages claimed. Releasing the whole range is harmless, as
    // pages of other areas are left alone.
    if (!allOwnPages(*area, index, region, claim)) {
        releasePages(*area, index, region);
        return false;
    }

    Pool& pool = (*area)[index];
    pool.allocator.reset(region);
    pool.release = release;
    pool.ready = true;
    pool.size = region.size();
    // Stored last: until then `contains` is false for other threads, and none of them can reach a
    // half-built pool.
    pool.base = region.data();
    return true;
}

void zuzarader_heap_release_pool(PoolArea* area, PoolIndex index) {
    if (!area)
        return;
    Pool& pool = (*area)[index];
    const MutableBytes region = pool.region();
    pool.base = nullptr;
    pool.size = 0;
    pool.ready = false;
    pool.release = nullptr;
    // The waiting blocks are linked through the region's own memory, which goes back to the
    // caller, so the chain is dropped without being read.
    pool.deferred.forget();
    releasePages(*area, index, region);
}

void pool_area_teardown(PoolArea& area) {
    for (const PoolIndex index : {PoolIndex::fast, PoolIndex::bulk}) {
        Pool& pool = area[index];
        // The exchange turns later frees into no-ops and makes a second teardown skip the pool.
        if (!pool.ready.exchange(false))
            continue;
        // Blocks that only wait to be freed must not count as in use in the next test.
        freeDeferred(pool);
        if (index == PoolIndex::bulk && pool.allocator.stats().bytes_in_use != 0)
            continue;

        // Both are read first, because releasing the pool clears them.
        const ReleaseMemory release = pool.release;
        void* start = pool.base;
        zuzarader_heap_release_pool(&area, index);
        if (release)
            release(start);
    }
}

MutableBytes zuzarader_heap_region(const PoolArea* area, PoolIndex index) {
    return area ? (*area)[index].region() : MutableBytes();
}

void* zuzarader_heap_alloc(PoolArea* area, PoolIndex index, size_t size) {
    if (!holdsLockOf(area) || !(*area)[index].ready)
        return nullptr;
    Pool& pool = (*area)[index];
    // Takes in what other threads have freed, so that this request can already use it.
    freeDeferred(pool);
    return pool.allocator.allocate(size);
}

bool zuzarader_heap_free(PoolArea* area, PoolIndex index, void* block) {
    if (!area || !(*area)[index].contains(block))
        return false;
    Pool& pool = (*area)[index];
    // The block lies in a retired pool. True tells the caller that it is dealt with, although
    // nothing is freed.
    if (!pool.ready)
        return true;
    if (holdsLockOf(area)) {
        freeDeferred(pool);
        pool.allocator.free(block);
    } else {
        pool.deferred.push(block);
    }
    return true;
}

void zuzarader_heap_defer(PoolArea* area, void* block) {
    if (area && block)
        area->deferred.push(block);
}

bool zuzarader_heap_has_deferred(const PoolArea* area) { return area && !area->deferred.empty(); }

void zuzarader_heap_drain_deferred(PoolArea* area, ReleaseMemory release) {
    // Without a release function the blocks are forgotten and stay allocated.
    if (area && release)
        area->deferred.drain(release);
    else if (area)
        area->deferred.forget();
}

PoolStats zuzarader_heap_stats(const PoolArea* area, PoolIndex index) {
    if (!area)
        return {};
    const Pool& pool = (*area)[index];
    PoolStats stats = pool.ready ? pool.allocator.stats() : PoolStats{};
    // Misses are counted outside the allocator, so they show even when the pool is not ready, and
    // a new region does not reset them.
    stats.misses = pool.misses;
    return stats;
}

HeapCheck zuzarader_heap_check(const PoolArea* area, PoolIndex index) {
    return area && (*area)[index].ready ? (*area)[index].allocator.check() : HeapCheck{};
}

} // namespace zuzarader
