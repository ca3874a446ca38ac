/*
 * Copies the audio that the engine publishes in a scope slot into a sound file. `start` checks the
 * engine, the slot and the format, opens the file and builds a Take, which pulls frames through a
 * ScopeReader and hands them to an AudioFileWriter step by step. With a thread of its own the Take
 * drains itself; otherwise `runPending` has to come often enough, since the ring overwrites what
 * is not read in time. `stop` and the destructor drain once more and close the file. `mMutex`
 * guards which take exists, `mDrainMutex` the reading and writing inside it.
 */
#include "host/commands/recorder.h"

#include "core/core.h"
#include "core/core_log.h"
#include "core/core_scope.h"
#include "host/commands/scope_reader.h"
#include "host/console.h"
#include "host/files/audio_file_writer.h"
#include "platform/thread.h"
#include "zuzarader/base/saturate.h"
#include "zuzarader/base/text.h"
#include "zuzarader/handle/core.h"

#include <cinttypes>
#include <thread>
#include <utility>

namespace zelkor {
namespace {

constexpr std::chrono::milliseconds kIdleSleep{2};
constexpr uint32_t kFallbackRate = 48000;

// Null when the scope region cannot be had or has no channels. The slot used is the one at the
// very start of the region.
const ScopeSlot* outputSlot(const ClientBoundary* boundary) {
    BoundarySpan region;
    if (boundaryRegion(boundary, BoundaryRegion::scope, region) != BoundaryStatus::Ok ||
        boundaryScopeShape(boundary).channels == 0)
        return nullptr;
    return reinterpret_cast<const ScopeSlot*>(region.bytes.data());
}

// Fixes the file's width and rate for the whole take. The slot's own values win; where it is not
// valid yet or holds a zero, the width falls back to the widest slot, and the rate to the
// engine's, then to 48000 Hz. A depth other than 16, 24 or 32 gives `unknown`, which `start` puts
// to the support check before it opens anything.
AudioWriterSpec recordingSpec(const ClientBoundary* boundary, const ScopeSlot& slot, std::string_view format,
                              int32_t bitDepth) {
    using enum AudioSampleFormat;
    AudioWriterSpec spec{containerNamed(format),
                         bitDepth == 16   ? int16
                         : bitDepth == 24 ? int24
                         : bitDepth == 32 ? float32
                                          : unknown,
                         0, 0};
    if (slot.valid) {
        spec.channels = std::min(slot.channels.load(), ScopeSlot::kMaxChannels);
        spec.sampleRate = slot.sampleRate;
    }
    if (spec.channels == 0)
        spec.channels = ScopeSlot::kMaxChannels;
    // Adding 0.5 rounds the rate to a whole number: 44099.7 gives 44100.
    if (spec.sampleRate == 0)
        spec.sampleRate = saturate<uint32_t>(boundaryInfo(boundary).sampleRate + 0.5);
    if (spec.sampleRate == 0)
        spec.sampleRate = kFallbackRate;
    return spec;
}

} // namespace

/// One recording, from its first frame to its finished file.
class Recorder::Take {
public:
    Take(ZuzaraderCore* core, const ScopeSlot& slot, std::string path, const AudioWriterSpec& spec,
         std::unique_ptr<AudioFileWriter> writer, bool ownThread)
        : mCore(core),
          mSlot(slot),
          mPath(std::move(path)),
          mSampleRate(spec.sampleRate),
          mPaceHold(core),
          mReader(slot, spec.channels),
          mWriter(std::move(writer)) {
        // Started in the body, when all members have been built, because `writerLoop` uses the
        // reader, the writer and the mutex at once.
        if (ownThread)
            mThread = std::jthread([this](std::stop_token stop) { writerLoop(stop); });
    }

    const std::string& path() const { return mPath; }

    /// At most one ring's worth, so that a disk slower than the music cannot hold the caller for ever.
    void drainAll() {
        // The + 1 makes up for the remainder of the division: a ring of 10000 frames would allow 3
        // reads, up to 12288 frames.
        constexpr uint32_t kSteps = ScopeSlot::kFrames / ScopeReader::kMaxFramesPerRead + 1;
        for (uint32_t step = 0; step < kSteps && drainStep(); ++step) {
        }
    }

    // Assigning an empty jthread asks the old one to stop and joins it; the drain after it picks
    // up what that thread left. The writer is then moved away, and `drainStep` dereferences it, so
    // no drain may follow.
    AudioWriterStatus finish() {
        mThread = {};
        drainAll();
        return AudioFileWriter_Finish(std::move(mWriter));
    }

private:
    void writerLoop(std::stop_token stop) {
        platform::setThreadName("cw-recorder");
        // Sleeps only after an empty step, so a backlog is worked off without pauses.
        while (!stop.stop_requested())
            if (!drainStep())
                std::this_thread::sleep_for(kIdleSleep);
    }

    /// False when there was nothing to write.
    bool drainStep() {
        const std::lock_guard lock(mDrainMutex);
        std::span<const float> samples;
        // The core is left before the write, so a slow disk does not keep it entered. The samples
        // outlive the guard because they lie in the reader's own buffer, and `mDrainMutex` holds
        // off the next read until they are written. If the core cannot be entered, the span stays
        // empty and the step returns false.
        if (const CoreEnterGuard entered(mCore); entered) {
            samples = mReader.read();
            if (!samples.empty())
                warnOfFlaws();
        }
        if (const AudioWriterStatus status = AudioFileWriter_Write(*mWriter, samples); status != AudioWriterStatus::ok)
            warnOfEnd(status);
        return !samples.empty();
    }

