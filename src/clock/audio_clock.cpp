/*
 * Computes a block's time as `mBase`, plus its position in the stream in seconds, plus the offset.
 * `resetAudioClock` picks `mBase`, and `advance` then moves it: not at all while `settle` gathers
 * 64 errors, then according to their median, and afterwards by what `track` allows. When only
 * frames are counted, `advance` leaves `mBase` alone. Results go out through atomics, and the
 * position record has a sequence number that readers check before and after.
 */
#include "clock/audio_clock.h"

#include "core/shared_memory/clock_position.h"
#include "platform/time.h"
#include "zuzarader/base/saturate.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zelkor {
namespace {

constexpr double kGain = 0.01;
// Reached at an error of 0.2 ms: an error of 0.1 ms moves the clock by 1 microsecond, and one of 1
// ms by 2 instead of 10.
constexpr double kMaxMovePerBlock = 2e-6;
constexpr double kBackSlewRate = 0.125;
constexpr double kStepSeconds = 0.005;
constexpr double kSecondsBetweenSteps = 60;
constexpr int kReadAttempts = 8;

constexpr auto kRelease = std::memory_order_release;

} // namespace

double AudioClock::now() const {
    if (const double blockTime = mBlockTime; blockTime != 0)
        return blockTime;
    return mCountsFrames && mStartTime != 0 ? mStartTime + offset() : wallNow();
}

double AudioClock::wallNow() const { return platform::wallSeconds() + offset(); }

void AudioClock::countFrames(bool on, double startTime) {
    mCountsFrames = on;
    mStartTime = startTime;
    mStartTimeUsed = false;
}

void AudioClock::resetSettle() {
    mBase = mBlockTime = 0;
    mGeneration = mPublishedGeneration = mSettledOffsetUs = mSettleBlocks = mErrorUs = 0;
}

void AudioClock::resetAudioClock(double framePosition, double sampleRate, double wallTime, double floorTime) {
    const double streamSeconds = framePosition / sampleRate;
    if (!mCountsFrames || mStartTime == 0) {
        // Time must not go back over a reset, so the latest of the three is taken. The last
        // block's time carries the offset and is compared without it. With no offset, a wall time
        // of 100, a last block at 100.5, a lower floor and a stream at 1 s, `mBase` becomes 99.5.
        const double lastTime = mBlockTime != 0 ? mBlockTime - offset() : 0;
        mBase = std::max({wallTime, lastTime, floorTime}) - streamSeconds;
    } else if (mStartTimeUsed.exchange(true)) {
        // A restart goes on from the frames rendered, counted at the old rate: 96000 at 48000 Hz
        // on a base of 1000 give 1002 for a stream that begins again at 0.
        const double rendered = static_cast<double>(mFramesRendered) / (mSampleRate > 0 ? mSampleRate : sampleRate);
        mBase = rendered + mBase - streamSeconds;
    } else {
        mBase = mStartTime.load();
    }
    startBlock(streamSeconds);
    mTracking = {.lastFramePosition = framePosition};
    mErrorUs = 0;
    ++mGeneration;
}

double AudioClock::advance(double framePosition, double sampleRate, double wallTime) {
    mSampleRate = sampleRate;
    const double streamSeconds = framePosition / sampleRate;
    const bool settling = mPublishedGeneration != mGeneration;
    if (mCountsFrames) {
        if (settling && isRunning())
            publishSettle(0, 0);
        return startBlock(streamSeconds);
    }

    const double wall = refinedWallTime(framePosition, sampleRate, wallTime);
    const double error = wall - (mBase + streamSeconds);
    const double elapsedFrames = framePosition - std::exchange(mTracking.lastFramePosition, framePosition);
    const double move = mTracking.hasMeasured() ? track(error, wall, elapsedFrames / sampleRate) : settle(error);
    mBase.store(mBase + move, kRelease);

    mTracking.smoothedError += kGain * (-error - mTracking.smoothedError);
    mErrorUs.store(saturate<int32_t>(mTracking.smoothedError * 1e6), kRelease);
    if (settling) {
        ++mTracking.blocks;
        // A clock that was ahead has settled only when it has given everything back. With a median
        // of -10 ms and blocks of 10 ms, each block gives back 1.25 ms, so that takes about 8
        // blocks beyond the 64.
        if (mTracking.hasMeasured() && mTracking.backSlew <= 0)
            publishSettle(mTracking.median, mTracking.blocks);
    }
    return startBlock(streamSeconds);
}

