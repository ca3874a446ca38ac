/*
 * Runs the engine in blocks of a fixed size from a device whose callbacks may bring another number
 * of frames. `aboutToStart` sizes the queues and `process` then handles a callback under the
 * core's lock: it queues the input, hands out what is left of the last block, and renders more
 * blocks until the device has its frames. What the last block has left over waits for the next
 * callback. Other threads steer playback through atomics, which the callback reads before it takes
 * the lock. A fade-out ends in silence, and `resetTiming` starts playback again from frame 0 with
 * a fade-in.
 */
#include "core/processor.h"

#include "core/callback/device_watch.h"
#include "core/callback/fade.h"
#include "core/callback/frame_queue.h"
#include "core/callback/load_meter.h"
#include "core/core_log.h"
#include "core/core_state.h"
#include "platform/thread.h"
#include "zuzarader/base/text.h"

#include <cinttypes>
#include <numeric>

namespace zelkor {
namespace {

/// Some drivers call erratically just after their start.
constexpr uint32_t kWarmUpCallbacks = 4;

/// For a callback thread without a watch.
const platform::ThreadCpuClock kAskTheKernel;

template <class Channel>
std::span<Channel> atMost(std::span<Channel> channels, size_t count) {
    return channels.first(std::min(channels.size(), count));
}

void announceAudioStart(ZuzaraderCore* core) {
    coreAudioStarted(core, platform::wallSeconds(), platform::steadySeconds());
}

void promoteAudioCallbackThread(ZuzaraderCore* core) {
    // Keeps this text when the promotion succeeds; the two failures overwrite it. `process` calls
    // this from the first callback, so that it runs on the device's own thread.
    char raised[80] = "raised to time-critical";
    const int error = platform::promoteThread(platform::ThreadUrgency::audio);
    switch (platform::realtimeStatusOf(error)) {
    case platform::RealtimeStatus::raised: break;
    case platform::RealtimeStatus::notPermitted:
        formatInto(raised, "not raised to realtime: not permitted (error %d)", error);
        break;
    case platform::RealtimeStatus::refused: formatInto(raised, "not raised to realtime (error %d)", error); break;
    }
    if (const auto scheduling = platform::currentThreadPriority())
        corePrintf(core, "[device-setup] audio thread %s: %s, priority %d", raised, scheduling->policy,
                   scheduling->priority);
    else
        corePrintf(core, "[device-setup] audio thread %s: its scheduling unknown", raised);
}

void logDevice(ZuzaraderCore* core, const smoothie::DeviceStartInfo& info) {
    corePrintf(core, "[smoothie] output channels (%zu total):", info.outputChannels.size());
    for (int index = 0; const auto& channel : info.outputChannels)
        corePrintf(core, "[smoothie]   [%d] %s%s", index++, channel.name.c_str(), channel.active ? " (active)" : "");
    corePrintf(core,
               "[smoothie] aboutToStart: device='%s' type='%s' sr=%d bs=%d activeOut=%d activeIn=%d outLat=%d inLat=%d",
               info.deviceName.c_str(), info.typeName.c_str(), saturate<int>(info.sampleRate), info.bufferSize,
               info.activeOutputs, info.activeInputs, info.outputLatency, info.inputLatency);
}

} // namespace

/// All that belongs to the device's thread while it runs.
class ZuzaraderProcessor::Stream {
public:
    Stream(ZuzaraderCore* core, const CoreConfig& config);

    void prepare(const smoothie::DeviceStartInfo& info);
    /// Starts again at frame 0 with a fade-in, and with the channels of the guest that runs now.
    void resume();
    void stop();

    /// True when a fade-out has reached silence.
    bool process(std::span<const float* const> inputs, std::span<float* const> outputs, uint32_t frames,
                 const smoothie::ProcessContext& context, Playback playback, const platform::ThreadCpuClock& cpuClock);

private:
    void rewind();
    void render(const LockedState& state, std::span<float* const> outputs, uint32_t frames, BlockTiming timing,
                CallbackCost& cost);
    void feedInputLanes(BlockBuffers& buffers);

