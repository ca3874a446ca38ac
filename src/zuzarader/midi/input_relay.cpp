/*
 * Passes messages through a byte ring from one posting thread to one delivering thread. `post`
 * writes a header and the bytes, then advances `mWritten` and rings the bell; `deliver` copies a
 * message out, advances `mRead` and calls the receiver. Each position has a single writer, which
 * is why no lock is needed.
 */
#include "zuzarader/midi/input_relay.h"

#include "platform/thread.h"

namespace zuzarader {
namespace {

/// Precedes each message in the ring.
struct Header {
    std::chrono::microseconds stamp;
    size_t size;
};

using HeaderBytes = std::array<uint8_t, sizeof(Header)>;

} // namespace

MidiInputRelay::MidiInputRelay(MidiSystem::Receiver receiver)
    : mReceiver(std::move(receiver)), mThread(std::bind_front(&MidiInputRelay::deliver, this)) {}

MidiInputRelay::~MidiInputRelay() {
    // The stop comes before the bell, so the woken thread sees it. Messages still in the ring are
    // dropped; the thread member, declared last, is joined before the ring is freed.
    mThread.request_stop();
    wait_notify(mBell);
}

void MidiInputRelay::post(std::chrono::microseconds stamp, zelkor::Bytes message) {
    const size_t start = mWritten;
    const size_t end = start + sizeof(Header) + message.size();
    // Positions only grow and are reduced modulo the capacity on access, so their difference is
    // the space in use. With a 16-byte header, a three-byte message takes 19 bytes.
    if (end - mRead > kCapacity)
        return;
    copyIn(start, std::bit_cast<HeaderBytes>(Header{stamp, message.size()}));
    copyIn(start + sizeof(Header), message);
    // Published after both copies, so the reader never sees a half-written message.
    mWritten = end;
    wait_notify(mBell);
}

void MidiInputRelay::deliver(std::stop_token stop) {
    zelkor::platform::setThreadName("cw-midi-input");
    std::vector<uint8_t> message;
    // The bell is read before the positions are compared, so a message posted in between shows as
    // a change from `rings` and is not slept through.
    for (uint32_t rings = mBell.value; !stop.stop_requested(); rings = mBell.value) {
        if (mRead == mWritten) {
            wait_until(mBell, rings, {});
            continue;
        }
        HeaderBytes bytes;
        copyOut(mRead, bytes);
        const auto header = std::bit_cast<Header>(bytes);
        message.resize(header.size);
        copyOut(mRead + sizeof header, message);
        // The message has been copied out, so its space is freed before a possibly slow receiver
        // runs.
        mRead += sizeof header + header.size;
        mReceiver(header.stamp, message);
    }
}

void MidiInputRelay::copyIn(size_t position, zelkor::Bytes bytes) {
    for (const uint8_t byte : bytes)
        mRing[position++ % kCapacity] = byte;
}

void MidiInputRelay::copyOut(size_t position, zelkor::MutableBytes bytes) const {
    for (uint8_t& byte : bytes)
        byte = mRing[position++ % kCapacity];
}

} // namespace zuzarader
