/*
 * Keeps engine handles in a global list that only grows, and controls when their contents may be
 * torn down. One atomic word holds both the lock and the closing flag, while `active` counts
 * threads that use the core without the lock. Shutdown sets the flag, takes the lock, waits for
 * the count to reach zero, and only then destroys the host, the services and the pools. The
 * accessors go through `state`, which turns null at that point. Binding a thread to a core enters
 * it when needed, and restoring the old binding leaves it again.
 */
#include "zuzarader/handle/core.h"

#include "zuzarader/heap/pool_area.h"
#include "zuzarader/ports/ports.h"
#include "zuzarader/sinks/sinks.h"
#include "zuzarader/taps/taps.h"

#include <mutex>

namespace zuzarader {

/// What shutdown frees, from the last member to the first.
struct CoreRuntimeState {
    TapTable taps;
    std::shared_ptr<SinkService> sinks;
    std::shared_ptr<PortRegistry> ports;
};

struct ZuzaraderCore {
    std::atomic<CoreRuntimeState*> state = nullptr; ///< Null once the core is dead.
    ZuzaraderCore* next = nullptr;
    uint32_t index = 0;

    WaitCell lock; ///< `kHeld` and `kClosing`.
    std::atomic<uint32_t> busy = 0;
    std::atomic<uint32_t> active = 0; ///< Threads that have entered.
    WaitCell drained;                 ///< Counts the times that the last of them left.
    WaitCell doorbell;
    std::atomic<bool> instanceHeld = false;
    std::atomic<void*> host = nullptr;

    std::mutex mutex; ///< Guards the two below.
    void (*destroyHost)(void*) = nullptr;
    zelkor::Bytes region;

