// Cuts a device's callbacks, of any length, into the engine's blocks.
//
// `process` runs on the device's thread and neither allocates nor waits: when a control call holds the core, it plays
// silence. The fade controls, `resetTiming` and `watchCallbackThread` may be called from another thread while
// callbacks run; everything else only while none does.
#pragma once

#include "core/core.h"
#include "core/device_processor.h"
#include "platform/thread_cpu_watch.h"
#include "zuzarader/wait/wait_cell.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace zelkor {

/// The block that a core started with this many frames runs: 0 gives 128, and others are held to 32 to 1024.
constexpr uint32_t runnableBlockFrames(uint32_t requested) {
    return requested == 0 ? 128 : std::clamp(requested, 32u, 1024u);
}

/// The word that a core run by the audio callback hands its engine.
inline constexpr uint32_t kProcessorHostMode = 2;

class ZuzaraderProcessor final : public smoothie::Processor {
public:
    ZuzaraderProcessor();
    ~ZuzaraderProcessor() override;

    /// Once, before anything else: calls `coreInit`, with the block size brought
    /// within 32 to 1024 (0: 128).
    void startCore(ZuzaraderCore* core, CoreConfig config);

    void aboutToStart(const smoothie::DeviceStartInfo& info) override;
    void process(std::span<const float* const> inputs, std::span<float* const> outputs, uint32_t frames,
                 const smoothie::ProcessContext& context) override;
    void stopped() override;

    /// Fades to silence over 20 ms. From then on no block runs, until `resetTiming`.
    void requestFadeOut();
    bool fadeOutDone() const { return mPlayback == Playback::silent; }
    void setFadeOutDone() { mPlayback = Playback::silent; }

    /// Anchors the audio clock afresh; the output then warms up and fades in.
    void resetTiming();

    /// Once callbacks have run: hands their thread a watch on its processor time, so that the load gauge reads it
    /// without calls into the system (until then, and where the system allows no watch, it makes two a callback).
    /// Maps memory, so not for the callback's thread.
    void watchCallbackThread();

    /// Counts the callbacks, and the blocks of the sources that need no device.
    zuzarader::WaitCell& callbackWord() { return mCallbackWord; }
    /// Counts one, and wakes the word's waiters and, if it has work, the control drain.
    void finishCallback();

    // The device as it was started last.
    uint32_t startRate() const { return mStartRate.load(); }
    uint32_t startBuffer() const { return mStartBuffer.load(); }

private:
    class Stream;
    enum class Playback { playing, fadingOut, silent };

    ZuzaraderCore* mCore = nullptr;
    std::unique_ptr<Stream> mStream;
    std::atomic<Playback> mPlayback = Playback::playing;
    std::atomic<bool> mResetWanted = false;
    zuzarader::WaitCell mCallbackWord;
    std::atomic<uint32_t> mStartRate = 0;
    std::atomic<uint32_t> mStartBuffer = 0;

    platform::ThreadIdCache mThreadIds;                  ///< The callback's.
    std::atomic<platform::ThreadId> mCallbackThread = 0; ///< Of the last callback.
    std::atomic<const platform::ThreadCpuWatch*> mCpuWatch = nullptr;
    std::mutex mWatchMutex; ///< Over the two below, which only the threads that are not the callback's touch.
    std::unique_ptr<platform::ThreadCpuWatch> mOwnedWatch;
    /// Replaced while callbacks ran, so perhaps still read by one; closed once the device has stopped.
    std::vector<std::unique_ptr<platform::ThreadCpuWatch>> mRetiredWatches;
};

} // namespace zelkor
