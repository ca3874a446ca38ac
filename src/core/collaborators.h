// What the core needs of the rooms above it. Unless a comment says otherwise, a call comes from the thread that runs
// the block and must not wait or allocate. Times are NTP seconds.
#pragma once

#include "core/core_handle.h"

#include <atomic>
#include <cstdint>

namespace zuzarader {
struct TimelineRecord;
}

namespace zelkor {

struct ClockPositionRecord;
struct PerformanceMetrics;

/// The beats to a bar with which the core asks for phases.
inline constexpr double kStatusQuantum = 4;

/// Gives every block its time.
class CoreClock {
public:
    // Called by the control thread that installs a guest: the clock keeps its records in the arena from then on.
    virtual void useTimeline(zuzarader::TimelineRecord* record) = 0;
    virtual void setPositionRecord(ClockPositionRecord* record) = 0;
    virtual void setOffsetSource(const std::atomic<int32_t>* milliseconds) = 0;
    virtual void resetSettle() = 0;

    /// The clock counts rendered frames and ignores the wall.
    virtual bool externalTimeMode() const = 0;
    virtual bool isRunning() const = 0;
    virtual double timeAtFrameOffset(uint32_t frames) const = 0;
    virtual void resetAudioClock(double framePosition, double sampleRate, double wallTime, double floorTime) = 0;
    /// Returns the time of the block's first frame.
    virtual double advance(double framePosition, double sampleRate, double wallTime) = 0;
    /// The seconds by which the wall clock has jumped, once; else 0.
    virtual double takeClockStep() = 0;
    virtual void publishPosition(double framePosition, double sampleRate, double blockTime, uint32_t frames) = 0;
    virtual void setFramePosition(double frames) = 0;
    virtual uint64_t framePosition() const = 0;

    virtual bool isSettled() const = 0;
    virtual int32_t publishedGeneration() const = 0;
    virtual int32_t settledOffsetUs() const = 0;
    virtual int32_t settleBlocks() const = 0;

    virtual void publishStatus(PerformanceMetrics& metrics, double time, double quantum) = 0;
    virtual void beatInfo(PerformanceMetrics& metrics, double quantum) = 0;

protected:
    ~CoreClock() = default;
};

/// Exchanges audio with Link peers. Host times are microseconds on Link's clock.
class CoreLinkAudio {
public:
    /// Called when a device is about to start, off the audio thread.
    virtual void configureLanes(ZuzaraderCore* core, uint32_t sampleRate, uint32_t inputChannels) = 0;

    virtual void resetTimeMapping() = 0;
    /// `lateSeconds`: how long after its own time the block is being rendered, as when a driver catches up.
    virtual int64_t mapAudioTimeToHost(double framePosition, double sampleRate, double lateSeconds) = 0;
    /// Told the end of each rendered block.
    virtual void updateLanes(uint64_t hostTime) = 0;
    /// `right` is null for mono.
    virtual bool publishFrames(const float* left, const float* right, uint32_t frames, uint32_t sampleRate,
                               uint64_t hostTime, double quantum) = 0;
    virtual void publishStatus(PerformanceMetrics& metrics) = 0;
    /// Whether peers may hear or send audio, so that blocks must come at their times even when nothing plays.
    virtual bool needsEveryBlock() const { return true; }

protected:
    ~CoreLinkAudio() = default;
};

class CoreMidiClockOut {
public:
    /// Sends the clock events that are due by the start of this block.
    virtual void drain(double blockTime) = 0;
    /// Whether something is or may soon be due, so that blocks must come at their times even when nothing plays.
    virtual bool needsEveryBlock() const { return true; }

protected:
    ~CoreMidiClockOut() = default;
};

} // namespace zelkor
