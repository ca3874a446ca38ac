// Carries control verbs that fell due on the audio thread, where they may not be answered, to the control drain. The
// audio thread writes, without waiting or allocating; the drain reads.
#pragma once

#include "core/route_table.h"
#include "core/shared_memory/byte_ring.h"
#include "orchestration/refusal_log.h"

namespace zelkor {

class AudioToControlRing {
public:
    AudioToControlRing(ZuzaraderCore* core, RefusalLog& refusals);

    /// A message that is too long, or finds the ring full, is counted, logged and lost.
    void forwardToControlRing(const DrainCallCtx& call, Bytes message);

    /// Hands `handler` every waiting message with the context it was forwarded in.
    void readAudioToControl(const RouteHandler& handler);

    bool empty() const { return mRing.empty(); }

private:
    ZuzaraderCore* const mCore;
    RefusalLog& mRefusals;
    RateLimiter mOversizeLog = RateLimiter::firstThenEvery(8, 0);

    std::vector<uint8_t> mData;
    RingCursors mCursors;
    ByteRing mRing{mData, mCursors.write, mCursors.read, mCursors.sequence};
};

} // namespace zelkor