    // `exchange` runs only once the condition before it holds, so a flag is not spent early and
    // each warning comes once a take. The number of missing frames is the count at that moment.
    void warnOfFlaws() {
        if (mReader.skippedFrames() > 0 && !std::exchange(mWarnedOfGap, true))
            corePrintf(mCore, "[recording] WARNING: the disk fell behind; %" PRIu64 " frames are missing from %s",
                       mReader.skippedFrames(), mPath.c_str());
        const uint32_t rate = mSlot.sampleRate;
        if (rate != 0 && rate != mSampleRate && !std::exchange(mWarnedOfRate, true))
            corePrintf(mCore, "[recording] WARNING: the engine now runs at %u Hz, but %s stays marked %u Hz", rate,
                       mPath.c_str(), mSampleRate);
    }

    /// The reply to a stop says so too, but by then the music is over, and a quit has no such reply.
    void warnOfEnd(AudioWriterStatus status) {
        if (!std::exchange(mWarnedOfEnd, true))
            corePrintf(mCore, "[recording] WARNING: %s takes no more audio: %s", mPath.c_str(),
                       status == AudioWriterStatus::tooLarge ? "a WAV file holds 4 GiB" : "a write failed");
    }

    ZuzaraderCore* mCore;
    const ScopeSlot& mSlot;
    std::string mPath;
    uint32_t mSampleRate;
    /// Taken before the reader finds its first frame, so that the blocks that fell due during a doze are not in it.
    PaceHold mPaceHold;
    ScopeReader mReader;
    std::unique_ptr<AudioFileWriter> mWriter;
    bool mWarnedOfGap = false;
    bool mWarnedOfRate = false;
    bool mWarnedOfEnd = false;
    std::mutex mDrainMutex; ///< The writer thread and `catchUp` may drain at once.
    // Declared last and so destroyed first: the thread is joined while the members it uses still
    // exist.
    std::jthread mThread;
};

Recorder::Recorder(const ClientBoundary* boundary, bool ownThread) : mBoundary(boundary), mOwnThread(ownThread) {}

Recorder::~Recorder() {
    if (!mTake)
        return;
    // Nothing carries the engine's log lines any more at this point, and a quit has no reply to tell of it.
    if (const AudioWriterStatus status = mTake->finish(); status != AudioWriterStatus::ok)
        logLine(formatText("[recording] ERROR: '%s' could not be finished: %d", mTake->path().c_str(),
                           static_cast<int>(status)));
}

// The file is opened after all other checks, and `mTake` is set only with an open writer, so a
// refusal leaves no half-started take behind.
bool Recorder::start(const std::string& path, std::string_view format, int32_t bitDepth, std::string& error) {
    const auto refuse = [&](std::string reason) {
        error = std::move(reason);
        return false;
    };

    const std::lock_guard lock(mMutex);
    if (mTake)
        return refuse("already recording");
    ZuzaraderCore* core = boundaryCore(mBoundary);
    const CoreEnterGuard entered(core);
    if (!entered)
        return refuse("the engine is closing");
    const ScopeSlot* slot = outputSlot(mBoundary);
    if (!slot)
        return refuse("the engine publishes no audio taps");

    const AudioWriterSpec spec = recordingSpec(mBoundary, *slot, format, bitDepth);
    if (!AudioFileWriter_Supports(spec.container, spec.sampleFormat))
        return refuse("unsupported format/bitDepth: " + std::string(format) + "/" + std::to_string(bitDepth));
    AudioWriterStatus status;
    std::unique_ptr<AudioFileWriter> writer = AudioFileWriter_Create(path, spec, status);
    if (!writer)
        return refuse(formatText("could not open '%s' for writing: %d", path.c_str(), static_cast<int>(status)));

    mTake = std::make_unique<Take>(core, *slot, path, spec, std::move(writer), mOwnThread);
    return true;
}

// Moving the take out first leaves `mTake` null whatever `finish` returns, so a new `start` is
// possible after a failure. The writer thread can be joined under `mMutex` because its loop never
// takes that mutex.
bool Recorder::stop(std::string& path, std::string& error) {
    const std::lock_guard lock(mMutex);
    const std::unique_ptr<Take> take = std::move(mTake);
    if (!take) {
        error = "not recording";
        return false;
    }
    path = take->path();
    const AudioWriterStatus status = take->finish();
    if (status != AudioWriterStatus::ok)
        error = formatText("'%s' could not be finished: %d", path.c_str(), static_cast<int>(status));
    return status == AudioWriterStatus::ok;
}

// Beside a writer thread the steps of both take turns on one reader, so no frame is written twice.
void Recorder::catchUp() {
    const std::lock_guard lock(mMutex);
    if (mTake)
        mTake->drainAll();
}

void Recorder::runPending() {
    const std::lock_guard lock(mMutex);
    if (mTake && !mOwnThread)
        mTake->drainAll();
}

} // namespace zelkor
