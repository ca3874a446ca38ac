#include "clock/clock_command.h"

#include "zuzarader/clock/timeline.h"

#include <algorithm>
#include <cmath>

namespace zelkor {

using zuzarader::kLowestTempo;
using zuzarader::positiveModulo;

/// These changes are made on the audio thread.
constexpr bool kMayWait = false;

ClockChange applyCommandToTimeline(TimelineRecord& record, const ClockCommand& command, double time,
                                   double sampleRate) {
    const TimelineRecord was = record.load();
    switch (command.kind) {
    case ClockCommand::Kind::tempo:
        if (!std::isfinite(command.value) || command.value <= 0 || std::max(command.value, kLowestTempo) == was.tempo)
            return kNoChange;
        setTimelineTempo(record, command.value, time);
        return kTempoChanged;
    case ClockCommand::Kind::meter:
        if (!zuzarader::zuzarader_clock_is_meter(command.numerator, command.denominator) ||
            TimelineRecord::packMeter(command.numerator, command.denominator) == was.meter)
            return kNoChange;
        record.setMeter(command.numerator, command.denominator);
        return kMeterChanged;
    case ClockCommand::Kind::transport:
        if (command.playing == (was.playing != 0))
            return kNoChange;
        record.setTransport(command.playing, time);
        return kTransportChanged;
    case ClockCommand::Kind::beat: return alignTimelineBeat(record, command.value, command.mode, time, sampleRate);
    }
    return kNoChange;
}

void setTimelineTempo(TimelineRecord& record, double bpm, double time) {
    const TimelineRecord was = record.load();
    const double tempo = std::max(bpm, kLowestTempo);
    const bool anchored = was.origin != 0 && was.tempo >= kLowestTempo;
    record.setGrid(tempo, anchored ? time - was.beatAt(time) * 60 / tempo : was.origin, kMayWait);
}

ClockChange alignTimelineBeat(TimelineRecord& record, double beat, BeatMode mode, double time, double sampleRate) {
    const TimelineRecord was = record.load();
    if (mode > BeatMode::exact || !std::isfinite(beat) || !(sampleRate > 0) || !was.playing || was.tempo < kLowestTempo)
        return kNoChange;
    const double bar = was.beatsPerBar();
    if (mode == BeatMode::inBar) {
        if (!(bar > 0))
            return kNoChange;
        beat = positiveModulo(beat, bar);
    }
    if (was.origin == 0) {
        record.setOrigin(time - beat * 60 / was.tempo, kMayWait);
        return kBeatMoved;
    }

    double beatsAhead = beat - was.beatAt(time);
    if (mode == BeatMode::inBar) {
        beatsAhead = positiveModulo(beatsAhead, bar);
        if (beatsAhead > bar / 2)
            beatsAhead -= bar;
    }
    const double seconds = beatsAhead * 60 / was.tempo;
    if (std::abs(seconds) * sampleRate <= 0.5)
        return kNoChange;
    record.setOrigin(was.origin - seconds, kMayWait);
    return kBeatMoved;
}

} // namespace zelkor
