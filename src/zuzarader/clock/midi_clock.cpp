/*
 * Puts plain functions in front of a `MidiTempoTracker`: each tests the handle, forwards to the
 * tracker and turns its answer into simple values. Making a tracker, adding or resolving a source
 * and listing also pass through `guarded`, which turns an exception into the neutral result. The
 * index that adding, finding or resolving returns is what the calls on a single source take. The
 * tracker holds all the state, from `zuzarader_clock_midi_new` until its owner frees it.
 */
#include "zuzarader/clock/midi_clock.h"

#include <new>

namespace zuzarader {
namespace {

/// No failure crosses back: one that is thrown gives the neutral result.
template <class Result, class Call>
Result guarded(Result neutral, Call&& call) noexcept {
    // `Result` is fixed by the neutral value, so whatever `call` returns is converted to that
    // type.
    try {
        return call();
    } catch (...) {
        return neutral;
    }
}

// Splits the tracker's answer: the index is returned, the flag goes through the pointer if there
// is one. It runs only once the tracker's call has returned.
int32_t found(const MidiTempoTracker::Found& source, bool* changed) {
    if (changed)
        *changed = source.changed;
    return source.index;
}

} // namespace

OwnedMidiTracker zuzarader_clock_midi_new(uint32_t sourceCount) {
    // The type is spelled out because a bare `nullptr` would make `Result` `std::nullptr_t`, which
    // cannot carry the new pointer.
    return OwnedMidiTracker(guarded<MidiTempoTracker*>(nullptr, [&] { return new MidiTempoTracker(sourceCount); }));
}

void zuzarader_clock_midi_free(MidiTempoTracker* tracker) { delete tracker; }

int32_t zuzarader_clock_midi_add_source(MidiTempoTracker* tracker, std::string_view port, std::string_view device,
                                        double now, bool* changed) {
    // Cleared first, because `found` never writes it when the tracker is null or `addSource`
    // throws.
    if (changed)
        *changed = false;
    return tracker ? guarded(kNoTimeline, [&] { return found(tracker->addSource(port, device, now), changed); })
                   : kNoTimeline;
}

bool zuzarader_clock_midi_tick(MidiTempoTracker* tracker, int32_t index, uint64_t deviceMicros, double now) {
    return tracker && tracker->tick(index, deviceMicros, now);
}

int32_t zuzarader_clock_midi_find(const MidiTempoTracker* tracker, std::string_view name) {
    return tracker ? tracker->find(name) : kNoTimeline;
}

int32_t zuzarader_clock_midi_resolve(MidiTempoTracker* tracker, std::string_view name, double now, bool* changed) {
    // Cleared up front here too, so a failed resolve reports no change.
    if (changed)
        *changed = false;
    return tracker ? guarded(kNoTimeline, [&] { return found(tracker->resolve(name, now), changed); }) : kNoTimeline;
}

bool zuzarader_clock_midi_set_meter(MidiTempoTracker* tracker, int32_t index, int32_t numerator, int32_t denominator) {
    return tracker && tracker->setMeter(index, numerator, denominator);
}

bool zuzarader_clock_midi_set_tempo(MidiTempoTracker* tracker, int32_t index, double bpm, double now) {
    return tracker && tracker->setTempo(index, bpm, now);
}

bool zuzarader_clock_midi_transport(MidiTempoTracker* tracker, int32_t index, uint32_t kind, double position,
                                    double time) {
    // `kind` comes as a plain number, so its range is tested before the cast: 4 is refused, as
    // `songPosition` is 3, and the tracker sees only kinds that exist.
    if (!tracker || kind > static_cast<uint32_t>(MidiTransport::songPosition))
        return false;
    return tracker->transport(index, static_cast<MidiTransport>(kind), position, time);
}

bool zuzarader_clock_midi_expire(MidiTempoTracker* tracker, double now) { return tracker && tracker->expire(now); }

bool zuzarader_clock_midi_snapshot(const MidiTempoTracker* tracker, int32_t index, TimelineSnapshot* snapshot) {
    if (!tracker || !snapshot)
        return false;
    const std::optional<TimelineSnapshot> source = tracker->snapshot(index);
    if (source)
        *snapshot = *source;
    return source.has_value();
}

void zuzarader_clock_midi_list_sources(const MidiTempoTracker* tracker, void* context, MidiSourceVisitor visit) {
    if (!tracker || !visit)
        return;
    // `guarded` needs a value to return, hence the 0 that nobody reads. An exception from
    // `listSources` or from `visit` ends the listing there, and entries already visited stay
    // delivered.
    guarded(0, [&] {
        for (const TimelineInfo& source : tracker->listSources())
            visit(context, {.index = source.index,
                            .name = source.name,
                            .label = source.source,
                            .tempo = source.tempo,
                            .active = !source.stale,
                            .stale = source.stale,
                            .isDefault = source.isDefault});
        return 0;
    });
}

} // namespace zuzarader
