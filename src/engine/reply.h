// Where the answers to a packet go, and the two standard answers. Engine thread only. Replies are built on the stack
// and handed over at once; nothing here allocates or throws.
#pragma once

#include "zuzarader/base/osc_writer.h"

namespace zelkor::engine {

struct World;
struct ReplyTarget;

/// Logs a reply to `target` that did not fit its buffer and so was not sent: the first five, then every thousandth.
void ReplyTarget_ReportOverflow(const ReplyTarget& target);

/// The longest notification, and the longest reply but for those that list samples, buses, controls or nodes.
inline constexpr size_t kMaxReplySize = 8192;

/// A default-constructed target is silent: it drops what it is sent.
struct ReplyTarget {
    World* context = nullptr;
    void (*reply)(const ReplyTarget& target, Bytes message) = nullptr;
    uint32_t targetID = 0; ///< the host's number for the sender

    /// An empty message is what an overflowed `OscWriter` finishes as: the reply did not fit. It is not sent, and the
    /// World logs the loss, so that no answer vanishes without a word.
    void send(Bytes message) const {
        if (!reply)
            return;
        if (message.empty())
            return ReplyTarget_ReportOverflow(*this);
        reply(*this, message);
    }

    bool operator==(const ReplyTarget&) const = default;
};

/// Sends one message. False when it would exceed `kMaxReplySize`; nothing is sent then.
/// Not inlined, so that the buffer is off the stack while a caller performs nested messages.
template <class... Arguments>
[[gnu::noinline]] bool SendReply(const ReplyTarget& target, std::string_view address, const Arguments&... arguments) {
    OscBuffer<kMaxReplySize> message(address, arguments...);
    target.send(message.finish());
    return !message.writer().overflowed();
}

/// "/done" with the command's address, then any `details`.
template <class... Details>
bool SendDoneReply(const ReplyTarget& target, std::string_view command, const Details&... details) {
    return SendReply(target, "/done", command, details...);
}

/// "/fail" with the command's address and the reason, then any `details`.
template <class... Details>
bool SendFailReply(const ReplyTarget& target, std::string_view command, std::string_view reason,
                   const Details&... details) {
    return SendReply(target, "/fail", command, reason, details...);
}

} // namespace zelkor::engine
