// The MIDI clock sources as the rest of the server reaches them: plain functions over a tracker handle. Times are NTP
// seconds; timeline 0 is Link's and the sources are 1 and up.
//
// Any thread but the audio thread may call; each call takes the tracker's one lock for its whole run. A null handle, an
// index that names no source or a name that is not UTF-8 gives the neutral result (-1, false, nothing) and changes
// nothing. Where a call returns a bool, true means that the list of timelines is worth announcing again.
#pragma once

#include "zuzarader/clock/midi_tempo_tracker.h"

#include <memory>

namespace zuzarader {

/// One present source, valid only during the callback of `zuzarader_clock_midi_list_sources`.
struct MidiSourceEntry {
    int32_t index;
    std::string_view name;  ///< "midi:" and the port.
    std::string_view label; ///< For people: the name of the device.
    double tempo;           ///< In bpm.
    bool active;            ///< Not stale.
    bool stale;
    bool isDefault; ///< The one that "midi" means.
};

using MidiSourceVisitor = void (*)(void* context, const MidiSourceEntry& entry);

void zuzarader_clock_midi_free(MidiTempoTracker* tracker);

struct MidiTrackerFree {
    void operator()(MidiTempoTracker* tracker) const { zuzarader_clock_midi_free(tracker); }
};
using OwnedMidiTracker = std::unique_ptr<MidiTempoTracker, MidiTrackerFree>;

/// All `sourceCount` slots empty; null when it cannot be made.
OwnedMidiTracker zuzarader_clock_midi_new(uint32_t sourceCount);

/// The source of a port, added in a free slot or that of the source stale for longest, or revived; -1 for an empty
/// port or when every slot holds an active source. `changed`, which may be null, says whether it was added or revived.
int32_t zuzarader_clock_midi_add_source(MidiTempoTracker* tracker, std::string_view port, std::string_view device,
                                        double now, bool* changed);

/// `deviceMicros` is the input's own time stamp; only its spacing is used.
bool zuzarader_clock_midi_tick(MidiTempoTracker* tracker, int32_t index, uint64_t deviceMicros, double now);

/// "" and "link" are 0, "midi" the default source, "midi:" and a port that port's source; -1 otherwise.
int32_t zuzarader_clock_midi_find(const MidiTempoTracker* tracker, std::string_view name);

/// Like `zuzarader_clock_midi_find`, but "midi:" and a port adds that port's source when there is none.
int32_t zuzarader_clock_midi_resolve(MidiTempoTracker* tracker, std::string_view name, double now, bool* changed);

/// Whether the meter was taken.
bool zuzarader_clock_midi_set_meter(MidiTempoTracker* tracker, int32_t index, int32_t numerator, int32_t denominator);

bool zuzarader_clock_midi_set_tempo(MidiTempoTracker* tracker, int32_t index, double bpm, double now);

/// `kind` is a `MidiTransport` (0 to 3); `position`, in beats, is for a song position only.
bool zuzarader_clock_midi_transport(MidiTempoTracker* tracker, int32_t index, uint32_t kind, double position,
                                    double time);

/// Marks the sources silent for more than 1.5 s stale.
bool zuzarader_clock_midi_expire(MidiTempoTracker* tracker, double now);

/// False, and `snapshot` untouched, unless the source is present.
bool zuzarader_clock_midi_snapshot(const MidiTempoTracker* tracker, int32_t index, TimelineSnapshot* snapshot);

/// Calls `visit` for each present source in slot order, as they were when the call began.
void zuzarader_clock_midi_list_sources(const MidiTempoTracker* tracker, void* context, MidiSourceVisitor visit);

} // namespace zuzarader
