// The memory of the runtime's own records. A thread that holds a core's lock is served from the pool that its
// `BindingKind` names; every other request, and whatever the pool cannot serve, goes to the process heap. Any thread
// may free a block, at any time.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <new>

namespace zuzarader {

/// Null when there is no memory. `align` is a power of two, and is given again to free the block.
void* global_alloc(size_t size, size_t align);
void global_dealloc(void* block, size_t align);

void* global_alloc_zeroed(size_t size, size_t align);
/// Always moves the block. Null leaves the old one as it was.
void* global_realloc(void* block, size_t oldSize, size_t align, size_t newSize);

/// The same memory, for containers. Throws `std::bad_alloc`.
std::pmr::memory_resource* runtimeMemory();

/// A base for the records that `new` should take from `runtimeMemory`.
struct RuntimeRecord {
    static void* operator new(size_t size) { return runtimeMemory()->allocate(size); }
    static void* operator new(size_t size, std::align_val_t align) {
        return runtimeMemory()->allocate(size, static_cast<size_t>(align));
    }
    static void operator delete(void* record) { global_dealloc(record, alignof(std::max_align_t)); }
    static void operator delete(void* record, std::align_val_t align) {
        global_dealloc(record, static_cast<size_t>(align));
    }
};

} // namespace zuzarader
