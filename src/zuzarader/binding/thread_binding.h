// Which core the calling thread works for, and in what role. The allocator chooses a pool by it.
//
// Code outside the runtime changes a binding through `zuzarader_core_bind` (handle/core.h), which keeps count.
#pragma once

#include <cstdint>
#include <utility>

namespace zuzarader {

struct ZuzaraderCore;
struct PoolArea;

/// The comments say where `global_alloc` serves a thread of that kind while it holds the lock.
enum class BindingKind : uint32_t {
    Control,    ///< Process heap.
    AudioBlock, ///< Process heap.
    Bulk,       ///< Bulk pool.
    GuestSetup, ///< Fast pool.
    GuestCall,  ///< Fast pool.
};

struct ThreadBinding {
    ZuzaraderCore* core = nullptr;
    BindingKind kind = BindingKind::Control;
    bool holds_lock = false;

    bool operator==(const ThreadBinding&) const = default;
};

/// A binding as the thread keeps it, with its core's pools at hand.
struct StoredBinding : ThreadBinding {
    PoolArea* pools = nullptr;
};

inline StoredBinding& binding_current() {
    static constinit thread_local StoredBinding binding;
    return binding;
}

inline StoredBinding binding_swap(const StoredBinding& binding) { return std::exchange(binding_current(), binding); }

/// Replaces only the kind, and returns the whole binding as it was.
inline StoredBinding binding_set_kind(BindingKind kind) {
    const StoredBinding previous = binding_current();
    binding_current().kind = kind;
    return previous;
}

/// Stores a saved binding back, as it was.
inline void binding_put(const StoredBinding& binding) { binding_current() = binding; }

/// While it lives, the calling thread's allocations are served as for a thread of `kind`.
class ScopedBindingKind {
public:
    explicit ScopedBindingKind(BindingKind kind) : mSaved(binding_set_kind(kind)) {}
    ~ScopedBindingKind() { binding_put(mSaved); }
    ScopedBindingKind(const ScopedBindingKind&) = delete;
    ScopedBindingKind& operator=(const ScopedBindingKind&) = delete;

private:
    StoredBinding mSaved;
};

/// While it lives, what the runtime allocates on a thread that holds a core's lock comes from that core's bulk pool.
struct ScopedBulkBinding : ScopedBindingKind {
    ScopedBulkBinding() : ScopedBindingKind(BindingKind::Bulk) {}
};

} // namespace zuzarader
