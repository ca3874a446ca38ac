// Messages into the core and out of it. Any thread may call; nobody waits for room in a ring.
#pragma once

#include "core/core_handle.h"
#include "core/shared_memory/byte_ring.h"
#include "zuzarader/base/bytes.h"
#include "zuzarader/base/osc_writer.h"

#include <functional>

namespace zelkor {

// ---- In.

enum class PushResult {
    accepted,
    refused,    ///< The ring is full, or there is no arena or no message.
    tooBig,     ///< Trying again will not help.
    noInstance, ///< It needs a guest and there is none; the source has been told.
};

/// Queues a packet for the audio thread or, when it is a control verb, for the control drain.
PushResult corePush(ZuzaraderCore* core, Bytes packet, int32_t source);

inline bool coreTryPush(ZuzaraderCore* core, Bytes packet, int32_t source) {
    return corePush(core, packet, source) == PushResult::accepted;
}

/// Builds a message straight in the IN ring: `writer` gets `maxLength` bytes and returns how many it used, or 0 to give
/// up. It runs under the ring's lock, and must not write a control verb.
bool corePushWritten(ZuzaraderCore* core, size_t maxLength, int32_t source,
                     const std::function<size_t(MutableBytes)>& writer);

/// While the control ring is off, control verbs go through the IN ring.
void coreSetControlRing(ZuzaraderCore* core, bool on);

/// Wakes the control drain. Called from any thread, the audio thread included.
class ControlWake {
public:
    virtual void wakeControl() = 0;
    /// Blocks have run, which may or may not have left work. A needless wake costs more than an idle block.
    virtual void wakeControlIfNeeded() { wakeControl(); }
    /// A reply waits in the NRT egress ring. Only a drain that delivers replies, or that weighs a command peer's
    /// commands against them, has anything to do for it.
    virtual void wakeForEgress() { wakeControl(); }
    /// May take a control verb on the writer's thread, in place of the drain, where no one could tell the difference;
    /// true when it did. The writer then puts nothing in the control ring and wakes nobody.
    virtual bool takeAtOnce(int32_t /*source*/, Bytes /*packet*/) { return false; }

protected:
    ~ControlWake() = default;
};

/// Null withdraws it; a call that has begun may still be running.
void coreSetControlWake(ZuzaraderCore* core, ControlWake* wake);
void coreWakeControl(ZuzaraderCore* core);
void coreWakeControlIfNeeded(ZuzaraderCore* core);
/// `ControlWake::takeAtOnce`; false without one.
bool coreTakeControlAtOnce(ZuzaraderCore* core, int32_t source, Bytes packet);

// ---- Out.

/// The longest message that the NRT egress ring carries.
inline constexpr uint32_t kNrtEgressMaxMessage = 8192;

/// Writes into the NRT egress ring. A refusal is counted as a dropped reply.
bool coreSendNrt(ZuzaraderCore* core, int32_t source, Bytes message);
/// The same without ringing the doorbell, for a caller that delivers the egress rings next or else rings it.
bool coreSendNrtSilently(ZuzaraderCore* core, int32_t source, Bytes message);
/// One message made of up to 7 parts, joined without a copy of its own. False for none or an empty message; beyond the
/// limit or the parts it counts as a dropped reply.
bool coreSendNrtParts(ZuzaraderCore* core, int32_t source, std::span<const RingPart> parts);
/// The longest message that the NRT egress ring takes: half the ring, and never above `kNrtEgressMaxMessage`.
uint32_t coreNrtEgressMaxMessage(ZuzaraderCore* core);

/// The bytes that the egress reader has not taken yet.
uint32_t coreNrtEgressPending(ZuzaraderCore* core);

/// When the answer is no, the control drain will be woken after the egress reader's next read.
bool coreNrtEgressHasRoom(ZuzaraderCore* core, uint32_t bytes);
/// Asks for that wake whatever the room.
void coreWantEgressRoom(ZuzaraderCore* core);
/// The egress reader has handed room back.
void coreEgressReadDone(ZuzaraderCore* core);

void coreCountUndelivered(ZuzaraderCore* core, uint32_t count);

/// "/zuzarader/error" for a request: its address, the text, and a guest generation. What is too long is cut.
class ErrorReply {
public:
    ErrorReply(Bytes request, std::string_view text, uint32_t generation);

    Bytes bytes() { return mMessage.finish(); }

private:
    OscBuffer<500> mMessage;
};

// ---- Subscriptions. There is one set for the core, and notifications go to source 0.

enum NotifyBits : uint32_t {
    NotifyEngine = 1,
    NotifyClock = 2,
    NotifyMidi = 4,
    NotifyGamepad = 8,
    NotifyOsc = 16,
};

uint32_t coreSubscriptions(ZuzaraderCore* core);
/// Returns whether anything changed.
bool coreSetSubscribed(ZuzaraderCore* core, uint32_t bits, bool on);
void coreClearSubscriptions(ZuzaraderCore* core);

} // namespace zelkor
