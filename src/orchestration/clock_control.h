// The control verbs under "/zuzarader/clock/": the clock's own, then those of Link and Link Audio. It also tells a
// subscribed client when Link's tempo, transport or number of peers changes.
//
// Verbs run on the control drain. The notifications are sent from Link's thread, from construction until `stop`.
#pragma once

#include "clock/link_audio_host.h"
#include "core/osc_egress.h"
#include "core/route_table.h"
#include "zuzarader/base/rate_limiter.h"

namespace zelkor {

class ClockControl {
public:
    ClockControl(OscEgress& egress, ZuzaraderClock& clock, LinkAudioHost& linkAudio);
    ~ClockControl() { stop(); }

    /// Waits for a notification that is being sent.
    void stop() {
        mClock.setTempoChangedCallback({});
        mClock.setNumPeersChangedCallback({});
        mClock.setStartStopChangedCallback({});
    }

    /// Takes every message: a verb that nobody knows is answered as unsupported.
    bool handleLinkCommand(const DrainCallCtx& call, Bytes message);

private:
    void notifyLinkTempo(double bpm);
    void notifyLinkPeers(size_t peers);
    void notifyLinkTransport(bool playing, double time);

    OscEgress& mEgress;
    ZuzaraderClock& mClock;
    LinkAudioHost& mLinkAudio;
    RateLimiter mTempoLog = RateLimiter::oncePer(std::chrono::seconds(1));
};

} // namespace zelkor
