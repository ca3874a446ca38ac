#include "orchestration/peer_drain.h"

#include "core/core_messages.h"
#include "core/shared_memory/arena.h"
#include "core/verbs.h"

namespace zelkor {

namespace {

using enum ZuzaraderDrainVerdict;

constexpr uint32_t kFramesPerPass = 256;
constexpr uint32_t kRoomForAnError = 1024;

} // namespace

bool PeerDrain::drainCommandPlane() {
    noticeNewPeer();
    const DrainResult result = mSegment.commandRing().drain(
        [this](const RingMessage& frame) { return handlePeerFrame(frame); }, kFramesPerPass);
    if (result.corrupt())
        mArena.metrics.ringFaults.add();
    return result.end == DrainEnd::limit;
}

void PeerDrain::noticeNewPeer() {
    const uint32_t generation = mSegment.plane().peerGeneration;
    if (std::exchange(mPeerGeneration, generation) != generation)
        coreClearSubscriptions(mCore);
}

ZuzaraderDrainVerdict PeerDrain::handlePeerFrame(RingMessage frame) {
    if (frame.payload.empty())
        return Consumed;

    // Bytes that the peer can still change might pass a check and then be something else.
    mPrivateCopy.assign(frame.payload.begin(), frame.payload.end());
    frame.payload = mPrivateCopy;

    // A peer that arrived during this pass must not have its first subscriptions cleared by the next.
    noticeNewPeer();

    if (mHolding && (!verbOf(frame.payload) || isCoreVerb(frame.payload)))
        return HeldBack;
    if (const std::optional<RefusalMark> mark = refusalOf(frame))
        return refuse(frame, mark->reason, mark->generation);

    switch (corePush(mCore, frame.payload, frame.source)) {
    case PushResult::refused: return HeldBack;
    case PushResult::tooBig: return refuse(frame, "too big", coreGuestGeneration(mCore));
    case PushResult::noInstance: return Consumed;
    case PushResult::accepted: break;
    }
    mArena.metrics.ingressMessages.add();
    mArena.metrics.ingressBytes.add(static_cast<uint32_t>(frame.payload.size()));
    return Consumed;
}

std::optional<RefusalMark> PeerDrain::refusalOf(const RingMessage& frame) {
    const std::lock_guard lock(mRefusalMutex);
    const RefusalMark* mark = refusals.pruneRefusals(frame.sequence);
    return mark && !isControlVerb(frame.payload) ? std::optional(*mark) : std::nullopt;
}

ZuzaraderDrainVerdict PeerDrain::refuse(const RingMessage& frame, const char* reason, uint32_t generation) {
    if (!coreNrtEgressHasRoom(mCore, kRoomForAnError) || !peerEgressHasRoom(kRoomForAnError))
        return HeldBack;
    coreSendNrt(mCore, frame.source, ErrorReply(frame.payload, reason, generation).bytes());
    return Consumed;
}

bool PeerDrain::peerEgressHasRoom(uint32_t bytes) {
    const auto hasRoom = [&] {
        // What the egress reader has taken but not yet handed back is still on its way. Looked at in this order, a
        // reply that moves meanwhile is counted twice rather than not at all.
        const uint32_t onItsWay = mArena.nrtRing().usedBytes();
        return mSegment.egressRing().freeBytes() >= onItsWay + bytes;
    };
    if (hasRoom())
        return true;
    mSegment.plane().egressRoomWanted = 1;
    if (!mArena.nrtRing().empty())
        coreWantEgressRoom(mCore);
    return hasRoom();
}

void PeerDrain::recordRefusal(const char* reason) {
    const std::lock_guard lock(mRefusalMutex);
    refusals.record({mSegment.plane().commandSequence, coreGuestGeneration(mCore), reason});
}

} // namespace zelkor
