/*
 * Messages are offered to the IN ring, and for one that does not fit a warning is logged if
 * `mDropLog` admits it.
 */
#include "controllers/event_relay.h"

#include "core/core_log.h"

namespace zelkor {

void EventRelay::announce(Bytes message) {
    corePrintf(mEgress.core(), "%s", mDescribe(OscMessage(message).arguments()).c_str());
    if (!coreTryPush(mEgress.core(), message, 0) && mDropLog.admit())
        logDrop(message);
}

void EventRelay::pushEvent(size_t size, const Writer& writer) {
    // The limiter is asked only after a failed push, so delivered events do not use up its
    // warnings.
    if (corePushWritten(mEgress.core(), size, 0, writer) || !mDropLog.admit())
        return;
    uint8_t scratch[256];
    logDrop(Bytes(scratch, writer(scratch)));
}

void EventRelay::logDrop(Bytes message) {
    corePrintf(mEgress.core(), "WARNING: %s event %s dropped — IN ring full", mKind,
               std::string(oscAddress(message)).c_str());
}

std::string takeSlugList(OscArguments& arguments) {
    std::string list;
    // Each device takes two arguments, of which the first is kept: 2, "a", x, "b", y gives "a, b".
    for (int32_t left = arguments.take().int32().value_or(0); left > 0; --left) {
        list.append(list.empty() ? "" : ", ").append(arguments.take().string().value_or(""));
        arguments.take();
    }
    return list;
}

} // namespace zelkor
