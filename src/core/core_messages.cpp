/*
 * Carries messages into the core's rings and out through its outbox, and keeps the set of
 * subscriptions. The calls reach the state through a `StateRef`, without the core's lock; when
 * there is no state they do nothing or return a plain negative answer. A finished packet enters
 * through `corePush`, while `corePushWritten` has it built in place. On the way out, a writer that
 * lacks room leaves a wish with the outbox, and the egress reader answers it through
 * `coreEgressReadDone`.
 */
#include "core/core_messages.h"

#include "core/core_state.h"
#include "core/ingress.h"
#include "core/osc_message.h"

namespace zelkor {
namespace {

constexpr uint32_t kAllNotifyBits = NotifyEngine | NotifyClock | NotifyMidi | NotifyGamepad | NotifyOsc;
// With both texts at their limits, an `ErrorReply` needs 484 bytes for its address, type tags and
// texts, which leaves room for the generation in its 500-byte buffer. Raise either limit only
// together with that buffer.
constexpr size_t kMaxErrorAddressLength = 255;
constexpr size_t kMaxErrorTextLength = 199;

IngressRings ingressOf(ZuzaraderArena& arena) {
    return {arena.header, arena.control, arena.inRing(), arena.controlRing.ring()};
}

/// Answers a message that needs a guest while there is none: "/zuzarader/error", "no instance" and the generation.
void replyNoInstance(Outbox& outbox, const ZuzaraderArena& arena, int32_t source, Bytes message) {
    outbox.sendNrt(source, ErrorReply(message, "no instance", arena.header.guestGeneration()).bytes());
}

} // namespace

ErrorReply::ErrorReply(Bytes request, std::string_view text, uint32_t generation)
    : mMessage("/zuzarader/error", oscAddress(request).substr(0, kMaxErrorAddressLength),
               text.substr(0, kMaxErrorTextLength), generation) {}

PushResult corePush(ZuzaraderCore* core, Bytes packet, int32_t source) {
    // Kept until the call returns, since it is what stops the arena from going away while the
    // rings are in use.
    const StateRef state(core);
    ZuzaraderArena* const arena = state.arena();
    if (!arena)
        return PushResult::refused;
    switch (ingressOf(*arena).push(core, packet, source)) {
    case BoundaryStatus::Ok: return PushResult::accepted;
    case BoundaryStatus::TooLarge: return PushResult::tooBig;
    case BoundaryStatus::NoInstance:
        replyNoInstance(state->outbox, *arena, source, packet);
        return PushResult::noInstance;
    default: return PushResult::refused;
    }
}

// Reserves the full `maxLength`, lets `writer` fill it, and commits just the length used. Each
// return before the commit gives the reservation up, so nothing is queued.
bool corePushWritten(ZuzaraderCore* core, size_t maxLength, int32_t source,
                     const std::function<size_t(MutableBytes)>& writer) {
    const StateRef state(core);
    ZuzaraderArena* const arena = state.arena();
    if (!arena || !writer || maxLength == 0)
        return false;
    IngressRings rings = ingressOf(*arena);
    // The whole claim must fit, even if the writer would have used less of it.
    if (maxLength > rings.largestMessage())
        return false;
    RingReservation reservation = rings.in.reserveRingFrame(maxLength);
    if (!reservation)
        return false;

    const size_t length = writer(reservation.payload());
    if (length == 0 || length > maxLength)
        return false;
    const Bytes message = reservation.payload().first(length);
    // The reservation is in the IN ring, so a verb that belongs in the control ring cannot be
    // committed from here.
    if (rings.takesControlRing(message))
        return false;
    if (!rings.ingressAdmits(message)) {
        // The reservation holds the IN ring's lock, and the answer needs no more than the address.
        std::array<uint8_t, 256> kept{};
        // `message` points into the reserved bytes, which other writers may fill once the
        // reservation is gone. Of a 300-byte message the first 256 are kept.
        std::ranges::copy(message.first(std::min(message.size(), kept.size())), kept.begin());
        reservation = {};
        replyNoInstance(state->outbox, *arena, source, Bytes(kept).first(std::min(message.size(), kept.size())));
        return false;
    }
    // The commit comes first, so that a thread woken by the arrival finds the message in the ring.
    rings.in.commitRingFrame(std::move(reservation), length, source);
    coreNoteArrival(core);
    return true;
}

void coreSetControlRing(ZuzaraderCore* core, bool on) {
    const StateRef state(core);
    if (ZuzaraderArena* arena = state.arena(); arena && on)
        arena->control.raise(ControlFlag::controlRingActive);
    else if (arena)
        arena->control.clear(ControlFlag::controlRingActive);
}

void coreSetControlWake(ZuzaraderCore* core, ControlWake* wake) {
    if (const StateRef state(core); state)
        state->outbox.setControlWake(wake);
}

void coreWakeControl(ZuzaraderCore* core) {
    if (const StateRef state(core); state)
        state->outbox.wakeControl();
}

void coreWakeControlIfNeeded(ZuzaraderCore* core) {
    if (const StateRef state(core); state)
        state->outbox.wakeControlIfNeeded();
}

bool coreTakeControlAtOnce(ZuzaraderCore* core, int32_t source, Bytes packet) {
    const StateRef state(core);
    return state && state->outbox.takeControlAtOnce(source, packet);
}

bool coreSendNrt(ZuzaraderCore* core, int32_t source, Bytes message) {
    const StateRef state(core);
    return state && state->outbox.sendNrt(source, message);
}

bool coreSendNrtSilently(ZuzaraderCore* core, int32_t source, Bytes message) {
    const StateRef state(core);
    return state && state->outbox.sendNrt(source, message, false);
}

bool coreSendNrtParts(ZuzaraderCore* core, int32_t source, std::span<const RingPart> parts) {
    const StateRef state(core);
    return state && state->outbox.sendNrtParts(source, parts);
}

uint32_t coreNrtEgressMaxMessage(ZuzaraderCore* core) {
    const StateRef state(core);
    return state ? state->outbox.nrtEgressMaxMessage() : kNrtEgressMaxMessage;
}

uint32_t coreNrtEgressPending(ZuzaraderCore* core) {
    const StateRef state(core);
    ZuzaraderArena* const arena = state.arena();
    if (!arena)
        return 0;
    ControlBlock& control = arena->control;
    return ByteRing(arena->nrtData, control.nrtWrite, control.nrtReaderCursor, control.nrtSequence).usedBytes();
}

bool coreNrtEgressHasRoom(ZuzaraderCore* core, uint32_t bytes) {
    const StateRef state(core);
    ZuzaraderArena* const arena = state.arena();
    if (!arena)
        return false;
    // If 100 bytes are asked for and 60 are free, the wish is raised and the room is read again.
    // Should the reader have freed 200 in between, the second look says yes; without it the caller
    // could wait for a wake that has already passed.
    if (arena->nrtRing().freeBytes() >= bytes)
        return true;
    // The reader may have made room, and looked for the wish, just before it was raised.
    state->outbox.wantRoom();
    return arena->nrtRing().freeBytes() >= bytes;
}

void coreWantEgressRoom(ZuzaraderCore* core) {
    if (const StateRef state(core); state)
        state->outbox.wantRoom();
}

void coreEgressReadDone(ZuzaraderCore* core) {
    if (const StateRef state(core); state)
        state->outbox.roomWasMade();
}

void coreCountUndelivered(ZuzaraderCore* core, uint32_t count) {
    const StateRef state(core);
    if (ZuzaraderArena* arena = state.arena())
        arena->metrics.repliesUndelivered.add(count);
}

uint32_t coreSubscriptions(ZuzaraderCore* core) {
    const StateRef state(core);
    return state ? state->subscriptions.load() : 0;
}

bool coreSetSubscribed(ZuzaraderCore* core, uint32_t bits, bool on) {
    const StateRef state(core);
    if (!state)
        return false;
    // Other bits are dropped first, or they would be stored and reported as a change.
    bits &= kAllNotifyBits;
    // Both atomics return the old set, and `changed` marks the bits that were not yet as asked.
    // Turning on 3 when 1 is set gives ~1 & 3 = 2, a change; doing it again gives ~3 & 3 = 0. If
    // two threads turn on the same bit, one of them alone sees the change.
    const uint32_t changed = on ? ~state->subscriptions.fetch_or(bits) : state->subscriptions.fetch_and(~bits);
    return (changed & bits) != 0;
}

void coreClearSubscriptions(ZuzaraderCore* core) { coreSetSubscribed(core, kAllNotifyBits, false); }

} // namespace zelkor
