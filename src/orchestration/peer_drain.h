// Feeds the command peer's ring to the core, on the control drain's thread.
//
// Nothing is lost for lack of room: a command that the core cannot take yet, or whose refusal could not be delivered,
// waits in the ring with all behind it. A ring that the peer has corrupted is emptied, and counted.
#pragma once

#include "core/refusal_list.h"
#include "orchestration/command_segment.h"

#include <atomic>
#include <mutex>

namespace zelkor {

class PeerDrain {
public:
    PeerDrain(ZuzaraderCore* core, ZuzaraderArena& arena, CommandSegment& segment)
        : mCore(core), mArena(arena), mSegment(segment) {}

    /// One pass. True when it stopped only to give the other readers their turn.
    bool drainCommandPlane();
    bool hasWork() const { return !mSegment.commandRing().empty(); }

    /// Whether the peer's egress ring could take `bytes` on top of all that is on its way there. When it could not,
    /// the drain will be woken once that may have changed.
    bool peerEgressHasRoom(uint32_t bytes);

    /// The commands written so far were meant for a guest that is going. Any thread but the audio thread.
    void recordRefusal(const char* reason);

    /// While held, the first command for the engine waits in the ring with all behind it; control verbs before it
    /// still pass. Any thread; the drain must be woken after a release.
    void holdEngineCommands(bool hold) { mHolding = hold; }

private:
    void noticeNewPeer();
    ZuzaraderDrainVerdict handlePeerFrame(RingMessage frame);
    std::optional<RefusalMark> refusalOf(const RingMessage& frame);
    ZuzaraderDrainVerdict refuse(const RingMessage& frame, const char* reason, uint32_t generation);

    ZuzaraderCore* const mCore;
    ZuzaraderArena& mArena;
    CommandSegment& mSegment;
    uint32_t mPeerGeneration = 0;
    std::vector<uint8_t> mPrivateCopy; ///< Of the command in hand.

    std::atomic<bool> mHolding = false;
    std::mutex mRefusalMutex;
    RefusalList refusals;
};

} // namespace zelkor
