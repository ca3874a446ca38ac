// Gives every audio block its time, in NTP seconds.
//
// The time is a count of frames, so it is exact to the sample, and it is kept near the wall clock. After a reset the
// clock measures the difference over 64 blocks and corrects it once: it has then settled. From there on it leans
// towards the wall clock by microseconds, and reports a jump rather than following it. It never runs backwards.
//
// The thread that runs the blocks drives it. The const members are for any thread, and nothing waits.
#pragma once

#include "core/collaborators.h"

#include <array>
#include <optional>

namespace zelkor {

class AudioClock : public CoreClock {
public:
    /// The time of the current block; before the first, the fixed start time or else `wallNow`.
    double now() const;
    /// The wall clock, with the offset that all our times carry.
    double wallNow() const;

    void setOffsetSource(const std::atomic<int32_t>* milliseconds) final { mOffsetWord = milliseconds; }
    void setPositionRecord(ClockPositionRecord* record) final { mPosition = record; }
    void resetSettle() final;

    void resetAudioClock(double framePosition, double sampleRate, double wallTime, double floorTime) final;
    double advance(double framePosition, double sampleRate, double wallTime) final;
    double takeClockStep() final;
    void publishPosition(double framePosition, double sampleRate, double blockTime, uint32_t frames) final;
    void setFramePosition(double frames) final;

    /// The time `frames` before the end of the last published block; 0 when there is none.
    double timeAtFrameOffset(uint32_t frames) const final;
    uint64_t framePosition() const final { return mFramesRendered; }
    bool externalTimeMode() const final { return mCountsFrames; }
    bool isRunning() const final { return mBase != 0; }
    bool isSettled() const final { return isRunning() && mPublishedGeneration == mGeneration; }

    /// Counts resets. The published one is the last whose settling has finished.
    int32_t generation() const { return mGeneration; }
    int32_t publishedGeneration() const final { return mPublishedGeneration; }
    int32_t settledOffsetUs() const final { return mSettledOffsetUs; }
    int32_t settleBlocks() const final { return mSettleBlocks; }
    /// Audio time minus wall time, smoothed.
    int32_t errorUs() const { return mErrorUs; }

protected:
    ~AudioClock() = default;

    /// While on, the clock ignores the wall after its start, which is `startTime` unless that is 0.
    void countFrames(bool on, double startTime);

private:
    struct WallReading {
        double time;
        double framePosition;
    };

    /// All that a reset forgets.
    struct Tracking {
        std::optional<WallReading> lastWall = {};
        double lastFramePosition = 0;
        std::array<double, 64> errors = {};
        size_t errorCount = 0;
        double median = 0;
        double backSlew = 0; ///< Seconds still to be given back.
        double smoothedError = 0;
        int32_t blocks = 0;

        bool hasMeasured() const { return errorCount == errors.size(); }
    };

    double offset() const;
    double startBlock(double streamSeconds);
    double refinedWallTime(double framePosition, double sampleRate, double wallTime);
    double settle(double error);
    double track(double error, double wallTime, double elapsed);
    void publishSettle(double offsetSeconds, int32_t blocks);

    std::atomic<const std::atomic<int32_t>*> mOffsetWord = nullptr;
    std::atomic<ClockPositionRecord*> mPosition = nullptr;
    std::atomic<bool> mCountsFrames = false;
    std::atomic<double> mStartTime = 0;
    std::atomic<bool> mStartTimeUsed = false;

    std::atomic<double> mBase = 0; ///< The time of frame 0, without the offset; 0 while not running.
    std::atomic<double> mBlockTime = 0;
    std::atomic<uint64_t> mFramesRendered = 0;
    std::atomic<int32_t> mGeneration = 0;
    std::atomic<int32_t> mPublishedGeneration = 0;
    std::atomic<int32_t> mSettledOffsetUs = 0;
    std::atomic<int32_t> mSettleBlocks = 0;
    std::atomic<int32_t> mErrorUs = 0;

    Tracking mTracking;
    double mSampleRate = 0;
    double mLastStepTime = 0;
    double mStep = 0;
};

} // namespace zelkor
