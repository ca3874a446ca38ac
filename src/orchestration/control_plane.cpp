#include "orchestration/control_plane.h"

#include "core/core_log.h"
#include "core/osc_message.h"
#include "core/shared_memory/arena.h"

namespace zelkor {

namespace {

/// What must be free on the way out before a verb is handled: twice the longest reply.
constexpr uint32_t kRoomForReplies = 2 * kNrtEgressMaxMessage;

/// A call shorter than this is not what blocked a pass.
constexpr std::chrono::milliseconds kSlowCall(50);

} // namespace

ControlPlane::ControlPlane(OscEgress& egress, RefusalLog& refusals)
    : mCore(egress.core()), mEgress(egress), mFromAudio(mCore, refusals) {}

void ControlPlane::connect(ZuzaraderArena& arena, CommandSegment* peer, bool hostDrainsEgress) {
    BoundaryStatus status{};
    mBoundary = boundaryOpen(arena.bytes(), &status);
    if (!mBoundary)
        corePrintf(mCore, "[engine] client boundary unavailable: %s", boundaryErrorName(status));

    mPumpsEgress = !hostDrainsEgress;
    mArena = &arena;
    addEgressPass(arena);
    if (peer)
        addPeerPass(arena, *peer);

    coreSetControlForwarder(mCore, [this](const DrainCallCtx& call, Bytes message) {
        mFromAudio.forwardToControlRing(call, message);
        return true;
    });
    const RouteHandler dispatch = std::bind_front(&ControlPlane::dispatchControlCall, this);
    mGateway.addPassReader([=, this] { mFromAudio.readAudioToControl(dispatch); },
                           [this] { return !mFromAudio.empty(); });

    const ByteRing controlRing = arena.controlRing.ring();
    mGateway.addPassReader([=, this] { drainControlRing(controlRing); }, [=] { return !controlRing.empty(); });
    mGateway.onBlocked([this](uint32_t micros) { logDrainBlocked(micros); });
}

void ControlPlane::addEgressPass(ZuzaraderArena& arena) {
    const auto pass = [this] {
        mSlowestTime = {};
        serviceCoreOnGateway();
        pumpEgress();
    };
    mGateway.addPassReader(
        pass, [this, &arena] { return coreHasDeferredFrees(mCore) || (mPumpsEgress && !arena.outRing().empty()); });
}

void ControlPlane::serviceCoreOnGateway() { coreDrainDeferredFrees(mCore); }

void ControlPlane::addPeerPass(ZuzaraderArena& arena, CommandSegment& segment) {
    mPeer.emplace(mCore, arena, segment);
    mGateway.alsoWakeOn(segment.wakeEvent());
    const auto pass = [this] {
        if (mPeer->drainCommandPlane())
            mGateway.wakeNrtGateway();
    };
    mGateway.addPassReader(pass, [this] { return mPeer->hasWork(); });
}

void ControlPlane::start(bool ownThread) {
    if (ownThread)
        mGateway.start();
    coreSetControlWake(mCore, this);
    coreSetControlRing(mCore, true);
    mGateway.wakeNrtGateway();
}

void ControlPlane::stop() {
    coreSetControlRing(mCore, false);
    coreSetControlWake(mCore, nullptr);
    mGateway.stop();
    pumpEgress();
}

bool ControlPlane::pauseNrtGateway() {
    if (mGateway.pause())
        return true;
    corePrintf(mCore, "[%s] pause: reader did not park within 2s — proceeding unparked", RingReader::kName);
    return false;
}

void ControlPlane::holdPeerCommands(bool hold) {
    if (!mPeer)
        return;
    mPeer->holdEngineCommands(hold);
    if (!hold)
        mGateway.wakeNrtGateway();
}

void ControlPlane::recordRefusal(const char* reason) {
    if (mPeer)
        mPeer->recordRefusal(reason);
}

void ControlPlane::pumpEgress() {
    if (!mPumpsEgress)
        return;
    const std::lock_guard lock(mPumpMutex);
    std::array<EgressItem, 64> items;
    while (const size_t count = boundaryReadEgress(mBoundary.get(), items))
        for (const EgressItem& item : std::span(items).first(count))
            mEgress.dispatchEgress(item.source, item.tag, item.message);
}

void ControlPlane::drainControlRing(ByteRing ring) {
    // The pass runs whenever the thread wakes, for replies as well; with nothing to read it must not end a doze.
    if (ring.empty())
        return;
    // The verbs here may read the audio clock, which is as old as the last block.
    coreCatchUp(mCore);
    ring.drain([this](const RingMessage& frame) {
        const bool hasAddress = oscAddress(frame.payload).size() < frame.payload.size();
        if (!hasAddress)
            return ZuzaraderDrainVerdict::Consumed;
        if (!coreNrtEgressHasRoom(mCore, kRoomForReplies) || holdForPeerEgress(kRoomForReplies))
            return ZuzaraderDrainVerdict::HeldBack;
        dispatchControlCall({frame.source}, frame.payload);
        return ZuzaraderDrainVerdict::Consumed;
    });
}

bool ControlPlane::takeAtOnce(int32_t source, Bytes packet) {
    const std::string_view address = oscAddress(packet);
    // A command peer's verbs come through the drain itself, and its room for replies is the drain's to weigh.
    if (address.size() == packet.size() || std::ranges::find(mAtOnce, address) == mAtOnce.end() || !mArena || mPeer)
        return false;
    // The drain takes verbs in the order they came. So it must have finished with all before this one: none waits in
    // the ring, and no pass has yet to run. A verb that is handled here is as far along as it would be in the drain.
    if (!mGateway.isActive() || !mArena->controlRing.ring().empty() || !mGateway.isIdle())
        return false;
    if (mArena->nrtRing().freeBytes() < kRoomForReplies)
        return false;
    mRoutes.dispatch({source}, packet);
    return true;
}

bool ControlPlane::holdForPeerEgress(uint32_t bytes) { return mPeer && !mPeer->peerEgressHasRoom(bytes); }

bool ControlPlane::dispatchControlCall(const DrainCallCtx& call, Bytes message) {
    const PassTimings::Time start = PassTimings::now();
    const bool taken = mRoutes.dispatch(call, message);
    if (const PassTimings::Time time = PassTimings::now() - start; time >= kSlowCall && time > mSlowestTime) {
        mSlowestTime = time;
        mSlowestAddress = oscAddress(message).substr(0, 63);
    }
    return taken;
}

void ControlPlane::logDrainBlocked(uint32_t micros) {
    const bool blame = mSlowestTime >= kSlowCall;
    corePrintf(mCore, "[nrt] control drain blocked %.1fs%s%s", micros / 1e6, blame ? " handling " : "",
               blame ? mSlowestAddress.c_str() : "");
}

} // namespace zelkor
