/*
 * Counts each thread's heap requests by standing in for the C library's allocation functions or,
 * under a sanitizer, through its malloc hook.
 */
#include "support/heap_calls.h"

namespace {

// One for each thread, so other threads do not disturb a difference taken around the code under
// test.
thread_local size_t tHeapCalls = 0;

} // namespace

size_t zelkor::test::heapCallsOfThisThread() { return tHeapCalls; }

extern "C" {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

void __sanitizer_malloc_hook(const volatile void*, size_t) { ++tHeapCalls; }

#else

// These take the place of the C library's own, which `new` calls too.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t size) { return ++tHeapCalls, __libc_malloc(size); }
void* calloc(size_t count, size_t size) { return ++tHeapCalls, __libc_calloc(count, size); }
// Counts even when the block stays where it is.
void* realloc(void* block, size_t size) { return ++tHeapCalls, __libc_realloc(block, size); }
void* aligned_alloc(size_t alignment, size_t size) { return ++tHeapCalls, __libc_memalign(alignment, size); }

#endif
}
