/*
 * Changes are worked out on one loaded copy of the record and then written back. A new tempo or a
 * moved beat becomes a new tempo and origin, and on the audio thread that pair is stored only if
 * the record's change counter still matches the copy. Otherwise the caller gets `kTimelineBusy`
 * and must send the command again. Meter and transport are written directly and never report busy.
 * `setTimelineTempo` shares the arithmetic but takes the waiting load and stores without that
 * condition.
 */
#include "clock/clock_command.h"

#include "zuzarader/clock/timeline.h"

#include <algorithm>
#include <cmath>

namespace zelkor {

using zuzarader::kLowestTempo;
using zuzarader::positiveModulo;

/// The tempo, to at least 1 bpm, with the beat at `time` where it was.
std::pair<double, double> gridWithTempo(const TimelineRecord& was, double bpm, double time) {
    const double tempo = std::max(bpm, kLowestTempo);
    // An origin of 0 stands for a timeline with no grid yet. It has no beat to keep, so its origin
    // stays 0.
    const bool anchored = was.origin != 0 && was.tempo >= kLowestTempo;
    // With origin 100 and 120 bpm, time 110 is beat 20. At 60 bpm, 20 beats last 20 s, so the
    // origin becomes 90 and time 110 is still beat 20.
    return {tempo, anchored ? time - was.beatAt(time) * 60 / tempo : was.origin};
}

/// The audio thread's change, made on the grid that it was worked out from or not at all.
ClockChange changeGrid(TimelineRecord& record, const TimelineRecord& was, double tempo, double origin,
                       ClockChange change) {
    return record.trySetGrid(was.changeCounter, tempo, origin) ? change : kTimelineBusy;
}

ClockChange applyCommandToTimeline(TimelineRecord& record, const ClockCommand& command, double time,
                                   double sampleRate) {
    const TimelineRecord was = record.load();
    switch (command.kind) {
    case ClockCommand::Kind::tempo: {
        // The comparison uses the raised tempo, so asking for 0.5 bpm on a timeline already at the
        // lowest tempo changes nothing.
        if (!std::isfinite(command.value) || command.value <= 0 || std::max(command.value, kLowestTempo) == was.tempo)
            return kNoChange;
        const auto [tempo, origin] = gridWithTempo(was, command.value, time);
        return changeGrid(record, was, tempo, origin, kTempoChanged);
    }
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
    const auto [tempo, origin] = gridWithTempo(record.loadWaiting(), bpm, time);
    record.setGrid(tempo, origin);
}

ClockChange alignTimelineBeat(TimelineRecord& record, double beat, BeatMode mode, double time, double sampleRate) {
    const TimelineRecord was = record.load();
    // Written as `!(sampleRate > 0)` so that NaN is turned away too.
    if (mode > BeatMode::exact || !std::isfinite(beat) || !(sampleRate > 0) || !was.playing || was.tempo < kLowestTempo)
        return kNoChange;
    const double bar = was.beatsPerBar();
    if (mode == BeatMode::inBar) {
        if (!(bar > 0))
            return kNoChange;
        beat = positiveModulo(beat, bar);
    }
    // Without an origin there is no present beat to measure from, so the beat is placed outright:
    // beat 2 at 120 bpm puts the origin 1 s before `time`.
    if (was.origin == 0)
        return changeGrid(record, was, was.tempo, time - beat * 60 / was.tempo, kBeatMoved);

    double beatsAhead = beat - was.beatAt(time);
    if (mode == BeatMode::inBar) {
        // In a bar of 4, going from beat 0.5 to 3.5 is 3 ahead, which is more than 2, so it
        // becomes 1 back. Exactly half a bar goes ahead.
        beatsAhead = positiveModulo(beatsAhead, bar);
        if (beatsAhead > bar / 2)
            beatsAhead -= bar;
    }
    const double seconds = beatsAhead * 60 / was.tempo;
    if (std::abs(seconds) * sampleRate <= 0.5)
        return kNoChange;
    // A timeline that must be further on needs an earlier origin, hence the minus.
    return changeGrid(record, was, was.tempo, was.origin - seconds, kBeatMoved);
}

} // namespace zelkor
