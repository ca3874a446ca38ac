/*
 * Takes the core's lock for the life of a `CoreScope` and notes it in the thread's binding, where
 * `holdsCoreLock` finds it when scopes nest.
 */
#include "core/core_scope.h"

#include "core/core.h"

namespace zelkor {

using namespace zuzarader;

bool holdsCoreLock(const ZuzaraderCore* core) {
    const ThreadBinding binding = zuzarader_core_current();
    return core && binding.core == core && binding.holds_lock;
}

CoreScope::CoreScope(ZuzaraderCore* core, Kind kind) {
    // `mResult` already says acquired and `mLocked` stays null, so a nested scope counts as
    // entered but leaves unlocking to the outer one.
    if (holdsCoreLock(core))
        return;
    const bool isControl = kind == Kind::control;
    mResult = zuzarader_core_lock(core, isControl ? LockMode::wait : LockMode::tryOnce);
    if (!entered())
        return;
    mLocked = core;
    mPrevious = zuzarader_core_bind({core, isControl ? BindingKind::Control : BindingKind::AudioBlock, true});
    if (isControl)
        coreDrainDeferredFrees(core);
}

CoreScope::~CoreScope() {
    if (!mLocked)
        return;
    // The binding goes back first, so it does not claim a lock already given up.
    zuzarader_core_restore(mPrevious);
    zuzarader_core_unlock(mLocked);
}

} // namespace zelkor
