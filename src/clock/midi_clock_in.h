// The timelines that follow MIDI clock, on the wall clock, with a callback for when their list is worth announcing.
//
// Any thread but the audio thread may call. The callback runs on the thread whose call made the change.
#pragma once

#include "zuzarader/clock/midi_clock.h"

#include <functional>

namespace zelkor {

using zuzarader::MidiTransport;
using zuzarader::TimelineInfo;

class MidiClockIn {
public:
    /// The timeline of an input port, added or revived if need be; `kNoTimeline` when eight others are active.
    int32_t midiSourceIndex(std::string_view port, std::string_view device);

    /// The timeline of that name, or `kNoTimeline`.
    int32_t timelineIndex(std::string_view name) const {
        return zuzarader::zuzarader_clock_midi_find(mTracker.get(), name);
    }
    /// The same, but "midi:" and a port adds that port's timeline.
    int32_t findOrAddTimeline(std::string_view name);

    // These return whether they ran the callback.
    bool midiTick(int32_t index, uint64_t deviceMicros);
    bool setMidiTempo(int32_t index, double bpm);
    /// `position`, in beats, is for a song position only.
    bool setMidiTransport(int32_t index, MidiTransport kind, double position);
    bool expireMidiSources();

    /// Returns whether the meter was taken.
    bool setMidiMeter(int32_t index, int32_t numerator, int32_t denominator) {
        return zuzarader::zuzarader_clock_midi_set_meter(mTracker.get(), index, numerator, denominator);
    }

    /// Waits for a call of the old one that is in progress. The callback may read the timelines but not change them.
    void setTimelinesChangedCallback(std::function<void()> callback);

protected:
    /// False, and `snapshot` untouched, unless the source is present.
    bool midiSnapshot(int32_t index, zuzarader::TimelineSnapshot& snapshot) const {
        return zuzarader::zuzarader_clock_midi_snapshot(mTracker.get(), index, &snapshot);
    }
    /// Those of the present sources, in the order of their timelines.
    std::vector<TimelineInfo> midiTimelines() const;

private:
    static constexpr size_t kSourceCount = 8;

    bool announceIf(bool changed);

    const zuzarader::OwnedMidiTracker mTracker = zuzarader::zuzarader_clock_midi_new(kSourceCount);
    std::mutex mCallbackMutex;
    std::function<void()> mCallback;
};

} // namespace zelkor
