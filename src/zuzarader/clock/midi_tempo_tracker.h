// The MIDI clock sources, one for each input port that sends clock, as timelines 1 and up. Times are NTP seconds.
//
// Any thread but the audio thread may call: every operation takes one lock. An index that names no source changes
// nothing. Where a call returns a bool, true means that the list of timelines is worth announcing again.
#pragma once

#include "zuzarader/clock/midi_tempo_source.h"

#include <mutex>
#include <vector>

namespace zuzarader {

struct TimelineInfo {
    std::string name;
    std::string source; ///< For people: the name of the device.
    double tempo = 0;
    bool stale = false;
    bool isDefault = false; ///< The one that "midi" means.
    int32_t index = kNoTimeline;
};

class MidiTempoTracker {
public:
    struct Found {
        int32_t index = kNoTimeline;
        bool changed = false; ///< The source is new, or back from being stale.
    };

    explicit MidiTempoTracker(size_t sourceCount) : mSources(sourceCount) {}

    /// The source of a port. A new port takes a free slot, else that of the source stale for longest, else none.
    Found addSource(std::string_view port, std::string_view device, double now);

    /// The index of the timeline of this name. An empty name is the Link timeline.
    int32_t find(std::string_view name) const;

    /// Like `find`, but a name with a port in it adds that port's source when there is none.
    Found resolve(std::string_view name, double now);

    bool tick(int32_t index, uint64_t deviceMicros, double now);
    bool setTempo(int32_t index, double bpm, double now);
    bool transport(int32_t index, MidiTransport kind, double position, double now);
    bool expire(double now);

    /// Returns whether the meter was taken.
    bool setMeter(int32_t index, int32_t numerator, int32_t denominator);

    std::optional<TimelineSnapshot> snapshot(int32_t index) const;
    std::vector<TimelineInfo> listSources() const;

private:
    using Slot = std::optional<MidiTempoSource>;

    template <class Change>
    bool change(int32_t index, Change&& apply);

    template <class Test>
    int32_t firstWhere(Test&& test) const;

    bool isPresent(int32_t index) const;
    int32_t indexOfPort(std::string_view port) const;
    int32_t defaultIndex() const;
    int32_t indexToReplace() const;

    mutable std::mutex mMutex;
    std::vector<Slot> mSources;
};

} // namespace zuzarader
