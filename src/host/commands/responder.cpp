/*
 * Builds the host's own OSC answers and sends them to the client that asked, after passing any
 * completion message on to the engine.
 */
#include "host/commands/responder.h"

#include "core/core_messages.h"

namespace zelkor {
namespace {

// With buffer 5, a failed "/b_write" reads "/fail", "/b_write", the text, 5; without a buffer the
// last number is left out.
template <class... Text>
std::vector<uint8_t> answer(std::string_view address, const Requester& requester, Text... text) {
    return requester.bufnum ? buildOscMessage(address, requester.name, text..., *requester.bufnum)
                            : buildOscMessage(address, requester.name, text...);
}

} // namespace

const char* refusalText(BoundaryStatus status) {
    switch (status) {
    case BoundaryStatus::NoInstance: return "no instance";
    case BoundaryStatus::IngressFull: return "ring full";
    case BoundaryStatus::TooLarge: return "too big";
    default: return nullptr;
    }
}

void Responder::sendToSource(int32_t source, Bytes message) {
    if (source != kBootSource)
        mTransport.send(message, source, 0);
}

// A refused completion message does not undo the work: the client gets the error first and "/done"
// all the same.
void Responder::finishWithDone(const Requester& requester) {
    if (!requester.completion.empty())
        if (const char* refusal = refusalText(boundaryPush(mBoundary, requester.completion, requester.source)))
            sendBoundaryError(requester.source, requester.completion, refusal);
    sendToSource(requester.source, answer("/done", requester));
}

void Responder::sendFail(const Requester& requester, std::string_view text) {
    sendToSource(requester.source, answer("/fail", requester, text));
}

void Responder::sendBoundaryError(int32_t source, Bytes packet, const char* refusal) {
    // The temporary ErrorReply lives until the whole call has returned, so its bytes can be passed
    // on directly.
    sendToSource(source, ErrorReply(packet, refusal, 0).bytes());
}

} // namespace zelkor
