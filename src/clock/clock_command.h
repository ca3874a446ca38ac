// Changes to a timeline record at a given time, in NTP seconds. Fit for the audio thread.
#pragma once

#include "zuzarader/clock/timeline_record.h"

namespace zelkor {

using zuzarader::TimelineRecord;

enum class BeatMode : uint32_t {
    inBar, ///< Only the beat's place in the bar counts, and the timeline takes the shorter way there.
    exact,
};

struct ClockCommand {
    enum class Kind : uint32_t { tempo, meter, transport, beat };

    Kind kind;
    double value = 0; ///< The tempo, or the beat.
    BeatMode mode = BeatMode::inBar;
    int32_t numerator = 4;
    int32_t denominator = 4;
    bool playing = false;
};

/// What a command changed. They are bits, so that a caller can gather them.
enum ClockChange : uint32_t {
    kNoChange = 0,
    kTempoChanged = 1,
    kMeterChanged = 2,
    kTransportChanged = 4,
    kBeatMoved = 8,
    /// Nothing changed: another writer was changing tempo or origin at the time. The command is to be tried again.
    kTimelineBusy = 16,
};

/// For the audio thread, which it never keeps waiting. A command that is out of range, or asks for what already holds,
/// changes nothing.
ClockChange applyCommandToTimeline(TimelineRecord& record, const ClockCommand& command, double time, double sampleRate);

/// Changes the tempo, to at least 1 bpm, and keeps the beat at `time` where it is. For a thread that may wait.
void setTimelineTempo(TimelineRecord& record, double bpm, double time);

/// Moves the origin of a playing timeline so that `beat` falls at `time`, unless it does to within half a sample. For
/// the audio thread, as `applyCommandToTimeline`.
ClockChange alignTimelineBeat(TimelineRecord& record, double beat, BeatMode mode, double time, double sampleRate);

} // namespace zelkor
