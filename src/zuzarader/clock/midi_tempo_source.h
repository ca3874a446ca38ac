// The timeline of one MIDI input port, as its clock ticks and transport messages draw it. Times are NTP seconds.
// Not thread safe: `MidiTempoTracker` holds the lock.
#pragma once

#include "zuzarader/clock/tick_intervals.h"

#include <string>

namespace zuzarader {

enum class MidiTransport : uint32_t { start, resume, stop, songPosition };

class MidiTempoSource {
public:
    MidiTempoSource(std::string_view port, std::string_view label, double now);

    const std::string& port() const { return mPort; }
    const std::string& label() const { return mLabel; }
    TimelineSnapshot snapshot(int32_t index) const;

    /// When it was found silent; empty while it is active.
    std::optional<double> staleSince() const { return mStaleSince; }

    // These return whether there is news for clients: the source has gone stale or is back, or its tempo has moved
    // by 1 bpm from the one last reported.
    bool tick(uint64_t deviceMicros, double now);
    bool forceTempo(double bpm, double now);
    bool transport(MidiTransport kind, double position, double now);
    bool expire(double now);
    bool revive(double now);

    void setMeter(int32_t numerator, int32_t denominator);

private:
    enum class Ticking { notYet, once, running };

    double beatAt(double time) const;
    void restartGrid(double beat, double now);
    bool heardAt(double now);
    bool tempoMoved();

    std::string mPort;
    std::string mLabel;
    TickIntervals mIntervals;
    Ticking mTicking = Ticking::notYet;
    std::optional<double> mDeviceEpoch; ///< The wall time of device time 0.
    uint64_t mTicks = 0;
    double mBeatOffset = 0; ///< The beat of tick 0.
    double mLastTickTime;
    double mLastHeard;
    std::optional<double> mStaleSince;
    double mReportedTempo = 0;
    double mTransportTime = 0;
    bool mPlaying = false;
    bool mValid = false;
    int32_t mNumerator = 4;
    int32_t mDenominator = 4;
};

} // namespace zuzarader
