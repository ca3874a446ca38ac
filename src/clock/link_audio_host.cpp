#include "clock/link_audio_host.h"

#include "core/core.h"
#include "core/shared_memory/metrics.h"

namespace zelkor {

void reserveLinkAudioLanes(ZuzaraderCore* core) { coreSetLinkLanes(core, 2 * LinkAudioEndpoint::kLanePairs); }

LinkAudioHost::LinkAudioHost(ZuzaraderClock& clock, LinkAudioNetwork& network)
    : mClock(clock), mNetwork(network), mPublisher(network), mEndpoint(network) {
    mClock.setLinkAudioHost(this);
}

void LinkAudioHost::setPublishing(bool on) {
    mPublisher.setPublishing(on, mClock.linkEnabled());
    mClock.timeline().setFlag(zuzarader::TimelineFlag::linkAudioPublishing, mPublisher.isPublishing());
}

int64_t LinkAudioHost::mapAudioTimeToHost(double framePosition, double sampleRate, double lateSeconds) {
    const int64_t now = mNetwork.clockMicros();
    if (now == 0 || sampleRate <= 0)
        return now;
    // A block rendered late is judged by Link's clock at the block's own time, so that a driver catching up after a
    // hiccup does not move the map forward by its lateness, which it could then take back only slowly.
    const int64_t atBlock = now - saturate<int64_t>(lateSeconds * 1e6);
    return mTimeMap.map(framePosition / sampleRate * 1e6, atBlock, !mClock.externalTimeMode());
}

bool LinkAudioHost::publishFrames(const float* left, const float* right, uint32_t frames, uint32_t sampleRate,
                                  uint64_t hostTime, double quantum) {
    return mPublisher.publishFrames({left, frames}, {right, right ? frames : 0}, sampleRate,
                                    static_cast<int64_t>(hostTime), quantum);
}

void LinkAudioHost::publishStatus(PerformanceMetrics& metrics) {
    metrics.linkAudioPublishing.set(mPublisher.isPublishing());
    metrics.linkAudioPublications.set(mPublisher.namedCount());
    if (const auto stats = mEndpoint.stats()) {
        metrics.linkAudioChannels.set(stats->channels);
        metrics.linkAudioSampleRate.set(stats->sampleRate);
        metrics.linkAudioGlitches.set(saturate<uint32_t>(stats->glitches));
        metrics.linkAudioLatencyMs.set(saturate<uint32_t>(stats->longestLatency * 1000));
        metrics.linkAudioDriftPpm.set(stats->driftPpm);
    }
}

void LinkAudioHost::onVisibilityChanging(LinkVisibility) {
    mEndpoint.unsubscribeAll();
    mPublisher.clearAll();
}

} // namespace zelkor
