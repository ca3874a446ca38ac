// The handle of one running engine: its lock, its services, and the count of threads that are using it.
//
// Any thread may call anything here. A handle is never freed. After shutdown it is dead, and a dead or null handle
// answers null, false or 0, so a thread that outlives the engine finds nothing rather than freed memory. What the
// accessors return stays valid while the caller holds the lock, has entered, or is bound to the core.
#pragma once

#include "zuzarader/base/bytes.h"
#include "zuzarader/binding/thread_binding.h"
#include "zuzarader/log/log.h"
#include "zuzarader/wait/wait_cell.h"

namespace zuzarader {

struct PortRegistry;
struct SinkService;
struct TapTable;

/// Null when no core could be made.
ZuzaraderCore* zuzarader_core_new();

/// Once for each core. Shutdown calls `destroy`, which may be null, with the lock held.
bool zuzarader_core_attach_host(ZuzaraderCore* core, void* host, void (*destroy)(void* host));

/// Turns newcomers away, waits for the lock's holder and for every thread that has entered, destroys the host and then
/// the services. The caller must not be among those waited for. A second call returns at once.
void zuzarader_core_shutdown(ZuzaraderCore* core);

enum class LockMode { tryOnce, wait };
enum class LockResult { acquired, busy, closing };

/// The engine lock: not re-entrant, and not tied to a thread. `tryOnce` and unlocking never block.
LockResult zuzarader_core_lock(ZuzaraderCore* core, LockMode mode);
void zuzarader_core_unlock(ZuzaraderCore* core);
/// How many tries have found the lock held.
uint32_t zuzarader_core_busy_count(const ZuzaraderCore* core);

/// Holds shutdown back, without the lock, until the matching leave. False when the core is closing.
bool zuzarader_core_enter(ZuzaraderCore* core);
void zuzarader_core_leave(ZuzaraderCore* core);

/// Returns the binding it replaces, to be restored. Binding to another core without its lock enters that core; when it
/// is closing, the thread ends up bound to none.
ThreadBinding zuzarader_core_bind(ThreadBinding want);
void zuzarader_core_restore(ThreadBinding previous);
inline ThreadBinding zuzarader_core_current() { return binding_current(); }

/// Rings the doorbell, as shutdown does too. Never blocks.
void zuzarader_core_notify(ZuzaraderCore* core);
/// For a reader of the core's egress to sleep on. It outlives shutdown; null only for a null handle.
WaitCell* zuzarader_core_doorbell(ZuzaraderCore* core);

/// Takes one of the process's instance slots while fewer than `limit` are held. True when the core has one afterwards.
bool zuzarader_core_claim_instance(ZuzaraderCore* core, uint32_t limit);
void zuzarader_core_release_instance(ZuzaraderCore* core);

/// Records the memory by which `zuzarader_core_find` knows the core; an empty region forgets it. Both take a mutex.
void zuzarader_core_set_region(ZuzaraderCore* core, zelkor::Bytes region);
ZuzaraderCore* zuzarader_core_find(const void* address);

bool zuzarader_core_is_live(const ZuzaraderCore* core);
/// Counts the process's cores from 1.
uint32_t zuzarader_core_index(const ZuzaraderCore* core);
void* zuzarader_core_host(const ZuzaraderCore* core);
PoolArea* zuzarader_core_pools(ZuzaraderCore* core);
PortRegistry* zuzarader_core_ports(ZuzaraderCore* core);
SinkService* zuzarader_core_sinks(ZuzaraderCore* core);
TapTable* zuzarader_core_taps(ZuzaraderCore* core);

} // namespace zuzarader