    ZuzaraderCore* const mCore;
    const uint32_t mBlock;
    uint32_t mSampleRate;
    // The device's channels, and the lanes of the engine that they may reach.
    uint32_t mInputs;
    // The engine counts below can differ from the device's. With 8 engine outputs and 2 on the
    // device, two lanes are heard; the other way round, the device's spare channels are silenced.
    uint32_t mOutputs;
    uint32_t mEngineInputs;
    uint32_t mEngineOutputs;

    FrameQueue mInput; ///< What the device has given and no block has taken.
    FrameQueue mCarry; ///< What a block has made and the device has not taken.
    // Silent input frames queued at each restart, worked out by `prepare`.
    uint32_t mPreRoll = 0;
    uint64_t mSampleTime = 0;
    uint64_t mCallbacks = 0; ///< Wide enough that no device runs long enough to warm up again.
    bool mIsFirstCallback = true;
    // Keeps the silence before the first rendered block from being noted as a gap. A restart does
    // not clear it.
    bool mHasRendered = false;

    Fade mFade;
    DeviceWatch mWatch{mCore};
    LoadMeter mLoad{mCore};
};

ZuzaraderProcessor::Stream::Stream(ZuzaraderCore* core, const CoreConfig& config)
    : mCore(core),
      mBlock(config.blockFrames),
      mSampleRate(saturate<uint32_t>(config.sampleRate)),
      mInputs(config.inputs),
      mOutputs(config.outputs),
      mEngineInputs(config.inputs),
      mEngineOutputs(config.outputs) {
    // One channel at the least, so the queue has a shape even for a device without inputs.
    mInput.reshape(std::max(mInputs, 1u), 2 * mBlock);
    mCarry.reshape(mOutputs, mBlock);
}

void ZuzaraderProcessor::Stream::prepare(const smoothie::DeviceStartInfo& info) {
    mSampleRate = saturate<uint32_t>(info.sampleRate);
    if (const StateRef state(mCore); CoreLinkAudio* linkAudio = state ? state->linkAudio.load() : nullptr)
        linkAudio->configureLanes(mCore, mSampleRate, std::max(mInputs, coreEngineInputCount(mCore)));
    // A device that reports no active channels leaves the count as it was, here and for the
    // outputs.
    if (info.activeInputs > 0)
        mInputs = static_cast<uint32_t>(info.activeInputs);
    if (info.activeOutputs > 0)
        mOutputs = static_cast<uint32_t>(info.activeOutputs);

    const auto buffer = static_cast<uint32_t>(std::max(info.bufferSize, 0));
    // Holds the pre-roll, which is less than a block, and one whole callback on top. The capacity
    // does not shrink when a later device has a smaller buffer.
    const uint32_t capacity = std::max(mInput.capacity(), mBlock + buffer);
    const uint32_t channels = std::max(mInputs, 1u);
    if (const size_t samples = size_t{channels} * capacity; samples > mInput.allocatedSamples())
        corePrintf(mCore,
                   "[smoothie] resizing input accum: %zu -> %zu floats (perChanCap=%u chans=%u hwBuf=%d activeIn=%d "
                   "mNumIn=%u)",
                   mInput.allocatedSamples(), samples, capacity, channels, info.bufferSize, info.activeInputs, mInputs);
    mInput.reshape(channels, capacity);
    mCarry.reshape(mOutputs, mBlock);

    // The least delay with which every block finds a whole block of input.
    mPreRoll = mBlock - std::gcd(buffer, mBlock);
    // A new start may call on another thread, which has to be promoted in its turn.
    mIsFirstCallback = true;
    mFade.prepare(mSampleRate);
    mWatch.deviceStarted();
    rewind();
}

void ZuzaraderProcessor::Stream::rewind() {
    mSampleTime = 0;
    // Starts the warm-up again, so a resume also gives four silent callbacks before it renders.
    mCallbacks = 0;
    mCarry.restart();
    mInput.restart(mPreRoll);
    announceAudioStart(mCore);
}

void ZuzaraderProcessor::Stream::resume() {
    // A count of 0 means there are no outputs to adopt, and the earlier lane counts stay.
    if (const uint32_t outputs = coreEngineOutputCount(mCore)) {
        mEngineOutputs = outputs;
        mEngineInputs = coreEngineInputCount(mCore);
    }
    mFade.beginFadeIn();
    rewind();
}

void ZuzaraderProcessor::Stream::stop() {
    corePrintf(mCore, "[smoothie] audioDeviceStopped (callbackCount=%" PRIu64 ")", mCallbacks);
    mSampleTime = 0;
    mCarry.restart();
}

bool ZuzaraderProcessor::Stream::process(std::span<const float* const> inputs, std::span<float* const> outputs,
                                         uint32_t frames, const smoothie::ProcessContext& context, Playback playback,
                                         const platform::ThreadCpuClock& cpuClock) {
    // Held for the whole callback: its blocks are then all or none, and its log lines need no lock.
    const LockedState state(mCore, CoreScope::Kind::audioBlock);
    if (std::exchange(mIsFirstCallback, false)) {
        corePrintf(mCore, "[smoothie] first audio callback: numSamples=%u out=%zu in=%zu", frames, outputs.size(),
                   inputs.size());
        promoteAudioCallbackThread(mCore);
    }

    CallbackCost cost;
    const platform::CpuMark cpuAtStart = cpuClock.mark();
    cost.start = platform::steadySeconds();
    mWatch.noteCallback(context, frames, mSampleRate, cost.start);
    // A silent callback does not reach the increment, so it uses up no warm-up. Neither case
    // queues input or moves the sample clock, which keeps the queues as the restart left them.
    if (playback == Playback::silent || mCallbacks++ < kWarmUpCallbacks) {
        silenceFrames(outputs, 0, frames);
        // The output is silent already, so a fade-out asked for during the warm-up is finished at
        // once.
        return playback == Playback::fadingOut;
    }

    const std::span<float* const> fed = atMost(outputs, std::min(mEngineOutputs, mOutputs));
    silenceFrames(outputs.subspan(fed.size()), 0, frames);
    // Queued before rendering, so that the blocks of this callback can use its input.
    if (mInputs != 0)
        mInput.push(inputs, 0, frames);
    render(state, fed, frames,
           {.wallTime = platform::wallSeconds(), .steadyTime = cost.start, .hostTime = context.hostTimeNs / 1000},
           cost);
    // Applied to what the device is about to play, after the carried frames have been joined on.
    // The frames still in `mCarry` stay unfaded and get their gain when they are played.
    const bool fadedOut = mFade.apply(fed, frames, playback == Playback::fadingOut);

    cost.elapsed = platform::steadySeconds() - cost.start;
    // The time that the callback's frames last: 480 frames at 48000 Hz allow 0.01 s. An unknown
    // rate gives 0 and avoids a division by zero.
    cost.budget = mSampleRate == 0 ? 0 : static_cast<double>(frames) / mSampleRate;
    cost.onCpu = cpuClock.secondsSince(cpuAtStart, cost.elapsed);
    mLoad.measure(cost, mWatch.missedCycles());
    mLoad.publish();
    mWatch.publish();
    return fadedOut;
}

void ZuzaraderProcessor::Stream::render(const LockedState& state, std::span<float* const> outputs, uint32_t frames,
                                        BlockTiming timing, CallbackCost& cost) {
    // Frames left from the last block go first. With blocks of 512 and callbacks of 128, one
    // callback in four renders and the other three return here.
    uint32_t filled = mCarry.pop(outputs, frames);
    if (filled == frames)
        return;
    // Without a core to use, or with a guest whose buffers have another block size, the rest of
    // the callback is silence. The queues and the clock still advance as if it had been rendered.
    if (!state || state->guest.buffers().frames() != mBlock) {
        // A bring-up that failed before it had lanes still answers its clients.
        if (state && !state->guest)
            coreTick(*state, timing);
        silenceFrames(outputs, filled, frames);
        // The frames that were not rendered still had their input, so that later blocks hear the device as promptly
        // as before.
        mInput.pop({}, frames - filled);
        // The device played these frames all the same, and the clock follows the device.
        mSampleTime += frames - filled;
        if (mHasRendered)
            mWatch.noteSilence(frames - filled, state.refusal());
        return;
    }

    BlockBuffers& buffers = state->guest.buffers();
    const std::span<const float* const> lanes = atMost(buffers.outputs(), outputs.size());
    silenceFrames(outputs.subspan(lanes.size()), filled, frames);
    // The counter keeps running, so the callback's share is the difference taken after the last
    // block.
    const uint32_t messagesAtStart = coreMessagesHandled(mCore);
    const double start = platform::steadySeconds();

    // The clock steps by whole blocks, so `sampleTime` is a block's first frame and may run ahead
    // of what the device has been given.
    for (; filled < frames; mSampleTime += mBlock) {
        feedInputLanes(buffers);
        timing.sampleTime = mSampleTime;
        coreTick(*state, timing);
        publishToLinkAudio(*state, timing.linkHostTime,
                           outputs.empty() ? mOutputs : static_cast<uint32_t>(lanes.size()));
        // Moves to the next block's time in microseconds: 128 frames at 48000 Hz add 2666. The
        // product is made in 64 bits, as a block of 8192 would overflow 32. The dropped fraction
        // does not build up, since a callback begins from the device's own time, and a host time
        // of 0 stays 0.
        if (timing.hostTime != 0 && mSampleRate != 0)
            timing.hostTime += mBlock * uint64_t{1'000'000} / mSampleRate;

        // For 192 frames with nothing carried and blocks of 128, the first pass takes 128 and the
        // second 64.
        const uint32_t taken = std::min(mBlock, frames - filled);
        for (size_t channel = 0; channel < lanes.size(); ++channel) {
            // The device may pass a null channel, which is skipped.
            if (outputs[channel])
                std::copy_n(lanes[channel], taken, outputs[channel] + filled);
        }
        // Just the last block of a callback can be cut short, and `mCarry` was drained before the
        // loop, so the one block it has room for is enough.
        if (taken < mBlock)
            mCarry.push(lanes, taken, mBlock);
        filled += taken;
    }

    mHasRendered = true;
    cost.rendering = platform::steadySeconds() - start;
    cost.messages = coreMessagesHandled(mCore) - messagesAtStart;
}

void ZuzaraderProcessor::Stream::feedInputLanes(BlockBuffers& buffers) {
    if (mInputs == 0)
        return;
    const std::span<float* const> lanes = buffers.inputsToWrite(0, std::min(mEngineInputs, mInputs));
    // `pop` returns how many frames it had. The rest of the block is silenced, or the lanes would
    // play old samples again when a device brings fewer frames than it announced.
    silenceFrames(lanes, mInput.pop(lanes, mBlock), mBlock);
}

ZuzaraderProcessor::ZuzaraderProcessor() = default;
ZuzaraderProcessor::~ZuzaraderProcessor() = default;

void ZuzaraderProcessor::startCore(ZuzaraderCore* core, CoreConfig config) {
    // Must come before the stream is made, because the stream sizes its queues from this figure
    // and `render` later compares it with the guest's buffers.
    config.blockFrames = runnableBlockFrames(config.blockFrames);
    mCore = core;
    mStream = std::make_unique<Stream>(core, config);
    coreSetHostMode(core, kProcessorHostMode);
    coreInit(core, config);
}

void ZuzaraderProcessor::aboutToStart(const smoothie::DeviceStartInfo& info) {
    mStartRate = saturate<uint32_t>(info.sampleRate);
    mStartBuffer = static_cast<uint32_t>(std::max(info.bufferSize, 0));
    if (mStream)
        mStream->prepare(info);
    logDevice(mCore, info);
}

// Without a stream it gives silence and returns early, without the notification at the end.
void ZuzaraderProcessor::process(std::span<const float* const> inputs, std::span<float* const> outputs, uint32_t frames,
                                 const smoothie::ProcessContext& context) {
    if (!mStream)
        return silenceFrames(outputs, 0, frames);

    // `resetTiming` writes these two in the other order, so no block is played before the reset has been seen.
    Playback playback = mPlayback;
    // The plain read spares the usual callback an atomic exchange; the exchange then makes sure
    // that one request causes one resume.
    if (mResetWanted && mResetWanted.exchange(false))
        mStream->resume();
    const platform::ThreadId thread = mThreadIds.current();
    mCallbackThread.store(thread, std::memory_order_relaxed); // `finishCallback` publishes it with the callback word.
    const platform::ThreadCpuWatch* watch = mCpuWatch.load(std::memory_order_acquire);
    // A watch counts for one thread. If the device has moved to another, the kernel's clock serves
    // until `watchCallbackThread` has caught up.
    const platform::ThreadCpuClock& cpuClock = watch && watch->thread() == thread ? *watch : kAskTheKernel;
    if (mStream->process(inputs, outputs, frames, context, playback, cpuClock))
        mPlayback.compare_exchange_strong(playback, Playback::silent);
    finishCallback();
}

void ZuzaraderProcessor::stopped() {
    if (mStream)
        mStream->stop();
    // The next start may call on another thread.
    const std::scoped_lock lock(mWatchMutex);
    // Cleared before the watches are freed, so the pointer does not outlast its object. The
    // callbacks must have ended by now, as one could still be using a retired watch.
    mCpuWatch = nullptr;
    mOwnedWatch.reset();
    mRetiredWatches.clear();
}

void ZuzaraderProcessor::watchCallbackThread() {
    const platform::ThreadId thread = mCallbackThread.load(std::memory_order_relaxed);
    const std::scoped_lock lock(mWatchMutex);
    // Nothing to do before the first callback has left its thread id, or while the current watch
    // is for that thread.
    if (thread == 0 || (mOwnedWatch && mOwnedWatch->thread() == thread))
        return;
    std::unique_ptr<platform::ThreadCpuWatch> watch = platform::ThreadCpuWatch::forThread(thread);
    mCpuWatch = watch.get();
    // A running callback may have loaded the old pointer just before the new one was stored, so
    // the old watch is kept until `stopped`.
    if (mOwnedWatch)
        mRetiredWatches.push_back(std::move(mOwnedWatch));
    mOwnedWatch = std::move(watch);
}

void ZuzaraderProcessor::requestFadeOut() {
    Playback playing = Playback::playing;
    // Moves from playing alone, so a second request neither restarts a fade nor wakes a stream
    // that is already silent.
    mPlayback.compare_exchange_strong(playing, Playback::fadingOut);
}

void ZuzaraderProcessor::resetTiming() {
    announceAudioStart(mCore);
    // A callback that falls between these two stores resumes the stream but still sees the old
    // state. If that was silent, it plays silence without using up the warm-up, and the next
    // callback starts the sound.
    mResetWanted = true;
    mPlayback = Playback::playing;
}

void ZuzaraderProcessor::finishCallback() {
    // Reached after the stream has let go of the core's lock, so a thread woken here does not have
    // to wait for this callback to release it.
    wait_notify(mCallbackWord);
    coreWakeControlIfNeeded(mCore);
}

} // namespace zelkor
