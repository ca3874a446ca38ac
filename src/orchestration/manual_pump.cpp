/*
 * Renders blocks in a loop on the calling thread until the requested frames are covered. Each
 * round waits for the control drain, then for room in the egress rings, runs the host's hook and
 * retries the block while the core is held. Block times are worked out from an anchor and a
 * running count of frames, which moves on only when a block was rendered.
 */
#include "orchestration/manual_pump.h"

#include "core/core_log.h"
#include "core/shared_memory/arena.h"
#include "orchestration/engine_parts.h"
#include "zuzarader/base/saturate.h"

namespace zelkor {

namespace {

using namespace std::chrono_literals;

constexpr auto kDrainPatience = 30s;
constexpr auto kStallPatience = 5s;

/// Tries until `attempt` succeeds. False when shutdown begins first, or after `kStallPatience`.
template <class Attempt>
bool persist(const EngineStatus& status, std::chrono::microseconds pause, Attempt attempt) {
    // The deadline is set after the first failure, so an attempt that succeeds at once never reads
    // the clock.
    for (platform::Deadline deadline; !attempt(); std::this_thread::sleep_for(pause)) {
        if (!deadline)
            deadline = platform::deadlineAfter(kStallPatience);
        if (!status.initialised() || platform::MonotonicClock::now() > *deadline)
            return false;
    }
    return true;
}

} // namespace

uint32_t ManualPump::renderFrames(uint32_t frames) {
    if (refusedBySource())
        return 0;

    const auto& beforeBlock = mParts.config.beforeRenderBlock;
    // Once a wait for room has failed, no other is tried: a client that does not read costs one
    // wait, not one per block.
    bool repliesAreRead = true;
    uint64_t rendered = 0;
    while (rendered < frames && waitGatewayIdle() && mParts.status.initialised()) {
        repliesAreRead = repliesAreRead && awaitRoomForReplies();
        if (beforeBlock)
            beforeBlock();
        if (!persist(mParts.status, 1ms, [this] { return renderBlocks(); }))
            break;
        rendered += coreBlockFrames(mParts.core);
    }
    // Lets the drain deal with what the last block queued before the caller answers.
    waitGatewayIdle();
    if (repliesAreRead)
        awaitRoomForReplies(); // For the caller's.
    return saturate<uint32_t>(rendered);
}

bool ManualPump::waitGatewayIdle() const { return mParts.control.gateway().waitUntilIdle(kDrainPatience); }

bool ManualPump::refusedBySource() const {
    const AudioSourceKind kind = mParts.sources.kind();
    if (kind == AudioSourceKind::none)
        return false;
    corePrintf(mParts.core,
               "[engine] manual pump refused: the %s is rendering — stop it first, or boot with manualAudioPump",
               kind == AudioSourceKind::deviceCallback ? "device callback" : "headless driver");
    return true;
}

// Unpaced blocks can write replies far faster than a client reads them, and a full ring would lose them.
bool ManualPump::awaitRoomForReplies() const {
    ZuzaraderArena& arena = *coreArena(mParts.core);
    return persist(mParts.status, 100us, [&] {
        // Stops at a quarter full, which leaves the rest for what the next block writes.
        return arena.outRing().usedBytes() <= sizeof arena.outData / 4 &&
               arena.nrtRing().freeBytes() >= kNrtEgressMaxMessage;
    });
}

bool ManualPump::renderBlocks() {
    BlockTiming timing = nextTiming();
    const int32_t outputs = mParts.config.outputChannels;
    // The setting may be -1, for all that a device has; without a device that means two channels.
    if (renderEngineBlock(mParts.core, timing, outputs < 1 ? 2 : outputs) != BlockResult::rendered)
        return false;

    mSampleTime += coreBlockFrames(mParts.core);
    mParts.processor.finishCallback();
    return true;
}

BlockTiming ManualPump::nextTiming() {
    const double sampleRate = std::max(mParts.config.sampleRate, 1);
    if (!mAnchor) {
        mAnchor = {0, platform::wallSeconds(), sampleRate};
        coreAudioStarted(mParts.core, mAnchor->wallTime, 0);
    }

    // Adding up block durations would drift by a sample every few hundred blocks: NTP seconds leave few bits to spare.
    const double wallTime =
        mAnchor->wallTime + static_cast<double>(mSampleTime - mAnchor->sampleTime) / mAnchor->sampleRate;
    // The new anchor starts at this block's time, so the clock does not jump. After 96000 frames
    // at 48000 it stands 2 s past the old anchor, and at 44100 the next 44100 frames add 1 s.
    if (mAnchor->sampleRate != sampleRate)
        mAnchor = {mSampleTime, wallTime, sampleRate};
    return {.sampleTime = mSampleTime, .wallTime = wallTime};
}

} // namespace zelkor
