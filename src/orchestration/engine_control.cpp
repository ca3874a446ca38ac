/*
 * Matches each message under the verb prefix by its whole address against a table of handlers, and
 * holds the handlers for notify and render. A message passes a length test, the parser and the
 * table in that order, and a failure at any of them is answered with an error to its source. A
 * render moves on to the device lane, which runs the pump and then sends the reply itself.
 */
#include "orchestration/engine_control.h"

#include "core/core_log.h"
#include "core/verbs.h"
#include "orchestration/engine_parts.h"
#include "zuzarader/base/saturate.h"
#include "zuzarader/handle/core.h"

namespace zelkor {

namespace {

/// By this a client knows which set of verbs and layouts it is talking to.
constexpr std::string_view kInterfaceName = "f9ebf407d086";
// Measured against the whole message, not just its address.
constexpr size_t kShortestVerb = kVerbPrefix.size() + 4;

} // namespace

EngineControl::EngineControl(EngineParts& parts) : mParts(parts) {
    addVerb("/zuzarader/notify", [this](int32_t source, const OscMessage&) { subscribe(source); });
    addVerb("/zuzarader/notify/unregister",
            [this](int32_t, const OscMessage&) { mParts.egress.setSubscribed(NotifyEngine, false); });
    addVerb("/zuzarader/render", std::bind_front(&EngineControl::render, this));
    // Its handler only hands the request to the device lane.
    mParts.control.allowAtOnce("/zuzarader/render");
}

// True means that the message was taken, not that it succeeded: a refused verb has had its error
// and must not be offered elsewhere.
bool EngineControl::handleEngineCommand(const DrainCallCtx& call, Bytes message) {
    if (!asText(message).starts_with(kVerbPrefix))
        return false;
    // A malformed request and a handler that throws get the same answer as an unknown address;
    // only the log tells them apart.
    if (message.size() < kShortestVerb || !runVerb(call.source, OscMessage(message)))
        rejectUnknownVerb(call.source, message);
    return true;
}

void EngineControl::rejectUnknownVerb(int32_t source, Bytes message) const {
    mParts.egress.sendError(source, message, "unknown zuzarader verb");
}

bool EngineControl::runVerb(int32_t source, const OscMessage& request) {
    if (!request) {
        logMalformed(request, request.fault());
        return false;
    }
    // Of two verbs with one address, the first added wins.
    const auto found = std::ranges::find(mVerbs, request.address(), &decltype(mVerbs)::value_type::first);
    if (found == mVerbs.end())
        return false;
    try {
        found->second(source, request);
        return true;
    } catch (const std::exception& error) {
        logMalformed(request, error.what());
    } catch (...) {
        logMalformed(request, nullptr);
    }
    return false;
}

void EngineControl::logMalformed(const OscMessage& request, const char* fault) const {
    const std::string_view address = request.address();
    corePrintf(mParts.core, "[control] malformed %.*s (%zu bytes)%s%s", static_cast<int>(address.size()),
               address.data(), request.bytes().size(), fault ? ": " : "", fault ? fault : "");
}

void EngineControl::subscribe(int32_t source) {
    // Subscribed before the snapshot is sent, so a change of state in between is announced instead
    // of missed.
    mParts.egress.setSubscribed(NotifyEngine, true);
    mParts.egress.send(source, OscBuffer<128>("/zuzarader/notify.reply", 1, kInterfaceName).finish());
    sendStateSnapshot(source);
}

void EngineControl::sendStateSnapshot(int32_t source) const {
    mParts.status.sendSnapshot(source);
    mParts.sources.sendSnapshot(source);
}

void EngineControl::render(int32_t source, const OscMessage& request) {
    const auto refuse = [&](std::string_view why) { mParts.egress.sendError(source, request.bytes(), why); };

    // An argument that yields no int32 becomes -1 and is refused like a negative count; 0 passes.
    const int32_t frames = request[0].int32().value_or(-1);
    if (frames < 0)
        return refuse("expected the number of frames to render, an int32 of 0 or more");
    if (!mParts.config.manualAudioPump)
        return refuse("render needs Config::manualAudioPump; this engine renders from a device or a timer");

    // The job runs later, so it copies the tag and holds no reference to the request.
    const bool posted = mParts.lane.postToDeviceLane([this, source, frames, tag = request[1].int32()] {
        // The pump renders whole blocks: with blocks of 128, a request for 100 frames is answered
        // with 128.
        const int32_t rendered = saturate<int32_t>(mParts.pump.renderFrames(frames));
        OscBuffer<128> reply("/zuzarader/render.reply", rendered);
        if (tag)
            reply.add(*tag);
        answerRender(source, reply.finish());
    });
    if (!posted)
        refuse("the engine is shutting down");
}

void EngineControl::answerRender(int32_t source, Bytes reply) {
    // The client waits for this answer, and the egress reader most likely sleeps: it is cheaper to send it from here
    // than to wake the reader for it. It goes out behind everything that waits in the rings, as it would from there.
    const std::function<bool()>& deliverHere = mParts.config.deliverEgressHere;
    if (!deliverHere)
        return mParts.egress.send(source, reply);
    // The reader is woken only when the reply was queued but could not be delivered from here.
    if (mParts.egress.sendUnrung(source, reply) && !deliverHere())
        zuzarader_core_notify(mParts.core);
}

} // namespace zelkor
