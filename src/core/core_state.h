// What the core keeps behind a handle, and the two ways in which its entry points reach it. Private to this folder.
//
// The state belongs to whichever thread holds the core's lock: the audio thread for a block, or a control thread
// through `LockedState`. A block never waits for that lock; it renders nothing and reports itself busy when it cannot
// have it. A `StateRef` reaches the members whose type is atomic, or thread-safe of its own, without the lock: it keeps
// the state alive while it looks, and finds nothing once the core is closing. `GuestWishes` are written without the
// lock by the thread that configures the next bring-up, and read by that bring-up.
#pragma once

#include "core/asset_table.h"
#include "core/block_clock.h"
#include "core/block_reports.h"
#include "core/core.h"
#include "core/core_scope.h"
#include "core/guest.h"
#include "core/in_drain.h"
#include "core/outbox.h"
#include "core/port_bindings.h"
#include "core/shared_memory/arena_layout.h"
#include "core/stream_writers.h"
#include "core/timed_events.h"
#include "zuzarader/wait/wait_cell.h"

namespace zelkor {

/// What is asked of the next bring-up, beside the `CoreConfig`. Set without the lock.
struct GuestWishes {
    std::atomic<uint32_t> inputs = 0;
    std::atomic<uint32_t> outputs = 0;
    std::atomic<uint32_t> reservedLanes = 0;
    std::atomic<uint32_t> linkLanes = 0;
    Metric epochFloor;
    std::atomic<uint32_t> hostMode = 0;
};

/// Between the thread that runs the blocks, which dozes while they are idle, and the threads that wake it. Any thread.
struct BlockPace {
    zuzarader::WaitCell arrivals; ///< Counts the packets in.
    zuzarader::WaitCell dozeEnds; ///< Counts the dozes that ended.
    std::atomic<bool> dozing = false;
    std::atomic<uint32_t> holds = 0;
};

/// Belongs to the thread that holds the core's lock, except where a member's type says otherwise.
struct CoreHostState {
    explicit CoreHostState(ZuzaraderCore* handle);
    ~CoreHostState();

    /// For callers that know that one is installed.
    ZuzaraderArena& arena() const { return *outbox.arena(); }

    /// Hands a message that is due to the engine or to a verb's handler.
    void dispatchToBackend(const DrainCallCtx& call, Bytes message);

    ZuzaraderCore* const core;
    CoreConfig config; ///< As `coreInit` was given it last; the option text is the arena's copy.
    GuestWishes wishes;
    const ArenaLayout arenaLayout = kDefaultArenaLayout;
    platform::Pages ownArena;

    Outbox outbox{core};
    std::atomic<uint32_t> subscriptions = 0;
    RouteTable coreRoutes;
    RouteHandler forwardToControl;
    RateLimiter noBackendLog = RateLimiter::firstThenEvery(16, 0);

    InDrain inDrain{*this};
    TimedEvents timed{outbox};
    BlockClock clock{outbox};
    BlockReports reports{outbox};
    /// Of the outputs and of the inputs.
    ScopeFeed scopeFeeds[2];
    PortBindings ports{core, outbox};
    AssetTable assets{outbox};
    Guest guest{*this};

    std::atomic<CoreLinkAudio*> linkAudio = nullptr;
    CoreMidiClockOut* midiClockOut = nullptr;
    BlockPace pace;
};

/// Keeps the state alive without taking the lock. Empty when there is none, or the core is closing.
class StateRef {
public:
    explicit StateRef(ZuzaraderCore* core) : StateRef(core, holdsCoreLock(core)) {}

    explicit operator bool() const { return mState != nullptr; }
    CoreHostState* operator->() const { return mState; }
    ZuzaraderArena* arena() const { return mState ? mState->outbox.arena() : nullptr; }

private:
    StateRef(ZuzaraderCore* core, bool locked)
        : mGuard(locked ? nullptr : core),
          mState(locked || mGuard ? static_cast<CoreHostState*>(zuzarader_core_host(core)) : nullptr) {}

    CoreEnterGuard mGuard;
    CoreHostState* mState;
};

/// Holds the lock and carries the mark. Empty when the core has no state, or could not be taken.
class LockedState {
public:
    explicit LockedState(ZuzaraderCore* core, CoreScope::Kind kind = CoreScope::Kind::control)
        : mScope(core, kind),
          mState(mScope.entered() ? static_cast<CoreHostState*>(zuzarader_core_host(core)) : nullptr) {
        if (mState)
            mMark.emplace(mState->outbox);
    }

    explicit operator bool() const { return mState != nullptr; }
    CoreHostState* operator->() const { return mState; }
    CoreHostState& operator*() const { return *mState; }
    bool hasArena() const { return mState && mState->outbox.arena(); }

    /// What comes of a block that cannot have the state.
    BlockResult refusal() const {
        return mScope.entered() || mScope.closing() ? BlockResult::nothing : BlockResult::busy;
    }

private:
    CoreScope mScope;
    CoreHostState* mState;
    std::optional<Outbox::Mark> mMark;
};

/// The work of one block.
void coreTick(CoreHostState& state, BlockTiming& timing);

/// Wakes a source that dozes, after a packet has been put into the IN or control ring. Any thread.
void coreNoteArrival(ZuzaraderCore* core);

/// Whether the block just run left nothing that the next ones would show before a packet comes in.
bool blockLeftIdle(CoreHostState& state);

/// Gives the block that was just rendered to Link Audio.
void publishToLinkAudio(CoreHostState& state, uint64_t hostTime, uint32_t channels);

/// Fills the table with the verbs that are answered on the audio thread.
void addCoreRoutes(CoreHostState& state);

/// Makes the arena live, or readies the live one for another guest. Returns whether earlier guests had used a new one.
bool installArena(CoreHostState& state, ZuzaraderArena& arena);

} // namespace zelkor
