/*
 * Replies and notifications come together in `write`, which puts them in the NRT ring of the core
 * and deals with those that do not fit. Notifications go to source 0, and only while their
 * subscription bit is set. On the other side, the egress reader passes each message it has read to
 * `dispatchEgress`, which sorts log lines from packets for the transport.
 */
#include "core/osc_egress.h"

#include "core/core.h"
#include "core/core_log.h"
#include "core/osc_message.h"

namespace zelkor {

void OscEgress::send(int32_t source, Bytes message) { write(source, message, true); }

bool OscEgress::sendUnrung(int32_t source, Bytes message) { return write(source, message, false); }

bool OscEgress::write(int32_t source, Bytes message, bool ring) {
    if (message.empty()) {
        corePrintf(mCore, "[egress] ERROR: a message for source %d could not be encoded, and was not sent", source);
        return false;
    }
    if (ring ? coreSendNrt(mCore, source, message) : coreSendNrtSilently(mCore, source, message))
        return true;

    const std::string_view address = oscAddress(message);
    const auto addressLength = static_cast<int>(address.size());
    // The message would have fitted a frame, so the failure is put down to a full ring, where an
    // error reply would fare no better.
    if (message.size() <= kNrtEgressMaxMessage) {
        corePrintf(mCore, "[egress] ring full: %.*s (%zu bytes) dropped", addressLength, address.data(),
                   message.size());
        return false;
    }
    corePrintf(mCore, "[egress] %.*s is %zu bytes, more than the %u a frame carries — answered with an error instead",
               addressLength, address.data(), message.size(), kNrtEgressMaxMessage);
    // An address as long as the message has no terminator after it, so there is no proper request
    // to answer.
    if (address.size() < message.size()) {
        ErrorReply error(message, "the reply is too big for the engine's egress", guestGeneration());
        // Sent directly rather than through `write`, so that a failure here cannot lead to another
        // error reply.
        coreSendNrt(mCore, source, error.bytes());
    }
    return false;
}

void OscEgress::send(int32_t source, const BuiltOscMessage& message) {
    if (message.error)
        corePrintf(mCore, "[egress] ERROR: %s could not be encoded, and was not sent to source %d",
                   message.errorText.c_str(), source);
    else
        send(source, Bytes(message));
}

void OscEgress::sendError(int32_t source, Bytes request, std::string_view text) {
    send(source, ErrorReply(request, text, guestGeneration()).bytes());
}

void OscEgress::sendTokenReply(int32_t source, Bytes request, std::string_view replyAddress) {
    if (const auto token = OscMessage(request).lastInt32())
        send(source, buildOscMessage(replyAddress, *token));
}

void OscEgress::sendAudioSource(int32_t source, std::string_view audioSource) {
    send(source, buildOscMessage("/zuzarader/audio/source", audioSource));
}

void OscEgress::sendStateChange(int32_t source, std::string_view state, std::string_view reason) {
    send(source, buildOscMessage("/zuzarader/statechange", state, reason, guestGeneration()));
}

void OscEgress::notifyAudioSource(std::string_view audioSource) {
    if (isSubscribed(NotifyEngine))
        sendAudioSource(0, audioSource);
}

void OscEgress::notifyStateChange(std::string_view state, std::string_view reason) {
    if (isSubscribed(NotifyEngine))
        sendStateChange(0, state, reason);
}

uint32_t OscEgress::guestGeneration() const { return coreGuestGeneration(mCore); }

void OscEgress::freeDeferredOnEgress() const { coreDrainDeferredFrees(mCore); }

void OscEgress::dispatchEgress(int32_t source, uint64_t tag, Bytes message) {
    // Comes before the transport check, so that blocks are freed even when nothing can be
    // delivered.
    freeDeferredOnEgress();
    if (!mTransport)
        return;
    // A log line never goes to the transport; without a log function it is dropped and not counted
    // as undelivered.
    if (const auto line = logLineOf(message)) {
        if (mLog && *mLog)
            (*mLog)(*line);
    } else if (!mTransport->send(message, source, tag)) {
        coreCountUndelivered(mCore, 1);
    }
}

} // namespace zelkor
