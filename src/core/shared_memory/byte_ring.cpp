/*
 * Places frames in a ring and finds them again. A writer reserves room, fills in the payload and
 * commits, and only the commit moves the write cursor and shows the frame to the reader. A frame
 * lies in one piece, so one that does not fit before the end goes to the start, behind a wrap
 * marker. `peek` checks what it finds, and `drain` moves the read cursor past a frame once it is
 * handled.
 */
#include "core/shared_memory/byte_ring.h"

namespace zelkor {

ByteRing::Fit ByteRing::fit(uint32_t write, uint32_t read, size_t payloadSize) const {
    // Limiting the payload here keeps the sum in `frameBytes` from wrapping.
    if (write >= capacity() || read >= capacity() || (write | read) % 4 != 0 || payloadSize > capacity())
        return Fit::none;
    const size_t needed = frameBytes(payloadSize);
    // Equality is refused too, as the write cursor would land on the read cursor and the ring
    // would look empty.
    if (needed >= capacity() - distance(read, write))
        return Fit::none;
    if (needed <= capacity() - write)
        return Fit::atCursor;
    // With capacity 64, write 48 and read 40, a frame of 24 bytes exceeds the 16 left at the end
    // but fits before 40.
    return needed < read ? Fit::atStart : Fit::none;
}

bool ByteRing::hasRoom(size_t payloadSize) const {
    return fit(mWrite->load(), mRead->load(), payloadSize) != Fit::none;
}

bool ByteRing::couldTakeLater(size_t payloadSize) const {
    const uint32_t write = mWrite->load();
    // Equal cursors stand for an emptied ring. With both at 32 of 64, a frame of 32 bytes fits but
    // one of 36 fits on neither side.
    return fit(write, write, payloadSize) != Fit::none;
}

RingReservation ByteRing::reserveRingFrame(size_t payloadSize) {
    RingReservation reservation;
    if (mLock)
        reservation.mLock = std::unique_lock(*mLock);

    // Relaxed is enough, as only writers move this cursor and they hold the lock or are alone.
    const uint32_t write = mWrite->load(std::memory_order_relaxed);
    switch (fit(write, mRead->load(), payloadSize)) {
    case Fit::none: return {};
    case Fit::atCursor: reservation.mFrame = &mData[write]; break;
    case Fit::atStart:
        std::ranges::fill(mData.subspan(write), 0);
        storeLittle(&mData[write], kWrapMarker);
        reservation.mFrame = mData.data();
        break;
    }
    reservation.mSize = payloadSize;
    return reservation;
}

// `payloadSize` may be smaller than what was reserved, but not larger. The lock is held until the
// reservation goes, after the cursor has moved.
void ByteRing::commitRingFrame(RingReservation reservation, size_t payloadSize, int32_t source) {
    uint8_t* const frame = reservation.mFrame;
    const auto length = static_cast<uint32_t>(sizeof(RingFrame) + payloadSize);
    storeLittle(frame, RingFrame{kFrameMarker, length, mSequence->fetch_add(1, std::memory_order_relaxed), source});
    std::fill(frame + length, frame + frameBytes(payloadSize), 0);
    // Must come last, as it publishes the frame. Counting from the frame's own place also covers a
    // jump to the start.
    mWrite->store(advance(static_cast<uint32_t>(frame - mData.data()), payloadSize));
}

bool ByteRing::writeRingFrameParts(int32_t source, std::span<const RingPart> parts) {
    size_t size = 0;
    for (const RingPart part : parts)
        size += part.size();

    RingReservation reservation = reserveRingFrame(size);
    if (!reservation)
        return false;
    uint8_t* next = reservation.payload().data();
    for (const Bytes part : parts)
        next = std::copy(part.data(), part.data() + part.size(), next);
    commitRingFrame(std::move(reservation), size, source);
    return true;
}

bool ByteRing::writeEgressFrameParts(int32_t source, uint64_t tag, std::span<const RingPart> parts) {
    constexpr size_t kMaxParts = 8;
    // Added up a part at a time, so that no sum of sizes can wrap.
    size_t size = kEgressTagBytes;
    // The tag takes one of the eight places, leaving seven for parts.
    for (const Bytes part : parts)
        if (parts.size() >= kMaxParts || part.size() > capacity() - size)
            return false;
        else
            size += part.size();

    const auto tagBytes = std::bit_cast<std::array<uint8_t, kEgressTagBytes>>(tag);
    std::array<Bytes, kMaxParts> all{tagBytes};
    std::ranges::copy(parts, all.begin() + 1);
    return writeRingFrameParts(source, std::span(all).first(parts.size() + 1));
}

bool ByteRing::peek(RingMessage& message, DrainResult& result) {
    const uint32_t write = result.write = mWrite->load();
    uint32_t& read = result.read = mRead->load(std::memory_order_relaxed);
    // After corruption the reader skips to the write cursor, unless that is itself out of range.
    const auto stop = [&](DrainEnd end) {
        result.end = end;
        if (result.corrupt() && write < capacity())
            mRead->store(write);
        return false;
    };
    const auto waitingInOnePiece = [&] { return std::min(capacity() - read, distance(read, write)); };

    if (read == write)
        return stop(DrainEnd::empty);
    if (write >= capacity() || read >= capacity())
        return stop(DrainEnd::badCursor);

    if (read > write && waitingInOnePiece() >= 4 && loadLittle<uint32_t>(&mData[read]) == kWrapMarker) {
        mRead->store(read = 0);
        if (write == 0)
            return stop(DrainEnd::empty);
    }

    const uint32_t waiting = waitingInOnePiece();
    if (waiting < 4 || loadLittle<uint32_t>(&mData[read]) != kFrameMarker)
        return stop(DrainEnd::badMagic);
    if (waiting < sizeof(RingFrame))
        return stop(DrainEnd::badLength);
    const auto frame = loadLittle<RingFrame>(&mData[read]);
    // The length is rounded up as `size_t`, so that one near 2^32 does not wrap to 0 where that
    // type is wider.
    if (frame.length < sizeof frame || alignUp<size_t>(frame.length, 4) > waiting)
        return stop(DrainEnd::badLength);

    // The payload still lies in the ring, so it is valid only until the read cursor moves.
    message = {mData.subspan(read + sizeof frame, frame.length - sizeof frame), frame.source, frame.sequence};
    return true;
}

} // namespace zelkor
