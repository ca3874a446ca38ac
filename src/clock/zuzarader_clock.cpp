/*
 * Link's timeline is read from the session's record and the others from the MIDI tracker, and both
 * are given out in the same form. A change of visibility takes Link off and on again in a fixed
 * order, with the listener told before and after.
 */
#include "clock/zuzarader_clock.h"

#include "core/shared_memory/metrics.h"
#include "zuzarader/base/saturate.h"

namespace zelkor {

// The tick runs on the watcher's thread and uses the `MidiClockIn` base. That base is built before
// `mSession` and destroyed after it, so the tracker outlives the watcher.
ZuzaraderClock::ZuzaraderClock() : mSession([this] { expireMidiSources(); }) { mSession.startWatcher(); }

void ZuzaraderClock::useTimeline(TimelineRecord* record) {
    if (!record || record == &timeline())
        return;
    mSession.moveTimelineTo(record);
    mSession.anchorTimeline();
}

void ZuzaraderClock::setStartTime(bool countsFrames, double startTime) {
    countFrames(countsFrames, startTime);
    // With a start time of 0 the timeline keeps its origin.
    if (countsFrames && startTime != 0)
        mSession.setStartTime(startTime);
}

bool ZuzaraderClock::setMeter(int32_t numerator, int32_t denominator) {
    if (!zuzarader::zuzarader_clock_is_meter(numerator, denominator))
        return false;
    timeline().setMeter(numerator, denominator);
    return true;
}

TimelineSnapshot ZuzaraderClock::snapshot(int32_t index) const {
    if (index != zuzarader::kLinkTimeline) {
        // Filled in beforehand, because `midiSnapshot` leaves it untouched when the source is not
        // present.
        TimelineSnapshot source = zuzarader::zuzarader_clock_default_timeline(zuzarader::kNoTimeline);
        midiSnapshot(index, source);
        return source;
    }
    const TimelineRecord record = timeline().load();
    return {.bpm = record.tempo,
            .time0 = record.origin,
            .transportTime = record.transportTime,
            .index = index,
            .playing = record.playing != 0,
            .valid = true,
            .numerator = record.numerator(),
            .denominator = record.denominator()};
}

std::vector<TimelineInfo> ZuzaraderClock::timelines() const {
    const std::string name(zuzarader::kLinkTimelineName);
    std::vector<TimelineInfo> list = midiTimelines();
    list.insert(list.begin(), {.name = name, .source = name, .tempo = tempo(), .index = zuzarader::kLinkTimeline});
    return list;
}

void ZuzaraderClock::setVisibility(LinkVisibility visibility) {
    if (visibility == mSession.visibility())
        return;
    // The listener comes first, while Link is still in its session.
    if (mListener)
        mListener->onVisibilityChanging(visibility);
    // Link is switched off even between local and network, since `setLocalOnly` needs it off. From
    // local to network it is disabled, opened to the network and enabled again.
    mSession.prepareDisable();
    mSession.setLocalOnly(visibility == LinkVisibility::local);
    timeline().setFlag(zuzarader::TimelineFlag::linkEnabled, visibility != LinkVisibility::off);
    if (visibility != LinkVisibility::off)
        mSession.enableWithPriority();
    if (mListener && linkEnabled())
        mListener->onLinkEnabled();
}

void ZuzaraderClock::publishStatus(PerformanceMetrics& metrics, double time, double quantum) {
    const TimelineRecord record = timeline().load();
    const double beat = record.beatAt(time);
    metrics.clockTempoMilli.set(saturate<uint32_t>(record.tempo * 1000 + 0.5));
    metrics.clockBeatCenti.set(saturate<uint32_t>(beat * 100));
    // At beat 9.5 with a quantum of 4, the phase is 1.5 and is shown as 150.
    metrics.clockPhaseCenti.set(saturate<uint32_t>(zuzarader::positiveModulo(beat, quantum) * 100));
    metrics.clockPlaying.set(record.playing);
    metrics.clockErrorUs.set(errorUs());
    metrics.clockGeneration.set(generation());
    metrics.clockPublishedGeneration.set(publishedGeneration());
    metrics.clockSettledOffsetUs.set(settledOffsetUs());
    metrics.clockSettleBlocks.set(settleBlocks());
}

} // namespace zelkor
