/*
 * Calls go on to the tracker, most of them with the current wall time, and its answer says whether
 * the list of timelines is worth announcing. `announceIf` then runs the callback on the calling
 * thread, after the tracker has returned.
 */
#include "clock/midi_clock_in.h"

#include "platform/time.h"

namespace zelkor {

using platform::wallSeconds;

using namespace zuzarader;

int32_t MidiClockIn::midiSourceIndex(std::string_view port, std::string_view device) {
    bool changed = false;
    const int32_t index = zuzarader_clock_midi_add_source(mTracker.get(), port, device, wallSeconds(), &changed);
    // The callback runs before the caller has the index.
    announceIf(changed);
    return index;
}

int32_t MidiClockIn::findOrAddTimeline(std::string_view name) {
    bool changed = false;
    const int32_t index = zuzarader_clock_midi_resolve(mTracker.get(), name, wallSeconds(), &changed);
    announceIf(changed);
    return index;
}

bool MidiClockIn::midiTick(int32_t index, uint64_t deviceMicros) {
    return announceIf(zuzarader_clock_midi_tick(mTracker.get(), index, deviceMicros, wallSeconds()));
}

bool MidiClockIn::setMidiTempo(int32_t index, double bpm) {
    return announceIf(zuzarader_clock_midi_set_tempo(mTracker.get(), index, bpm, wallSeconds()));
}

bool MidiClockIn::setMidiTransport(int32_t index, MidiTransport kind, double position) {
    return announceIf(
        zuzarader_clock_midi_transport(mTracker.get(), index, static_cast<uint32_t>(kind), position, wallSeconds()));
}

// `ZuzaraderClock` makes this the tick of its session, so the callback can also run on the
// watcher's thread.
bool MidiClockIn::expireMidiSources() { return announceIf(zuzarader_clock_midi_expire(mTracker.get(), wallSeconds())); }

std::vector<TimelineInfo> MidiClockIn::midiTimelines() const {
    std::vector<TimelineInfo> list;
    // The lambda captures nothing, and reaches the list through `context`. Name and label are
    // copied into strings that the list owns.
    zuzarader_clock_midi_list_sources(mTracker.get(), &list, [](void* context, const MidiSourceEntry& entry) {
        static_cast<std::vector<TimelineInfo>*>(context)->push_back({.name = std::string(entry.name),
                                                                     .source = std::string(entry.label),
                                                                     .tempo = entry.tempo,
                                                                     .stale = entry.stale,
                                                                     .isDefault = entry.isDefault,
                                                                     .index = entry.index});
    });
    return list;
}

void MidiClockIn::setTimelinesChangedCallback(std::function<void()> callback) {
    const std::scoped_lock lock(mCallbackMutex);
    mCallback = std::move(callback);
}

bool MidiClockIn::announceIf(bool changed) {
    if (!changed)
        return false;
    // Held during the call, which is what makes `setTimelinesChangedCallback` wait. The mutex is
    // not recursive, so the callback must neither replace itself nor make a change that is
    // announced.
    const std::scoped_lock lock(mCallbackMutex);
    if (mCallback)
        mCallback();
    return true;
}

} // namespace zelkor
