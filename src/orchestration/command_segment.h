// The segment that the command peer shares with the server: a ring each way, and the two lanes.
//
// The peer can write every byte of it, so nothing that locates memory is ever read back from it. Any thread but the
// audio thread may write replies; the control drain reads the commands.
#pragma once

#include "core/core.h"
#include "core/shared_memory/byte_ring.h"
#include "core/shared_memory/segments.h"
#include "platform/shared_section.h"
#include "platform/wake_event.h"

namespace zelkor {

class CommandSegment {
public:
    /// Each lane's size is rounded up to a multiple of 16. Throws `std::runtime_error`.
    CommandSegment(uint64_t assetsBytes, uint64_t returnsBytes);

    /// A reply that finds the ring full, or its cursors corrupt, is dropped and counted where the peer can see it.
    bool writePeerEgress(Bytes message, int32_t source, uint64_t tag);

    ShmPeerPlaneHeader& plane() const { return front().plane; }
    ByteRing commandRing() const;
    ByteRing egressRing();

    CoreLane assets() const { return lane(sizeof(CommandSegmentFront), mAssetsBytes); }
    CoreLane returns() const { return lane(sizeof(CommandSegmentFront) + mAssetsBytes, mReturnsBytes); }

    const platform::SharedSection& section() const { return mSection; }
    /// The peer signals it after writing a command, and after making room for replies.
    const platform::WakeEvent& wakeEvent() const { return mWakeEvent; }

private:
    CommandSegmentFront& front() const { return *reinterpret_cast<CommandSegmentFront*>(mSection.bytes().data()); }
    CoreLane lane(size_t offset, size_t size) const { return {mSection.bytes().subspan(offset, size), offset}; }

    const uint32_t mAssetsBytes;
    const uint32_t mReturnsBytes;
    platform::SharedSection mSection;
    platform::WakeEvent mWakeEvent;
    SpinLock mEgressLock;
};

} // namespace zelkor
