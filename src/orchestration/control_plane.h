// Brings every control verb, whichever ring it came through, to its handler on the control drain's thread. A verb that
// `allowAtOnce` names may instead be handled on the thread that writes it, when the drain has nothing before it.
//
// Bring-up calls `connect`, lets the controls join, and calls `start`. A control joins with a route, and with a pass
// of the drain if it has work of its own:
//
//     control.controlRoutes().add("clock/", [this](const DrainCallCtx& call, Bytes verb) { return handle(call, verb);
//     }); control.gateway().addPassReader([this] { schedule(); }, [this] { return isSending(); });
//
// A verb waits in its ring until its replies are sure of room. That is the only flow control, and it loses nothing.
#pragma once

#include "core/client_boundary.h"
#include "core/osc_egress.h"
#include "orchestration/audio_to_control_ring.h"
#include "orchestration/peer_drain.h"
#include "orchestration/ring_reader.h"

namespace zelkor {

class ControlPlane final : private ControlWake {
public:
    ControlPlane(OscEgress& egress, RefusalLog& refusals);
    virtual ~ControlPlane() { mGateway.stop(); }

    /// Opens the engine's boundary and gives the drain its readers. `peer` may be null.
    void connect(ZuzaraderArena& arena, CommandSegment* peer, bool hostDrainsEgress);

    RouteTable& controlRoutes() { return mRoutes; }
    RingReader& gateway() { return mGateway; }
    ClientBoundary* boundary() const { return mBoundary.get(); }

    /// Lets the verb at `address` be handled on the thread that writes it, when the drain has handled every verb before
    /// it and the replies have room: that saves waking the drain. Its handler must be safe on any thread, beside a
    /// pass of the drain, and must not wait. Before `start`.
    void allowAtOnce(std::string_view address) { mAtOnce.emplace_back(address); }

    /// Opens the control ring. Without a thread of its own, the drain runs when `gateway().runPass()` is called.
    void start(bool ownThread);
    /// Closes the control ring and ends the drain's thread; verbs that still wait are not handled.
    void stop();

    /// Keeps the command peer's commands for the engine waiting in their ring, or lets them go on. Any thread.
    void holdPeerCommands(bool hold);

    /// Keeps the drain out of a rebuild, until `resumeNrtGateway`. False, and logged, when it would not stop.
    bool pauseNrtGateway();
    void resumeNrtGateway() { mGateway.resume(); }

    /// Has the commands that the peer has written so far refused for `reason`, a static text.
    void recordRefusal(const char* reason);

    /// Delivers what waits in the egress rings, unless the host does that. Any thread but the audio thread.
    void pumpEgress();

private:
    void wakeControl() override { mGateway.wakeNrtGateway(); }
    void wakeControlIfNeeded() override { mGateway.wakeIfNeeded(); }
    // A command peer's pass weighs the commands that it holds back against the replies on their way, so it must run
    // after each reply too.
    void wakeForEgress() override {
        if (mPumpsEgress || mPeer)
            mGateway.wakeNrtGateway();
    }
    bool takeAtOnce(int32_t source, Bytes packet) override;

    void addEgressPass(ZuzaraderArena& arena);
    /// Frees the heap blocks that the audio thread could not.
    void serviceCoreOnGateway();
    void addPeerPass(ZuzaraderArena& arena, CommandSegment& segment);
    void drainControlRing(ByteRing ring);
    /// Whether the command peer's egress lacks room for `bytes` of replies.
    bool holdForPeerEgress(uint32_t bytes);
    bool dispatchControlCall(const DrainCallCtx& call, Bytes message);
    void logDrainBlocked(uint32_t micros);

    ZuzaraderCore* const mCore;
    OscEgress& mEgress;
    bool mPumpsEgress = false;
    std::mutex mPumpMutex; ///< The egress rings have one reader at a time.
    OwnedBoundary mBoundary;
    RouteTable mRoutes;
    AudioToControlRing mFromAudio;
    std::optional<PeerDrain> mPeer;
    ZuzaraderArena* mArena = nullptr;
    std::vector<std::string> mAtOnce; ///< The addresses that `takeAtOnce` takes.

    // The call that took longest in the current pass: the one to blame when the pass blocked.
    std::string mSlowestAddress;
    PassTimings::Time mSlowestTime{};

    RingReader mGateway;
};

} // namespace zelkor
