// The engine's side of Link Audio. It joins the publisher and the endpoint to the core's blocks, and makes both let go
// of their channels whenever Link's visibility changes.
//
// The audio thread calls what `CoreLinkAudio` declares and never waits. The rest is for the control drain.
#pragma once

#include "clock/link_audio/endpoint.h"
#include "clock/link_audio/host_time_map.h"
#include "clock/link_audio/publisher.h"
#include "clock/zuzarader_clock.h"

namespace zelkor {

/// Asks the core, before it starts, for the input lanes on which peers' channels arrive.
void reserveLinkAudioLanes(ZuzaraderCore* core);

class LinkAudioHost final : public CoreLinkAudio, private ZuzaraderClock::LinkVisibilityListener {
public:
    explicit LinkAudioHost(ZuzaraderClock& clock) : LinkAudioHost(clock, clock.linkSession().linkAudio()) {}
    LinkAudioHost(ZuzaraderClock& clock, LinkAudioNetwork& network);
    ~LinkAudioHost() { mClock.setLinkAudioHost(nullptr); }

    /// What the peers publish.
    std::vector<ChannelInfo> channels() const { return mNetwork.channels(); }

    LinkAudioEndpoint& endpoint() { return mEndpoint; }
    LinkAudioPublisher& publisher() { return mPublisher; }

    /// Sets the publisher's switch, and shows it in the timeline's flags.
    void setPublishing(bool on);

    void configureLanes(ZuzaraderCore* core, uint32_t sampleRate, uint32_t inputChannels) override {
        mEndpoint.configure(core, sampleRate, inputChannels);
    }
    void resetTimeMapping() override { mTimeMap.reset(); }
    int64_t mapAudioTimeToHost(double framePosition, double sampleRate, double lateSeconds) override;
    void updateLanes(uint64_t hostTime) override { mEndpoint.updateLanes(static_cast<int64_t>(hostTime)); }
    bool publishFrames(const float* left, const float* right, uint32_t frames, uint32_t sampleRate, uint64_t hostTime,
                       double quantum) override;
    void publishStatus(PerformanceMetrics& metrics) override;
    bool needsEveryBlock() const override { return mClock.linkEnabled(); }

private:
    void onVisibilityChanging(LinkVisibility) override;
    void onLinkEnabled() override { mPublisher.restartPublishing(); }

    ZuzaraderClock& mClock;
    LinkAudioNetwork& mNetwork;
    LinkAudioPublisher mPublisher;
    LinkAudioEndpoint mEndpoint;
    HostTimeMap mTimeMap;
};

} // namespace zelkor
