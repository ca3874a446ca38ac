// How a call takes the core, and how a thread keeps it from shutting down.
#pragma once

#include "core/core_handle.h"
#include "zuzarader/handle/core.h"

namespace zelkor {

/// Whether the calling thread does.
bool holdsCoreLock(const ZuzaraderCore* core);

/// Holds the core's lock while it lives. A thread that holds it already may take it again.
class CoreScope {
public:
    enum class Kind {
        control,    ///< Waits for the block in progress; blocks that follow play silence.
        audioBlock, ///< Never waits.
    };

    explicit CoreScope(ZuzaraderCore* core, Kind kind = Kind::control);
    ~CoreScope();
    CoreScope(const CoreScope&) = delete;
    CoreScope& operator=(const CoreScope&) = delete;

    /// False when the core is busy or closing: the caller may not touch it.
    bool entered() const { return mResult == zuzarader::LockResult::acquired; }
    bool closing() const { return mResult == zuzarader::LockResult::closing; }

private:
    ZuzaraderCore* mLocked = nullptr; ///< Set when this scope took the lock.
    zuzarader::LockResult mResult = zuzarader::LockResult::acquired;
    zuzarader::ThreadBinding mPrevious;
};

/// Keeps the core, and so its arena, from going away, without taking its lock. False when it is closing.
class CoreEnterGuard {
public:
    explicit CoreEnterGuard(ZuzaraderCore* core) : mCore(zuzarader::zuzarader_core_enter(core) ? core : nullptr) {}
    ~CoreEnterGuard() {
        if (mCore)
            zuzarader::zuzarader_core_leave(mCore);
    }
    CoreEnterGuard(const CoreEnterGuard&) = delete;
    CoreEnterGuard& operator=(const CoreEnterGuard&) = delete;

    explicit operator bool() const { return mCore != nullptr; }

private:
    ZuzaraderCore* mCore;
};

} // namespace zelkor
