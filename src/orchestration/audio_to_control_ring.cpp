/*
 * Moves control messages from the audio thread to the control drain through one ring. Each frame
 * holds the call's two times followed by the message, and the source travels in the frame's own
 * header field. Reading takes the frame apart again and rebuilds the call's context for the
 * handler.
 */
#include "orchestration/audio_to_control_ring.h"

#include "core/core.h"
#include "core/core_log.h"
#include "core/osc_message.h"
#include "core/shared_memory/arena.h"

namespace zelkor {

namespace {

constexpr size_t kRingBytes = 256 * 1024;
// Far below the ring's size: 262144 / 66560 leaves room for three messages of this length, not
// four.
constexpr size_t kMaxMessage = 65 * 1024;

/// Precedes the message in each frame.
struct CallTimes {
    uint64_t dueTime;
    uint64_t blockTime;
};

} // namespace

AudioToControlRing::AudioToControlRing(ZuzaraderCore* core, RefusalLog& refusals)
    : mCore(core), mRefusals(refusals), mData(kRingBytes) {}

void AudioToControlRing::forwardToControlRing(const DrainCallCtx& call, Bytes message) {
    if (message.size() > kMaxMessage) {
        if (const std::string_view address = oscAddress(message); mOversizeLog.admit())
            corePrintf(mCore,
                       "WARNING: control message %.*s of %zu bytes dropped — wider than the audio-to-control hop "
                       "carries (%zu)",
                       static_cast<int>(address.size()), address.data(), message.size(), kMaxMessage);
        // Outside the log's rate limit, so a drop that goes unlogged is still counted.
        coreArena(mCore)->metrics.messagesRefused.add();
        return;
    }

    uint8_t times[sizeof(CallTimes)];
    storeLittle(times, CallTimes{call.dueTime, call.blockTime});
    // Passed as two parts, so the message need not first be copied behind its times.
    const Bytes parts[] = {times, message};
    if (!mRing.writeRingFrameParts(call.source, parts))
        mRefusals.logRefusal(mCore, message, "the audio-to-control ring was full");
}

void AudioToControlRing::readAudioToControl(const RouteHandler& handler) {
    mRing.drain([&](const RingMessage& frame) {
        const auto times = loadLittle<CallTimes>(frame.payload.data());
        handler({frame.source, times.dueTime, times.blockTime}, frame.payload.subspan(sizeof times));
        // The handler's result is not looked at; a message is handed over once and never held
        // back.
        return ZuzaraderDrainVerdict::Consumed;
    });
}

} // namespace zelkor
