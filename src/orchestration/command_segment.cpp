/*
 * Lays out the memory shared with the command peer: a front with the header and both rings, then
 * the assets lane, then the returns lane. The constructor fixes the lane sizes, maps the section
 * and describes the layout in the header.
 */
#include "orchestration/command_segment.h"

#include <stdexcept>

namespace zelkor {

namespace {

/// The size of a lane that starts at `offset`.
uint32_t laneBytes(uint64_t offset, uint64_t wanted) {
    // The request is tested alone first, so that a huge value cannot wrap around in the rounding
    // or the sum. A request of 100 bytes becomes 112.
    if (wanted > UINT32_MAX || offset + alignUp(wanted, 16) > UINT32_MAX)
        throw std::runtime_error("shared memory lanes exceed what the header can address (4 GB)");
    return static_cast<uint32_t>(alignUp(wanted, 16));
}

platform::WakeEvent makeWakeEvent() {
    auto event = platform::WakeEvent::create();
    if (!event)
        throw std::system_error(event.error(), "eventfd for the command segment's wake failed");
    return std::move(*event);
}

} // namespace

// Each initializer uses the ones before it, so the members must stay declared in this order.
CommandSegment::CommandSegment(uint64_t assetsBytes, uint64_t returnsBytes)
    : mAssetsBytes(laneBytes(sizeof(CommandSegmentFront), assetsBytes)),
      mReturnsBytes(laneBytes(sizeof(CommandSegmentFront) + mAssetsBytes, returnsBytes)),
      mSection("zuzarader-commands", sizeof(CommandSegmentFront) + mAssetsBytes + mReturnsBytes,
               platform::SharedSection::Sharing::readWrite),
      mWakeEvent(makeWakeEvent()) {
    CommandSegmentHeader& header = front().header;
    header.headerBytes = sizeof header;
    header.planeHeaderBytes = sizeof(ShmPeerPlaneHeader);
    header.commandCapacity = plane().commandCapacity = sizeof front().commandRing;
    header.egressCapacity = plane().egressCapacity = sizeof front().egressRing;
    // Written for the peer to read; this side locates the lanes from its own members.
    header.assetsOffset = static_cast<uint32_t>(assets().segmentOffset);
    header.assetsBytes = mAssetsBytes;
    header.returnsOffset = static_cast<uint32_t>(returns().segmentOffset);
    header.returnsBytes = mReturnsBytes;
    header.wakeWordOffset = offsetof(CommandSegmentHeader, wakeWord);
    plane().egressTagBytes = kEgressTagBytes;
    // Stored after the offsets and sizes that it marks as filled in.
    header.magic = CommandSegmentHeader::kMagic;
}

bool CommandSegment::writePeerEgress(Bytes message, int32_t source, uint64_t tag) {
    if (egressRing().writeEgressFrame(source, tag, message))
        return true;
    ++plane().egressDropped;
    return false;
}

ByteRing CommandSegment::commandRing() const {
    return {front().commandRing, plane().commandWrite, plane().commandRead, plane().commandSequence};
}

ByteRing CommandSegment::egressRing() {
    // Several threads may write replies, hence the lock; the command ring is only read here, by
    // one drain.
    return {front().egressRing, plane().egressWrite, plane().egressRead, plane().egressSequence, &mEgressLock};
}

} // namespace zelkor