    PoolArea pools;
};

namespace {

constexpr uint32_t kHeld = 1;
/// It shares the lock's word so that setting it ends the sleep of every thread that waits for the lock.
constexpr uint32_t kClosing = 2;

std::atomic<ZuzaraderCore*> gCores = nullptr;
std::atomic<uint32_t> gCoresMade = 0;
std::atomic<uint32_t> gInstancesHeld = 0;

CoreRuntimeState* stateOf(const ZuzaraderCore* core) { return core ? core->state.load() : nullptr; }

/// Whether a thread bound as `inner` owes its core an entry that one bound as `outer` does not.
bool entersAnew(const ThreadBinding& inner, const ThreadBinding& outer) {
    // A thread that holds the lock is not counted, since shutdown waits for the lock anyway. Nor
    // is a nested binding to the same core, which the outer one already covers.
    return inner.core && !inner.holds_lock && inner.core != outer.core;
}

ThreadBinding storeBinding(ThreadBinding binding) {
    if (binding.kind > BindingKind::GuestCall)
        binding.kind = BindingKind::Control;
    return binding_swap({binding, zuzarader_core_pools(binding.core)});
}

/// Takes the lock of a closing core from its last holder, and waits until nobody else is inside.
void becomeSoleUser(ZuzaraderCore& core) {
    // If the bit was already set, somebody else holds the lock, so sleep until their unlock
    // changes the word. No new locker can compete, because `zuzarader_core_lock` expects the word
    // to be 0 and the closing flag is set.
    while (core.lock.value.fetch_or(kHeld) & kHeld)
        wait_while(core.lock, kClosing | kHeld);
    // `seen` is read before `active` is tested. If the last thread leaves between the test and the
    // wait, the count has moved on and the wait does not sleep through it.
    for (uint32_t seen = core.drained.value; core.active != 0;)
        seen = wait_while(core.drained, seen);
}

void destroyHost(ZuzaraderCore& core) {
    std::unique_lock guard(core.mutex);
    // Taken out under the mutex but called without it, so that `destroy` may itself call functions
    // that take the mutex, such as `zuzarader_core_set_region`.
    const auto destroy = std::exchange(core.destroyHost, nullptr);
    guard.unlock();

    if (destroy) {
        // The host is destroyed by a thread bound to its core as lock holder, so nested binds to
        // this core do not try to enter, which a closing core would refuse.
        const StoredBinding previous = binding_swap({{&core, BindingKind::Control, true}, &core.pools});
        destroy(core.host);
        binding_swap(previous);
    }
    core.host = nullptr;
}

bool regionHolds(ZuzaraderCore& core, const void* address) {
    const std::lock_guard guard(core.mutex);
    // One unsigned comparison checks both ends. With a start of 1000 and a size of 16, address
    // 1015 gives 15 and is inside, 1016 gives 16 and is not, and 999 wraps to a huge number. An
    // empty region holds nothing.
    return reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(core.region.data()) < core.region.size();
}

} // namespace

ZuzaraderCore* zuzarader_core_new() try {
    auto core = std::make_unique<ZuzaraderCore>();
    core->index = ++gCoresMade;
    core->state = new CoreRuntimeState{{}, makeSinkService(core.get()), makePortRegistry()};
    core->next = gCores;
    // A failed exchange loads the present head into `core->next`, so the next try links to the
    // right core. Since cores are never unlinked, `zuzarader_core_find` can walk the list without
    // a lock.
    while (!gCores.compare_exchange_weak(core->next, core.get())) {
    }
    return core.release();
} catch (const std::bad_alloc&) {
    return nullptr;
}

bool zuzarader_core_attach_host(ZuzaraderCore* core, void* host, void (*destroy)(void*)) {
    if (!host || !stateOf(core))
        return false;
    const std::lock_guard guard(core->mutex);
    if (core->host)
        return false;
    core->host = host;
    core->destroyHost = destroy;
    return true;
}

void zuzarader_core_shutdown(ZuzaraderCore* core) {
    // `fetch_or` returns the old word, so only the first caller goes on.
    if (!core || core->lock.value.fetch_or(kClosing) & kClosing)
        return;
    // Both kinds of sleeper are woken before the wait below: readers at the doorbell, and threads
    // queued for the lock, which now see the flag and give up.
    wait_notify(core->doorbell);
    wait_wake(core->lock);
    becomeSoleUser(*core);

    destroyHost(*core);
    zuzarader_core_release_instance(core);
    // The pointer becomes null before the services are destroyed, so the accessors already answer
    // null while the destructors run.
    delete core->state.exchange(nullptr);
    pool_area_teardown(core->pools);
    // Clears only `kHeld`. The closing flag stays, so later attempts to lock or enter are still
    // refused.
    zuzarader_core_unlock(core);
}

LockResult zuzarader_core_lock(ZuzaraderCore* core, LockMode mode) {
    if (!core)
        return LockResult::closing;
    // The strong exchange matters: a weak one may fail on a free lock, and `tryOnce` would then
    // report it as busy.
    for (uint32_t word = 0; !core->lock.value.compare_exchange_strong(word, kHeld); word = 0) {
        if (word & kClosing)
            return LockResult::closing;
        if (mode == LockMode::tryOnce) {
            core->busy.fetch_add(1, std::memory_order_relaxed);
            return LockResult::busy;
        }
        // Sleeps only while the word is exactly `kHeld`; shutdown makes it 3, which ends the wait.
        wait_while(core->lock, kHeld);
    }
    return LockResult::acquired;
}

void zuzarader_core_unlock(ZuzaraderCore* core) {
    if (!core)
        return;
    core->lock.value.fetch_and(~kHeld);
    wait_wake(core->lock);
}

uint32_t zuzarader_core_busy_count(const ZuzaraderCore* core) { return stateOf(core) ? core->busy.load() : 0; }

bool zuzarader_core_enter(ZuzaraderCore* core) {
    if (!core)
        return false;
    // Count first, then look at the flag. Shutdown does the reverse, so either this thread sees
    // the flag or shutdown sees the count. In the other order, a thread could slip in after
    // shutdown had found nobody.
    ++core->active;
    if ((core->lock.value & kClosing) == 0)
        return true;
    // Goes through leave rather than a bare decrement, because shutdown may already be waiting for
    // this count to drop.
    zuzarader_core_leave(core);
    return false;
}

void zuzarader_core_leave(ZuzaraderCore* core) {
    if (core && --core->active == 0)
        wait_notify(core->drained);
}

ThreadBinding zuzarader_core_bind(ThreadBinding want) {
    if (entersAnew(want, binding_current()) && !zuzarader_core_enter(want.core))
        want.core = nullptr;
    return storeBinding(want);
}

void zuzarader_core_restore(ThreadBinding previous) {
    // The binding is replaced before the core is left, so the thread is never bound to a core that
    // it no longer holds back. The test mirrors the one in `zuzarader_core_bind`; after a refused
    // entry the replaced core is null, and nothing is left.
    const ThreadBinding replaced = storeBinding(previous);
    if (entersAnew(replaced, previous))
        zuzarader_core_leave(replaced.core);
}

void zuzarader_core_notify(ZuzaraderCore* core) {
    if (core)
        wait_notify(core->doorbell);
}

WaitCell* zuzarader_core_doorbell(ZuzaraderCore* core) { return core ? &core->doorbell : nullptr; }

bool zuzarader_core_claim_instance(ZuzaraderCore* core, uint32_t limit) {
    if (!stateOf(core))
        return false;
    // A failed exchange reloads `held`, so the limit is tested again. With a limit of 2 and one
    // slot held, two cores may both read 1; one makes it 2, and the other then sees 2 and stops.
    for (uint32_t held = gInstancesHeld; !core->instanceHeld && held < limit;)
        if (gInstancesHeld.compare_exchange_weak(held, held + 1))
            core->instanceHeld = true;
    return core->instanceHeld;
}

void zuzarader_core_release_instance(ZuzaraderCore* core) {
    // The exchange lets one claim be given back only once, so shutdown can call this after an
    // earlier release.
    if (core && core->instanceHeld.exchange(false))
        --gInstancesHeld;
}

void zuzarader_core_set_region(ZuzaraderCore* core, zelkor::Bytes region) {
    if (!core)
        return;
    const std::lock_guard guard(core->mutex);
    core->region = region;
}

ZuzaraderCore* zuzarader_core_find(const void* address) {
    // The core is returned neither locked nor entered, so it may begin to close right afterwards.
    for (ZuzaraderCore* core = gCores; core; core = core->next)
        if ((core->lock.value & kClosing) == 0 && regionHolds(*core, address))
            return core;
    return nullptr;
}

bool zuzarader_core_is_live(const ZuzaraderCore* core) { return stateOf(core) != nullptr; }
uint32_t zuzarader_core_index(const ZuzaraderCore* core) { return stateOf(core) ? core->index : 0; }
// Does not depend on `state`: `destroyHost` clears the pointer itself, after `destroy` has
// returned, so the host can still be found while it is being destroyed.
void* zuzarader_core_host(const ZuzaraderCore* core) { return core ? core->host.load() : nullptr; }
PoolArea* zuzarader_core_pools(ZuzaraderCore* core) { return stateOf(core) ? &core->pools : nullptr; }

PortRegistry* zuzarader_core_ports(ZuzaraderCore* core) {
    const CoreRuntimeState* state = stateOf(core);
    return state ? state->ports.get() : nullptr;
}

SinkService* zuzarader_core_sinks(ZuzaraderCore* core) {
    const CoreRuntimeState* state = stateOf(core);
    return state ? state->sinks.get() : nullptr;
}

TapTable* zuzarader_core_taps(ZuzaraderCore* core) {
    CoreRuntimeState* state = stateOf(core);
    return state ? &state->taps : nullptr;
}

} // namespace zuzarader
