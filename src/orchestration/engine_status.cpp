/*
 * Swaps the state under a lock, and logs and announces it only if it differs from the one before.
 * Snapshots take the same lock, so none can slip in between a change and its announcement.
 */
#include "orchestration/engine_status.h"

#include "core/core_log.h"
#include "core/osc_egress.h"

namespace zelkor {

namespace {

const char* nameOf(EngineState state) {
    switch (state) {
    case EngineState::booting: return "booting";
    case EngineState::running: return "running";
    case EngineState::restarting: return "restarting";
    case EngineState::stopped: return "stopped";
    case EngineState::error: return "error";
    }
    return "unknown";
}

} // namespace

void EngineStatus::setState(EngineState state, std::string_view reason) {
    const std::lock_guard lock(errorMutex);
    // Stored before the early return below, so a second error replaces the text though nothing is
    // announced.
    if (state == EngineState::error)
        errorText = reason;

    const EngineState before = mState.exchange(state);
    if (before == state)
        return;
    // A view need not end in a null, which %s requires.
    const std::string shown(reason.empty() ? "-" : reason);
    corePrintf(mEgress.core(), "[engine] state: %s -> %s (%s)", nameOf(before), nameOf(state), shown.c_str());
    mEgress.notifyStateChange(nameOf(state), reason);
}

void EngineStatus::sendSnapshot(int32_t source) const {
    const std::lock_guard lock(errorMutex);
    mEgress.sendStateChange(source, nameOf(mState), mState == EngineState::error ? errorText : "snapshot");
}

} // namespace zelkor
