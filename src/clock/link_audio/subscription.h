// One peer's channel on its way into the engine: a renderer that fills a port, and the port's binding to a pair of
// input lanes. Its end undoes all three. The endpoint's lock guards it.
#pragma once

#include "clock/link_audio/input_renderer.h"
#include "clock/link_audio/lane_slot.h"
#include "core/core_handle.h"

namespace zelkor {

enum class InputState : int32_t { waiting = 1, running, inTrouble };

struct InputInfo {
    std::string peer;
    std::string channel;
    uint32_t lane;
    uint32_t sourceRate; ///< 0 until a buffer has arrived.
    uint32_t sourceChannels;
    float latency; ///< The seconds of audio that are waiting.
    InputState state;
    uint64_t queueFullDrops;
    uint64_t lostBuffers;
    uint64_t receivedBuffers;
    uint64_t duplicateBuffers;
    double latencySetting;
    uint64_t glitches;
    uint64_t resets;
    uint64_t largeCorrections;
    int32_t driftPpm;
};

class Subscription {
public:
    /// The most that one `pump` writes.
    static constexpr uint32_t kPumpFrames = 512;

    enum class Pumped {
        wrote,
        portFull,
        needsBlock,    ///< There is no lane clock yet, or the queued audio is not due yet.
        startsWaiting, ///< For a buffer, which may have come just now: pump once more before sleeping.
        stillWaiting,
    };

    /// Buffers start arriving at once. `port` is 0 when none was to be had.
    Subscription(LinkAudioNetwork& network, const ChannelInfo& channel, ZuzaraderCore* core, zuzarader::WaitCell& wake);
    ~Subscription();

    const ChannelInfo& channel() const { return mChannel; }
    bool isOf(std::string_view peer, std::string_view name) const {
        return mChannel.peerName == peer && mChannel.name == name;
    }

    zuzarader::PortId port() const { return mPort; }
    uint32_t lane() const { return mLane; }
    /// Binds the port to `lane` and the next, in place of any others.
    bool bind(uint32_t lane);

    zuzarader_link::LinkAudioInputRenderer& renderer() { return mRenderer; }

    /// Renders what the port has room for. `blockTime` is the host time of the engine's last block.
    Pumped pump(const LaneSlot& slot, const LinkAudioTimeline& timeline, uint32_t sampleRate, int64_t blockTime);

    /// Frames of silence that the engine got in place of audio, since the first it did get.
    uint64_t glitches() const;
    float latency(uint32_t sampleRate) const;
    InputInfo info(uint32_t sampleRate, int64_t blockTime) const;

private:
    zuzarader::PortRegistry* ports() const;
    Pumped fillPort(const LaneSlot& slot, const LinkAudioTimeline& timeline, uint32_t sampleRate);

    ChannelInfo mChannel;
    ZuzaraderCore* mCore;
    zuzarader_link::LinkAudioInputRenderer mRenderer;
    zuzarader::PortId mPort;
    uint32_t mLane = 0;
    std::optional<uint64_t> mUnderrunsAtFirstWrite;
    uint64_t mGlitchesSeen = 0;
    int64_t mLastGlitchTime = 0;
};

} // namespace zelkor
