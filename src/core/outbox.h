// Where replies and log lines leave the core.
//
// The OUT ring has no lock, so only the thread that carries the mark, and with it the core's lock, writes there. Every
// other thread writes the NRT egress ring. A message that finds no room is lost and counted.
//
// One block may write more than the OUT ring holds, as a dump of a large node tree does. What the marked thread cannot
// put in the ring waits in a spool of the core's own, in order, and moves into the ring as its reader makes room; all
// later OUT traffic queues behind it. Only what the spool cannot take either is lost.
#pragma once

#include "core/core_messages.h"
#include "core/shared_memory/arena.h"

#include <optional>
#include <string>
#include <vector>

namespace zelkor {

class Outbox {
public:
    /// Marks the calling thread, which holds the core's lock. Its end rings the doorbell if anything was written.
    class Mark {
    public:
        explicit Mark(Outbox& outbox);
        ~Mark();
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;

    private:
        Outbox& mOutbox;
        const Outbox* mPrevious;
    };

    explicit Outbox(ZuzaraderCore* core) : mCore(core) {}

    /// Null while no arena is live; nothing can be sent then.
    ZuzaraderArena* arena() const { return mArena.load(std::memory_order_acquire); }
    void setArena(ZuzaraderArena* arena);

    uint64_t blockTag() const { return mBlockTag.load(std::memory_order_relaxed); }
    void setBlockTag(uint64_t tag) { mBlockTag.store(tag, std::memory_order_relaxed); }

    /// An empty message, what a writer that failed finishes as, is logged rather than sent.
    bool coreSendReply(int32_t source, Bytes message);
    /// Logs, with the address and the error, a message that could not be encoded.
    bool coreSendReply(int32_t source, OscWriter& message);
    /// With `ring` false the doorbell stays silent: the caller delivers the frame itself, or rings it.
    bool sendNrt(int32_t source, Bytes message, bool ring = true) { return sendNrtParts(source, {&message, 1}, ring); }
    bool sendNrtParts(int32_t source, std::span<const RingPart> parts, bool ring = true);
    uint32_t nrtEgressMaxMessage() const;
    /// For the marked thread, when it will try again: a refusal is not a loss.
    bool sendIfRoom(int32_t source, Bytes message);
    /// For the marked thread, once a block: moves what the spool holds into the OUT ring, as far as it has room.
    void sendSpooled();
    /// For the marked thread.
    bool hasSpooled() { return !spool().empty(); }
    void coreSendError(int32_t source, Bytes request, std::string_view text);
    /// For the marked thread: the error only when the OUT ring takes it now, with another generation than the guest's.
    bool coreSendErrorIfRoom(int32_t source, Bytes request, std::string_view text, uint32_t generation);
    /// `address` with an id, and a text when one is given.
    bool coreSendIdReply(int32_t source, std::string_view address, int32_t id,
                         std::optional<std::string_view> text = std::nullopt);

    /// Writes the line, or holds it, or prints it on stderr.
    void logLine(std::string_view line);
    /// Writes the line, or holds it. False when it could do neither.
    bool coreLogDeliver(std::string_view line);
    [[gnu::format(printf, 2, 3)]] void log(const char* format, ...);
    bool logIfRoom(std::string_view line);
    void holdLog();
    void flushHeldLog();

    void setControlWake(ControlWake* wake) { mControlWake.store(wake, std::memory_order_release); }
    void wakeControl() const;
    void wakeControlIfNeeded() const;
    void wakeForEgress() const;
    bool takeControlAtOnce(int32_t source, Bytes packet) const;

    /// The control drain is to be woken when the egress reader has made room.
    void wantRoom() { mRoomWanted.store(true); }
    void roomWasMade();

private:
    bool isMarked() const;
    /// True when the spool is empty now.
    bool drainSpool(ByteRing& out);
    bool writeOut(ByteRing& out, int32_t source, uint64_t tag, Bytes message);
    ByteRing spool() { return {mSpoolData, mSpoolCursors}; }
    bool coreWriteDebug(std::string_view line);
    bool hold(std::string_view line);

    ZuzaraderCore* const mCore;
    std::atomic<ZuzaraderArena*> mArena = nullptr;
    std::atomic<uint64_t> mBlockTag = 0;
    bool mDoorbellDue = false; ///< The marked thread's.
    // The marked thread's. 1 MiB holds a dump of a thousand synths with their controls several times over.
    std::vector<uint8_t> mSpoolData = std::vector<uint8_t>(size_t{1} << 20);
    RingCursors mSpoolCursors{};
    SpinLock mNrtLock;
    std::atomic<ControlWake*> mControlWake = nullptr;
    std::atomic<bool> mRoomWanted = false;

    // Taken only while no arena is live, and so never by a running audio thread.
    std::mutex mHoldMutex;
    bool mHolding = false;
    std::vector<std::string> mHeldLines;
};

/// What one NRT egress frame is gathered from at most, beside its tag.
inline constexpr size_t kMaxNrtParts = 7;

inline constexpr std::string_view kLogAddress = "/zuzarader/debug";
inline constexpr size_t kLogBufferBytes = 1024;

void printOnStderr(std::string_view line);

} // namespace zelkor
