/*
 * Serves memory requests from a core's pool when the calling thread's binding allows it, and from
 * the process heap otherwise. The choice is made anew at each allocation, so a free does not
 * repeat it but looks up the block's address in the page map. The alignment must be the same at
 * both ends, because it decides how the start of a pool block is found.
 */
#include "zuzarader/heap/allocator.h"

#include "zuzarader/binding/thread_binding.h"
#include "zuzarader/heap/page_map.h"
#include "zuzarader/heap/pool_area.h"

#include <cstdlib>
#include <optional>

namespace zuzarader {
namespace {

constexpr size_t kNaturalAlignment = PoolControl::kAlignment;

std::optional<PoolIndex> poolOf(const ThreadBinding& binding) {
    // Control and audio-block threads go to the process heap even while they hold the lock.
    if (!binding.holds_lock || binding.kind == BindingKind::Control || binding.kind == BindingKind::AudioBlock)
        return {};
    return binding.kind == BindingKind::Bulk ? PoolIndex::bulk : PoolIndex::fast;
}

/// An over-aligned block lies inside a larger one, whose address is kept just before it.
void* allocateFromPool(PoolArea* area, PoolIndex pool, size_t size, size_t align) {
    if (align <= kNaturalAlignment)
        return zuzarader_heap_alloc(area, pool, size);

    // The extra bytes cover the worst shift and leave at least 16 in front for the pointer. With
    // align 64 and an outer block at 0x1010, the inner one starts at 0x1040 and the pointer lies
    // at 0x1038.
    void* outer = zuzarader_heap_alloc(area, pool, size + align + kNaturalAlignment);
    if (!outer)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(outer);
    uint8_t* inner = static_cast<uint8_t*>(outer) + (zelkor::alignUp(start + kNaturalAlignment, align) - start);
    zelkor::storeLittle(inner - sizeof outer, outer);
    return inner;
}

void* outerBlock(void* block, size_t align) {
    return align <= kNaturalAlignment ? block : zelkor::loadLittle<void*>(static_cast<uint8_t*>(block) - sizeof(void*));
}

class RuntimeMemory final : public std::pmr::memory_resource {
    void* do_allocate(size_t size, size_t align) override {
        if (void* block = global_alloc(size, align))
            return block;
        throw std::bad_alloc();
    }
    void do_deallocate(void* block, size_t, size_t align) override { global_dealloc(block, align); }
    bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
};

} // namespace

void* global_alloc(size_t size, size_t align) {
    // Keeps the padded sums below from wrapping round to a small size.
    if (size > SIZE_MAX - align - kNaturalAlignment)
        return nullptr;

    const StoredBinding& binding = binding_current();
    // A miss counts only where the pool has a region. A retired pool still has one, so requests to
    // it count too.
    if (const auto pool = poolOf(binding); pool && zuzarader_heap_has_pool(binding.pools, *pool)) {
        if (void* block = allocateFromPool(binding.pools, *pool, size, align))
            return block;
        (*binding.pools)[*pool].misses.fetch_add(1);
    }
    return align <= kNaturalAlignment ? std::malloc(size) : std::aligned_alloc(align, zelkor::alignUp(size, align));
}

void global_dealloc(void* block, size_t align) {
    // A page at the edge of a pool may also hold blocks of the process heap.
    if (PoolArea* area = page_map_owner(reinterpret_cast<uintptr_t>(block))) {
        for (const PoolIndex pool : {PoolIndex::fast, PoolIndex::bulk}) {
            if ((*area)[pool].contains(block)) {
                // The result is not needed: `contains` has already placed the block, and a pool
                // block must not reach `std::free`.
                zuzarader_heap_free(area, pool, outerBlock(block, align));
                return;
            }
        }
    }
    std::free(block);
}

void* global_alloc_zeroed(size_t size, size_t align) {
    void* block = global_alloc(size, align);
    return block ? std::memset(block, 0, size) : nullptr;
}

// The new block is chosen by the thread's present binding, so a block may move between a pool and
// the process heap here.
void* global_realloc(void* block, size_t oldSize, size_t align, size_t newSize) {
    void* moved = global_alloc(newSize, align);
    if (moved) {
        std::memcpy(moved, block, std::min(oldSize, newSize));
        global_dealloc(block, align);
    }
    return moved;
}

std::pmr::memory_resource* runtimeMemory() {
    // Never destroyed: the sinks' drain thread may still be freeing while the process exits.
    alignas(RuntimeMemory) static std::byte storage[sizeof(RuntimeMemory)];
    static RuntimeMemory* const memory = new (storage) RuntimeMemory;
    return memory;
}

} // namespace zuzarader
