// Sends the replies and notifications of every thread but the audio thread, through the NRT egress ring.
//
// It is set up before other threads know of it; after that any thread may send. A message that finds the ring full is
// logged and lost, and one that is too long for it is answered with an error.
#pragma once

#include "core/core_messages.h"
#include "core/osc_transport.h"

namespace zelkor {

class OscEgress {
public:
    using LogFunction = std::function<void(std::string_view)>;

    void setCore(ZuzaraderCore* core) { mCore = core; }
    ZuzaraderCore* core() const { return mCore; }

    /// Where `dispatchEgress` delivers. Either may be null.
    void init(IOscTransport* transport, const LogFunction* log) {
        mTransport = transport;
        mLog = log;
    }

    /// An empty message, what a writer that failed finishes as, is logged rather than sent.
    void send(int32_t source, Bytes message);
    /// As `send`, but without ringing the doorbell for it: the caller delivers the egress rings next, or rings it.
    /// False when the message was not written; that is handled as `send` handles it.
    bool sendUnrung(int32_t source, Bytes message);
    /// Logs, with the address and the error, a message that could not be encoded.
    void send(int32_t source, const BuiltOscMessage& message);
    void sendError(int32_t source, Bytes request, std::string_view text);
    /// Answers with the request's last int32 argument; a request without one gets no answer.
    void sendTokenReply(int32_t source, Bytes request, std::string_view replyAddress);

    void sendAudioSource(int32_t source, std::string_view audioSource);
    void sendStateChange(int32_t source, std::string_view state, std::string_view reason);

    // These send only while the client is subscribed.
    void notifyAudioSource(std::string_view audioSource);
    void notifyStateChange(std::string_view state, std::string_view reason);
    void sendEngineNotify(Bytes message) { notify(NotifyEngine, message); }
    void sendClockNotify(Bytes message) { notify(NotifyClock, message); }
    void sendOscNotify(Bytes message) { notify(NotifyOsc, message); }
    void sendEngineNotify(const BuiltOscMessage& message) { notify(NotifyEngine, message); }
    void sendClockNotify(const BuiltOscMessage& message) { notify(NotifyClock, message); }

    /// Returns whether anything changed.
    bool setSubscribed(uint32_t bits, bool on) { return coreSetSubscribed(mCore, bits, on); }
    bool isSubscribed(uint32_t bits) const { return (coreSubscriptions(mCore) & bits) != 0; }

    uint32_t guestGeneration() const;

    /// Hands a message read from the egress rings to the log function or the transport, after freeing the core's
    /// deferred blocks. Only the egress reader calls it.
    void dispatchEgress(int32_t source, uint64_t tag, Bytes message);

private:
    bool write(int32_t source, Bytes message, bool ring);
    /// Frees the blocks that the audio thread left to the control drain.
    void freeDeferredOnEgress() const;

    template <class Message>
    void notify(NotifyBits bit, const Message& message) {
        if (isSubscribed(bit))
            send(0, message);
    }

    ZuzaraderCore* mCore = nullptr;
    IOscTransport* mTransport = nullptr;
    const LogFunction* mLog = nullptr;
};

/// `OscEgress::send`, for a caller that holds only the pointer.
inline void oscEgressSend(OscEgress* egress, int32_t source, Bytes message) { egress->send(source, message); }

} // namespace zelkor
