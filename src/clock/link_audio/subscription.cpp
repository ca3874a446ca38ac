/*
 * Each `pump` works out when the next frame written to the port will be heard, has the renderer
 * produce audio for that moment, and writes it to the port. The lane's stamp supplies the clock,
 * and the result tells the worker what to wait for: room, a block or a buffer. Underruns and
 * skipped frames are added up as glitches, from which `info` judges the state.
 */
#include "clock/link_audio/subscription.h"

#include "core/core.h"
#include "zuzarader/handle/core.h"

#include <algorithm>
#include <cmath>

namespace zelkor {
namespace {

constexpr uint32_t kPortFrames = 8192;
constexpr double kQuantum = 4;
constexpr float kLeastSafeLatency = 0.005f;
constexpr int64_t kTroubleLastsMicros = 1'000'000;

} // namespace

// `ports()` reads `mCore`, so `mCore` must stay declared before `mPort`.
Subscription::Subscription(LinkAudioNetwork& network, const ChannelInfo& channel, ZuzaraderCore* core,
                           zuzarader::WaitCell& wake)
    : mChannel(channel),
      mCore(core),
      mRenderer(network, channel.id, wake),
      mPort(zuzarader_ports_register(ports(), "link:" + channel.peerName + "/" + channel.name,
                                     zuzarader::PortDirection::input, 2, kPortFrames)) {}

Subscription::~Subscription() {
    // The binding goes first, while the port it refers to is still registered.
    coreUnbindPortChannel(mCore, mPort);
    zuzarader_ports_unregister(ports(), mPort);
}

bool Subscription::bind(uint32_t lane) {
    coreUnbindPortChannel(mCore, mPort);
    // Set before the outcome is known, so `lane()` gives the requested lane even when binding
    // fails.
    mLane = lane;
    return coreBindPortChannel(mCore, mPort, lane);
}

Subscription::Pumped Subscription::pump(const LaneSlot& slot, const LinkAudioTimeline& timeline, uint32_t sampleRate,
                                        int64_t blockTime) {
    // Glitches are dated by the block at which the worker notices them, which is what `info`
    // measures their age against.
    if (const uint64_t total = glitches(); total > mGlitchesSeen) {
        mGlitchesSeen = total;
        mLastGlitchTime = blockTime;
    }
    const Pumped pumped = fillPort(slot, timeline, sampleRate);
    const bool needsBuffer = pumped == Pumped::startsWaiting;
    // The flag goes up after an empty render, so a buffer that came in between would wake nobody.
    // The first such pass therefore returns `startsWaiting` to ask for another look, and the
    // second `stillWaiting`. Any other result takes the flag down.
    const bool wasWaiting = mRenderer.setWaiting(needsBuffer);
    return needsBuffer && wasWaiting ? Pumped::stillWaiting : pumped;
}

Subscription::Pumped Subscription::fillPort(const LaneSlot& slot, const LinkAudioTimeline& timeline,
                                            uint32_t sampleRate) {
    // The cap also keeps the render within `scratch`.
    const uint32_t room = std::min(zuzarader_ports_writable(ports(), mPort), kPumpFrames);
    if (room == 0)
        return Pumped::portFull;
    const std::optional<LaneSlot::Stamp> stamp = slot.read(mPort);
    if (!stamp)
        return Pumped::needsBlock;

    // The engine will take the frames already in the port first.
    const uint32_t framesAhead = zuzarader_ports_write_position(ports(), mPort) - stamp->readPosition;
    // 480 frames ahead at 48000 Hz add 10000 microseconds. The unsigned difference survives a wrap
    // of the positions: 5 - 4294967290 gives 11.
    const int64_t hostTime = stamp->hostTime + std::llround(framesAhead * 1e6 / sampleRate);
    std::array<float, 2 * kPumpFrames> scratch;
    const auto [frames, tooEarly] =
        mRenderer.render(std::span(scratch).first(2 * room), timeline, sampleRate, hostTime, kQuantum);
    if (frames == 0)
        return tooEarly ? Pumped::needsBlock : Pumped::startsWaiting;

    zuzarader_ports_write_interleaved(ports(), mPort, std::span(scratch).first(2 * frames));
    // Taken once, so that underruns from before the first audio are not held against the channel.
    if (!mUnderrunsAtFirstWrite)
        mUnderrunsAtFirstWrite = zuzarader_ports_underruns(ports(), mPort);
    return Pumped::wrote;
}

// With 300 underruns at the first write, 420 now and 50 skipped frames, this gives 170.
uint64_t Subscription::glitches() const {
    if (!mUnderrunsAtFirstWrite)
        return 0;
    return zuzarader_ports_underruns(ports(), mPort) - *mUnderrunsAtFirstWrite + mRenderer.statistics().skippedFrames;
}

// Adds the port's share to the renderer's queue: 960 frames at 48000 Hz are 0.02 s. Without a
// rate, the queue alone counts.
float Subscription::latency(uint32_t sampleRate) const {
    const auto inPort = static_cast<float>(zuzarader_ports_readable(ports(), mPort));
    return (sampleRate != 0 ? inPort / static_cast<float>(sampleRate) : 0) + mRenderer.statistics().queuedSeconds;
}

InputInfo Subscription::info(uint32_t sampleRate, int64_t blockTime) const {
    const auto& counters = mRenderer.counters();
    const float waiting = latency(sampleRate);
    // Glitches that the worker has not seen yet came after its last pass, as when the peer stopped sending.
    const bool glitchedLately =
        glitches() > mGlitchesSeen || (mGlitchesSeen > 0 && blockTime - mLastGlitchTime < kTroubleLastsMicros);
    // No buffer yet outranks trouble, since an empty queue would otherwise read as too little
    // latency. The test of `mGlitchesSeen` above keeps the initial `mLastGlitchTime` of 0 from
    // passing for a real glitch.
    const InputState state = counters.sampleRate == 0                        ? InputState::waiting
                             : waiting < kLeastSafeLatency || glitchedLately ? InputState::inTrouble
                                                                             : InputState::running;
    return {.peer = mChannel.peerName,
            .channel = mChannel.name,
            .lane = mLane,
            .sourceRate = counters.sampleRate,
            .sourceChannels = counters.channels,
            .latency = waiting,
            .state = state,
            .queueFullDrops = counters.queueFullDrops,
            .lostBuffers = counters.lost,
            .receivedBuffers = counters.received,
            .duplicateBuffers = counters.duplicates,
            .latencySetting = mRenderer.latency(),
            .glitches = glitches(),
            .resets = mRenderer.statistics().resets,
            .largeCorrections = mRenderer.statistics().largeCorrections,
            .driftPpm = mRenderer.driftPpm()};
}

zuzarader::PortRegistry* Subscription::ports() const { return zuzarader_core_ports(mCore); }

} // namespace zelkor
