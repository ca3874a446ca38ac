/*
 * Carries replies and log lines out of the core. The marked thread writes to the OUT ring, or
 * queues in the spool when older frames wait or room is short; another thread's message is
 * gathered into the NRT ring. Log lines travel as messages with source 0, and are held or printed
 * on stderr while no arena is live. The arena, the block tag and the mark are the state these
 * paths share.
 */
#include "core/outbox.h"

#include "core/osc_message.h"
#include "zuzarader/base/text.h"
#include "zuzarader/handle/core.h"

#include <cstdio>
#include <cstring>

namespace zelkor {
namespace {

constexpr size_t kMaxHeldLines = 256;
// Leaves room in kLogBufferBytes for the rest of the message: the padded address takes 20 bytes,
// the tags 4, and 960 characters with their NUL 964, which makes 988 of 1024.
constexpr size_t kMaxSentLineLength = 960;

/// The end of the OUT ring that only a receipt may use.
constexpr size_t kRoomForReceipts = 8192;

/// A receipt tells who owns a range of a lane. Were it lost, so would the range be, and a file verb would never end.
bool isReceipt(Bytes message) {
    const std::string_view address = oscAddress(message);
    // For /done and /fail the first argument decides. If it is missing or not a string, read
    // leaves subject as it was, so a bare /done is judged by its own address and is no receipt.
    std::string_view subject = address;
    if (address == "/done" || address == "/fail")
        OscMessage(message).arguments().read(subject);
    return subject.starts_with("/zuzarader/asset/") || subject.starts_with("/zelkor/buffer/") || subject == "/b_info";
}

/// Whether the OUT ring takes the message now. All but a receipt leave the ring's last room to the receipts.
bool egressHasRoom(const ByteRing& out, Bytes message) {
    // An ordinary message of 100 bytes needs 8292 free bytes, a receipt only its own frame. The
    // comparison comes first, so a message is parsed only when the ring runs short.
    return (out.freeBytes() >= message.size() + kRoomForReceipts || isReceipt(message)) &&
           out.hasRoom(kEgressTagBytes + message.size());
}

constinit thread_local const Outbox* markedOutbox = nullptr;

/// Never fails: the line is cut to fit, and ends at a NUL.
OscBuffer<kLogBufferBytes> logMessage(std::string_view line) {
    return OscBuffer<kLogBufferBytes>(kLogAddress, line.substr(0, std::min(line.find('\0'), kMaxSentLineLength)));
}

void countLine(PerformanceMetrics& metrics, std::string_view line) {
    metrics.logLines.add();
    metrics.logBytes.add(static_cast<uint32_t>(std::min(line.size(), kMaxSentLineLength)));
}

} // namespace

void printOnStderr(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
}

Outbox::Mark::Mark(Outbox& outbox) : mOutbox(outbox), mPrevious(std::exchange(markedOutbox, &outbox)) {}

Outbox::Mark::~Mark() {
    markedOutbox = mPrevious;
    // However many messages were written under the mark, the reader is notified once. Clearing the
    // flag here keeps an enclosing mark from ringing again for them.
    if (std::exchange(mOutbox.mDoorbellDue, false))
        zuzarader_core_notify(mOutbox.mCore);
}

bool Outbox::isMarked() const { return markedOutbox == this; }

void Outbox::setArena(ZuzaraderArena* arena) {
    // What waits for another arena's ring has nowhere to go.
    if (mArena.exchange(arena, std::memory_order_acq_rel) != arena) {
        mSpoolCursors.write.store(0);
        mSpoolCursors.read.store(0);
    }
}

bool Outbox::coreSendReply(int32_t source, OscWriter& message) {
    if (!message.error())
        return coreSendReply(source, message.finish());
    log("[egress] ERROR: %s could not be encoded, and was not sent to source %d", message.describeError().c_str(),
        source);
    return false;
}

bool Outbox::coreSendReply(int32_t source, Bytes message) {
    if (message.empty()) {
        log("[egress] ERROR: a message for source %d could not be encoded, and was not sent", source);
        return false;
    }
    if (!isMarked())
        return sendNrt(source, message);
    ZuzaraderArena* const live = arena();
    if (!live)
        return false;
    // This also refuses while older frames still wait, even if the ring has room, so the message
    // then queues behind them.
    if (sendIfRoom(source, message))
        return true;
    ByteRing ring = live->outRing();
    // A frame of up to half the ring fits once the reader has caught up, wherever the cursors meet. Spooled, a larger
    // one might never leave, and would hold up everything behind it.
    const bool canWait =
        ByteRing::frameBytes(kEgressTagBytes + message.size()) + kRoomForReceipts <= ring.capacity() / 2;
    // The frame keeps the tag of the block that wrote it, since it may reach the ring some blocks
    // later.
    if (canWait && spool().writeEgressFrame(source, blockTag(), message))
        return true;
    // Past a full spool, a receipt may still take the ring's last room.
    if (isReceipt(message) && writeOut(ring, source, blockTag(), message))
        return true;
    // The lost frame takes a number, so that the reader sees the gap.
    live->control.outSequence.fetch_add(1, std::memory_order_relaxed);
    live->control.raise(ControlFlag::outFrameRefused);
    live->metrics.repliesDropped.add();
    return false;
}

// Needs a live arena, which it uses unchecked. Older frames go first: while one is still spooled
// the message is refused, or it would overtake them.
bool Outbox::sendIfRoom(int32_t source, Bytes message) {
    ByteRing ring = arena()->outRing();
    // Set before the attempt, because the drain may move frames even when this message is refused.
    mDoorbellDue = true;
    return drainSpool(ring) && writeOut(ring, source, blockTag(), message);
}

void Outbox::sendSpooled() {
    if (spool().empty() || !arena())
        return;
    ByteRing ring = arena()->outRing();
    mDoorbellDue = true;
    drainSpool(ring);
}

bool Outbox::drainSpool(ByteRing& out) {
    ByteRing spooled = spool();
    if (spooled.empty())
        return true;
    spooled.drain([&](const RingMessage& frame) {
        uint64_t tag;
        std::memcpy(&tag, frame.payload.data(), sizeof tag);
        // A frame that the OUT ring refuses is held back, so that it goes out later and still in
        // its turn.
        return writeOut(out, frame.source, tag, frame.payload.subspan(kEgressTagBytes))
                   ? ZuzaraderDrainVerdict::Consumed
                   : ZuzaraderDrainVerdict::HeldBack;
    });
    return spooled.empty();
}

bool Outbox::writeOut(ByteRing& out, int32_t source, uint64_t tag, Bytes message) {
    if (!egressHasRoom(out, message) || !out.writeEgressFrame(source, tag, message))
        return false;
    arena()->metrics.ringBytesPeak[PerformanceMetrics::kOutRing].raiseTo(out.usedBytes());
    return true;
}

uint32_t Outbox::nrtEgressMaxMessage() const {
    const ZuzaraderArena* const live = arena();
    return live ? std::min<uint32_t>(kNrtEgressMaxMessage, sizeof live->nrtData / 2) : kNrtEgressMaxMessage;
}

bool Outbox::sendNrtParts(int32_t source, std::span<const RingPart> parts, bool ring) {
    ZuzaraderArena* const live = arena();
    if (!live || parts.empty())
        return false;
    const auto drop = [&] {
        live->metrics.repliesDropped.add();
        return false;
    };
    const uint32_t limit = nrtEgressMaxMessage();
    size_t total = 0;
    for (const RingPart part : parts) {
        // Comparing with what is left avoids overflow, as total never exceeds limit. With a limit
        // of 100, a part of 60 passes and a following 50 is refused, being more than 40.
        if (part.size() > limit - total)
            return drop();
        total += part.size();
    }
    if (total == 0)
        return false;
    if (parts.size() > kMaxNrtParts || !live->nrtRing(&mNrtLock).writeEgressFrameParts(source, blockTag(), parts))
        return drop();
    wakeForEgress();
    if (ring)
        zuzarader_core_notify(mCore);
    return true;
}

void Outbox::coreSendError(int32_t source, Bytes request, std::string_view text) {
    if (const ZuzaraderArena* live = arena())
        coreSendReply(source, ErrorReply(request, text, live->header.guestGeneration()).bytes());
}

bool Outbox::coreSendErrorIfRoom(int32_t source, Bytes request, std::string_view text, uint32_t generation) {
    return sendIfRoom(source, ErrorReply(request, text, generation).bytes());
}

bool Outbox::coreSendIdReply(int32_t source, std::string_view address, int32_t id,
                             std::optional<std::string_view> text) {
    OscBuffer<192> reply(address, id);
    if (text)
        reply.add(*text);
    return coreSendReply(source, reply.writer());
}

bool Outbox::coreWriteDebug(std::string_view line) {
    ZuzaraderArena* const live = arena();
    if (!live)
        return false;
    // The result is not passed on: while an arena is live, a line that finds no room counts as a
    // dropped reply and is neither held nor printed.
    coreSendReply(0, logMessage(line).finish());
    countLine(live->metrics, line);
    return true;
}

bool Outbox::logIfRoom(std::string_view line) {
    if (!sendIfRoom(0, logMessage(line).finish()))
        return false;
    countLine(arena()->metrics, line);
    return true;
}

bool Outbox::coreLogDeliver(std::string_view line) { return coreWriteDebug(line) || hold(line); }

void Outbox::logLine(std::string_view line) {
    if (!coreLogDeliver(line))
        printOnStderr(line);
}

void Outbox::log(const char* format, ...) {
    char buffer[kLogBufferBytes];
    va_list arguments;
    va_start(arguments, format);
    logLine(formatListInto(buffer, format, arguments));
    va_end(arguments);
}

bool Outbox::hold(std::string_view line) {
    const std::lock_guard lock(mHoldMutex);
    // With 256 lines held the next is refused, and logLine prints it instead.
    if (!mHolding || mHeldLines.size() == kMaxHeldLines)
        return false;
    mHeldLines.emplace_back(line);
    return true;
}

void Outbox::holdLog() {
    const std::lock_guard lock(mHoldMutex);
    mHolding = true;
}

void Outbox::flushHeldLog() {
    std::vector<std::string> lines;
    {
        // The lines are taken out under the lock but logged after it, since logLine may call hold,
        // which locks the same mutex. With mHolding already false, they cannot be held again by
        // this flush.
        const std::lock_guard lock(mHoldMutex);
        mHolding = false;
        lines.swap(mHeldLines);
    }
    for (const std::string& line : lines)
        logLine(line);
}

void Outbox::wakeControlIfNeeded() const {
    // The acquire load pairs with the release in setControlWake. Null means that there is nobody
    // to wake.
    if (ControlWake* wake = mControlWake.load(std::memory_order_acquire))
        wake->wakeControlIfNeeded();
}

void Outbox::wakeForEgress() const {
    if (ControlWake* wake = mControlWake.load(std::memory_order_acquire))
        wake->wakeForEgress();
}

bool Outbox::takeControlAtOnce(int32_t source, Bytes packet) const {
    ControlWake* wake = mControlWake.load(std::memory_order_acquire);
    return wake && wake->takeAtOnce(source, packet);
}

void Outbox::wakeControl() const {
    if (ControlWake* wake = mControlWake.load(std::memory_order_acquire))
        wake->wakeControl();
}

void Outbox::roomWasMade() {
    // The load spares the usual case a write to a shared atomic; the exchange lets just one of
    // several callers answer a request for room.
    if (mRoomWanted.load() && mRoomWanted.exchange(false))
        wakeControl();
}

} // namespace zelkor
