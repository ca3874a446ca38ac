// The framed ring through which every message crosses a thread or a process.
//
// A `ByteRing` is a cheap view: the bytes and the cursors lie wherever its owner keeps them. A ring has one reader.
// Its writers take turns on a spin lock; a ring with a single writer has none. Nobody waits for room: a full ring
// refuses at once and is left as it was. The other side may be a process that scribbles, so every cursor and header is
// loaded once and checked before it is used.
#pragma once

#include "core/shared_memory/words.h"
#include "zuzarader/base/bytes.h"

#include <mutex>
#include <utility>

namespace zelkor {

inline constexpr uint32_t kFrameMarker = 0xDEADBEEF;
/// Stands where a frame did not fit before the ring's end: the next frame is at offset 0.
inline constexpr uint32_t kWrapMarker = 0xBADDCAFE;

/// A frame's header. The payload follows, padded with zeros to a multiple of 4.
struct RingFrame {
    uint32_t marker;
    uint32_t length; ///< With the header, without the padding.
    uint32_t sequence;
    int32_t source; ///< Who sent the message, and so where its reply goes.
};
static_assert(sizeof(RingFrame) == 16);

/// One piece of a frame that is gathered from several.
using RingPart = Bytes;

/// An egress frame's payload is the time tag of the latest block, then the message.
inline constexpr uint32_t kEgressTagBytes = 8;

/// The words of a ring that keeps them side by side.
struct RingCursors {
    SharedWord write;
    SharedWord read;
    SharedWord sequence;
    SpinLock lock;
};
static_assert(sizeof(RingCursors) == 16);

/// What a reader's handler makes of a frame.
enum class ZuzaraderDrainVerdict {
    Consumed,
    HeldBack, ///< The frame stays, with all behind it, and is offered again by the next drain.
};

/// Why a drain ended. After the last three the ring was corrupt, and what waited in it has been dropped.
enum class DrainEnd { empty, limit, heldBack, badCursor, badMagic, badLength };

struct DrainResult {
    DrainEnd end = DrainEnd::empty;
    uint32_t frames = 0; ///< Consumed by this drain.
    /// The cursors as they were found last.
    uint32_t write = 0;
    uint32_t read = 0;

    bool corrupt() const { return end >= DrainEnd::badCursor; }
};

/// A frame as its reader sees it. The payload lies in the ring and may be empty.
struct RingMessage {
    Bytes payload;
    int32_t source = 0;
    uint32_t sequence = 0;
};

/// Room for one frame. It holds the writers' lock; dropping it uncommitted leaves the ring as it was.
class RingReservation {
public:
    explicit operator bool() const { return mFrame != nullptr; }
    MutableBytes payload() const { return {mFrame + sizeof(RingFrame), mSize}; }

private:
    friend class ByteRing;

    std::unique_lock<SpinLock> mLock;
    uint8_t* mFrame = nullptr;
    size_t mSize = 0;
};

class ByteRing {
public:
    static constexpr uint32_t kNoLimit = UINT32_MAX;

    /// `data` is a multiple of 4 long.
    ByteRing(MutableBytes data, SharedWord& write, SharedWord& read, SharedWord& sequence, SpinLock* lock = nullptr)
        : mData(data), mWrite(&write), mRead(&read), mSequence(&sequence), mLock(lock) {}
    ByteRing(MutableBytes data, RingCursors& cursors)
        : ByteRing(data, cursors.write, cursors.read, cursors.sequence, &cursors.lock) {}

    static constexpr size_t frameBytes(size_t payloadSize) { return alignUp(sizeof(RingFrame) + payloadSize, 4); }

    uint32_t capacity() const { return static_cast<uint32_t>(mData.size()); }
    uint32_t usedBytes() const { return distance(mRead->load(), mWrite->load()); }
    /// One byte always stays free, so that a full ring does not read as an empty one.
    uint32_t freeBytes() const { return capacity() - usedBytes() - 1; }
    bool empty() const { return mRead->load() == mWrite->load(); }

    /// Whether a frame with this much payload could be written now.
    bool hasRoom(size_t payloadSize) const;
    /// Whether it could once the reader has caught up. That depends on where the cursors meet.
    bool couldTakeLater(size_t payloadSize) const;

    /// Empty when there is no room, or a cursor is corrupt.
    RingReservation reserveRingFrame(size_t payloadSize);
    /// Publishes the first `payloadSize` bytes of the reservation under the next sequence number.
    void commitRingFrame(RingReservation reservation, size_t payloadSize, int32_t source);

    /// Writes one frame whose payload is the parts, joined.
    bool writeRingFrameParts(int32_t source, std::span<const RingPart> parts);
    bool writeRingFrame(int32_t source, Bytes payload) { return writeRingFrameParts(source, {&payload, 1}); }
    /// Writes `tag`, then the parts, joined, as one message.
    bool writeEgressFrameParts(int32_t source, uint64_t tag, std::span<const RingPart> parts);
    /// Writes `tag`, then the message.
    bool writeEgressFrame(int32_t source, uint64_t tag, Bytes message) {
        return writeEgressFrameParts(source, tag, {&message, 1});
    }

    /// Hands the waiting frames, in order, to `handler(const RingMessage&) -> ZuzaraderDrainVerdict`. A frame's room
    /// goes back to the writers when its handler has returned.
    template <class Handler>
    DrainResult drain(Handler&& handler, uint32_t maxFrames = kNoLimit) {
        DrainResult result;
        for (RingMessage message; result.frames < maxFrames; ++result.frames) {
            if (!peek(message, result))
                return result;
            if (handler(std::as_const(message)) == ZuzaraderDrainVerdict::HeldBack) {
                result.end = DrainEnd::heldBack;
                return result;
            }
            mRead->store(advance(result.read, message.payload.size()));
        }
        result.end = DrainEnd::limit;
        return result;
    }

private:
    uint32_t distance(uint32_t from, uint32_t to) const {
        return (to >= from ? to - from : to - from + capacity()) % capacity();
    }
    uint32_t advance(uint32_t cursor, size_t payloadSize) const {
        return static_cast<uint32_t>((cursor + frameBytes(payloadSize)) % capacity());
    }

    enum class Fit { none, atCursor, atStart };
    Fit fit(uint32_t write, uint32_t read, size_t payloadSize) const;

    /// Finds the next frame, or says in `result` why there is none.
    bool peek(RingMessage& message, DrainResult& result);

    // The cursors are read and written in one total order, on which the protocols that wait for room rely.
    MutableBytes mData;
    SharedWord* mWrite;
    SharedWord* mRead;
    SharedWord* mSequence;
    SpinLock* mLock;
};

/// Follows the sequence numbers that a reader meets.
class SequenceTracker {
public:
    /// How many frames are missing before this one. A jump of 1000 or more is a new numbering, not a loss.
    uint32_t missingBefore(uint32_t sequence) {
        const uint32_t gap = mLast < 0 ? 0 : (sequence - static_cast<uint32_t>(mLast) - 1) & INT32_MAX;
        mLast = static_cast<int32_t>(sequence);
        return gap < 1000 ? gap : 0;
    }

    uint32_t last() const { return static_cast<uint32_t>(mLast); }
    void forget() { mLast = -1; }

private:
    int32_t mLast = -1;
};

} // namespace zelkor
