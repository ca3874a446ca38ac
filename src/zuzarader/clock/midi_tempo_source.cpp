/*
 * Turns the ticks and transport messages of one MIDI port into a straight line from time to beats,
 * which a snapshot reads out. Tick spacing feeds the tempo estimate, and the tick count moves the
 * beat on. A start, a song position or a revival lays the grid anew and puts a chosen beat on the
 * next tick. Ticks, forced tempos and transport messages also end staleness, which `expire`
 * begins.
 */
#include "zuzarader/clock/midi_tempo_source.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zuzarader {
namespace {

constexpr double kSilenceUntilStale = 1.5;
constexpr double kReportedTempoStep = 1;
constexpr double kDoubledTickFraction = 0.25;

} // namespace

MidiTempoSource::MidiTempoSource(std::string_view port, std::string_view label, double now)
    : mPort(port), mLabel(label), mLastTickTime(now), mLastHeard(now) {}

TimelineSnapshot MidiTempoSource::snapshot(int32_t index) const {
    return {.bpm = mIntervals.tempo(),
            .beat0 = static_cast<double>(mTicks) / kTicksPerBeat + mBeatOffset,
            .time0 = mLastTickTime,
            .transportTime = mTransportTime,
            .index = index,
            .playing = mPlaying,
            .valid = mValid,
            .numerator = mNumerator,
            .denominator = mDenominator};
}

bool MidiTempoSource::tick(uint64_t deviceMicros, double now) {
    // The device's stamps give the spacing, free of our own scheduling; the wall clock only places the first.
    const double stamp = static_cast<double>(deviceMicros) * 1e-6;
    if (!mDeviceEpoch)
        mDeviceEpoch = now - stamp;
    const double time = stamp + *mDeviceEpoch;
    const double interval = time - std::exchange(mLastTickTime, time);

    // The first tick after a restart falls on `mBeatOffset` itself, so it is not counted, and with
    // no tick before it there is no interval to measure.
    if (mTicking == Ticking::notYet) {
        mTicking = Ticking::once;
    } else {
        // A tick that follows too closely is counted but kept out of the estimate. At 60 bpm the
        // mean is 1/24 s, so an interval under about 0.0104 s is not measured.
        const bool doubled = mTicking == Ticking::running && interval < kDoubledTickFraction * mIntervals.mean();
        if (!doubled)
            mIntervals.measure(interval);
        mTicking = Ticking::running;
        ++mTicks;
    }
    const bool back = heardAt(now);
    // `tempoMoved` goes first because it also notes the tempo as reported; behind the `||` it
    // could be skipped.
    return tempoMoved() || back;
}

bool MidiTempoSource::forceTempo(double bpm, double now) {
    if (!std::isfinite(bpm))
        return false;
    // Uses the old tempo and last tick, so it must run before either changes. The beat at `now`
    // stays put: at beat 2.5 with 48 ticks counted, the offset becomes 0.5.
    mBeatOffset = beatAt(now) - static_cast<double>(mTicks) / kTicksPerBeat;
    mLastTickTime = now;
    mIntervals.restartAt(60 / (std::max(bpm, kLowestTempo) * kTicksPerBeat));
    mTicking = Ticking::running;
    const bool back = heardAt(now);
    return tempoMoved() || back;
}

bool MidiTempoSource::transport(MidiTransport kind, double position, double now) {
    if (kind > MidiTransport::songPosition)
        return false;
    if (kind == MidiTransport::start || kind == MidiTransport::songPosition) {
        restartGrid(kind == MidiTransport::start ? 0 : position, now);
        mValid = true;
    }
    if (kind != MidiTransport::songPosition) {
        mPlaying = kind != MidiTransport::stop;
        mTransportTime = now;
    }
    return heardAt(now);
}

bool MidiTempoSource::expire(double now) {
    if (mStaleSince || now - mLastHeard <= kSilenceUntilStale)
        return false;
    mStaleSince = now;
    return true;
}

bool MidiTempoSource::revive(double now) {
    if (!mStaleSince)
        return false;
    // The beat is carried through the silence at the last tempo, worked out before the restart
    // wipes the grid.
    restartGrid(beatAt(now), now);
    return heardAt(now);
}

void MidiTempoSource::setMeter(int32_t numerator, int32_t denominator) {
    mNumerator = numerator;
    mDenominator = denominator;
}

double MidiTempoSource::beatAt(double time) const { return zuzarader_clock_beat_at(snapshot(kNoTimeline), time); }

/// Puts `beat` on the next tick.
void MidiTempoSource::restartGrid(double beat, double now) {
    mBeatOffset = beat;
    mTicks = 0;
    mTicking = Ticking::notYet;
    mIntervals.clear();
    mDeviceEpoch.reset();
    mLastTickTime = now;
}

bool MidiTempoSource::heardAt(double now) {
    mLastHeard = now;
    return std::exchange(mStaleSince, std::nullopt).has_value();
}

bool MidiTempoSource::tempoMoved() {
    // Compares with the last tempo reported, not the last measured, so slow drift adds up: 120.4
    // and 120.8 after 120 are no news, 121.2 is.
    if (std::abs(mIntervals.tempo() - mReportedTempo) < kReportedTempoStep)
        return false;
    mReportedTempo = mIntervals.tempo();
    return true;
}

} // namespace zuzarader