double AudioClock::takeClockStep() { return std::exchange(mStep, 0); }

void AudioClock::publishPosition(double framePosition, double sampleRate, double blockTime, uint32_t frames) {
    setFramePosition(framePosition);
    ClockPositionRecord* record = mPosition;
    // Written this way round, the test turns away a NaN rate too.
    if (!record || !(sampleRate >= 1))
        return;
    const ScopedChange change(record->sequence);
    record->sampleRate.store(saturate<uint32_t>(sampleRate), kRelease);
    record->framePosition.store(mFramesRendered, kRelease);
    record->endTime.store(blockTime + frames / sampleRate, kRelease);
    record->frames.store(frames, kRelease);
}

void AudioClock::setFramePosition(double frames) { mFramesRendered.store(saturate<uint64_t>(frames), kRelease); }

double AudioClock::timeAtFrameOffset(uint32_t frames) const {
    const ClockPositionRecord* record = mPosition;
    for (int attempt = 0; record && attempt < kReadAttempts; ++attempt) {
        const uint32_t sequence = record->sequence;
        const double sampleRate = record->sampleRate;
        const double endTime = record->endTime;
        // An odd number means that a write is under way, and a changed one that the fields may
        // belong to two different blocks. Either is tried again, up to the limit, so a reader
        // never waits for the writer.
        if (sequence % 2 == 0 && sequence == record->sequence)
            return sequence != 0 && sampleRate > 0 && endTime > 0 ? endTime - frames / sampleRate : 0;
    }
    return 0;
}

double AudioClock::offset() const {
    const std::atomic<int32_t>* milliseconds = mOffsetWord;
    return milliseconds ? milliseconds->load(std::memory_order_relaxed) / 1000.0 : 0;
}

double AudioClock::startBlock(double streamSeconds) {
    const double time = mBase + streamSeconds + offset();
    mBlockTime.store(time, kRelease);
    return time;
}

/// The blocks of one device callback share a reading of the wall clock: the later ones count on from the first.
double AudioClock::refinedWallTime(double framePosition, double sampleRate, double wallTime) {
    std::optional<WallReading>& last = mTracking.lastWall;
    if (!last || last->time != wallTime)
        last = {wallTime, framePosition};
    return wallTime + (framePosition - last->framePosition) / sampleRate;
}

/// Returns how far to move the clock. It may jump forwards, but goes back only by running slow for a while.
double AudioClock::settle(double error) {
    auto& errors = mTracking.errors;
    errors[mTracking.errorCount++] = error;
    if (!mTracking.hasMeasured())
        return 0;
    const auto middle = errors.begin() + errors.size() / 2;
    std::ranges::nth_element(errors, middle);
    mTracking.median = *middle;
    mTracking.backSlew = std::max(-*middle, 0.0);
    return std::max(*middle, 0.0);
}

/// Returns how far to move the clock.
double AudioClock::track(double error, double wallTime, double elapsed) {
    // `mLastStepTime` starts at 0, so the first large error is reported at once. The clock itself
    // still moves by no more than the code below allows.
    if (std::abs(error) > kStepSeconds && wallTime - mLastStepTime >= kSecondsBetweenSteps) {
        mLastStepTime = wallTime;
        mStep = error;
    }
    if (mTracking.backSlew <= 0)
        return std::clamp(error * kGain, -kMaxMovePerBlock, kMaxMovePerBlock);
    const double givenBack = std::min(std::max(elapsed, 0.0) * kBackSlewRate, mTracking.backSlew);
    mTracking.backSlew -= givenBack;
    return -givenBack;
}

void AudioClock::publishSettle(double offsetSeconds, int32_t blocks) {
    mSettledOffsetUs = saturate<int32_t>(std::round(offsetSeconds * 1e6));
    mSettleBlocks = blocks;
    // Stored last, because `isSettled` compares the generations: a thread that sees them equal
    // then finds the offset and the block count already in place.
    mPublishedGeneration = mGeneration.load();
}

} // namespace zelkor
