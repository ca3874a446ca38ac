#include "clock/midi_clock_in.h"

#include "platform/time.h"

namespace zelkor {

using platform::wallSeconds;

int32_t MidiClockIn::midiSourceIndex(std::string_view port, std::string_view device) {
    const auto [index, changed] = mTracker.addSource(port, device, wallSeconds());
    announceIf(changed);
    return index;
}

int32_t MidiClockIn::findOrAddTimeline(std::string_view name) {
    const auto [index, changed] = mTracker.resolve(name, wallSeconds());
    announceIf(changed);
    return index;
}

bool MidiClockIn::midiTick(int32_t index, uint64_t deviceMicros) {
    return announceIf(mTracker.tick(index, deviceMicros, wallSeconds()));
}

bool MidiClockIn::setMidiTempo(int32_t index, double bpm) {
    return announceIf(mTracker.setTempo(index, bpm, wallSeconds()));
}

bool MidiClockIn::setMidiTransport(int32_t index, MidiTransport kind, double position) {
    return announceIf(mTracker.transport(index, kind, position, wallSeconds()));
}

bool MidiClockIn::expireMidiSources() { return announceIf(mTracker.expire(wallSeconds())); }

void MidiClockIn::setTimelinesChangedCallback(std::function<void()> callback) {
    const std::scoped_lock lock(mCallbackMutex);
    mCallback = std::move(callback);
}

bool MidiClockIn::announceIf(bool changed) {
    if (!changed)
        return false;
    const std::scoped_lock lock(mCallbackMutex);
    if (mCallback)
        mCallback();
    return true;
}

} // namespace zelkor
