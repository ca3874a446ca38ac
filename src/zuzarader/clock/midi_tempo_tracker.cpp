/*
 * Keeps the MIDI clock sources in a fixed number of slots and finds them by index, port or
 * timeline name. Timeline n lives in slot n - 1, because index 0 is the Link timeline. Public
 * calls take the mutex, and the private lookups expect it to be held already. A source that falls
 * silent keeps its slot and index until a new port needs the place.
 */
#include "zuzarader/clock/midi_tempo_tracker.h"

#include "zuzarader/base/text.h"

#include <algorithm>
#include <cmath>

namespace zuzarader {
namespace {

std::string_view validOrEmpty(std::string_view name) { return zelkor::isValidUtf8(name) ? name : ""; }

} // namespace

// `apply` runs under the lock and only on a source that exists. It must not call back into the
// tracker, since the mutex is not recursive.
template <class Change>
bool MidiTempoTracker::change(int32_t index, Change&& apply) {
    const std::scoped_lock lock(mMutex);
    return isPresent(index) && apply(*mSources[index - 1]);
}

template <class Test>
int32_t MidiTempoTracker::firstWhere(Test&& test) const {
    const auto found = std::ranges::find_if(mSources, test);
    return found == mSources.end() ? kNoTimeline : static_cast<int32_t>(found - mSources.begin()) + 1;
}

MidiTempoTracker::Found MidiTempoTracker::addSource(std::string_view port, std::string_view device, double now) {
    if (validOrEmpty(port).empty())
        return {};
    const std::scoped_lock lock(mMutex);
    // A known port keeps its index and label, and counts as changed only if it was stale. Lookup
    // and insertion share one lock, so two threads cannot add the same port twice.
    if (const int32_t known = indexOfPort(port); known != kNoTimeline)
        return {known, mSources[known - 1]->revive(now)};
    const int32_t index = indexToReplace();
    if (index == kNoTimeline)
        return {};
    // Replaces a stale source if the slot holds one; from here on the index means the new port.
    mSources[index - 1].emplace(port, validOrEmpty(device).empty() ? port : device, now);
    return {index, true};
}

int32_t MidiTempoTracker::find(std::string_view name) const {
    // A name that is not valid UTF-8 counts as empty, so it also means Link.
    if (validOrEmpty(name).empty() || name == kLinkTimelineName)
        return kLinkTimeline;
    const std::scoped_lock lock(mMutex);
    if (name == kDefaultMidiTimelineName)
        return defaultIndex();
    return name.starts_with(kMidiTimelinePrefix) ? indexOfPort(name.substr(kMidiTimelinePrefix.size())) : kNoTimeline;
}

MidiTempoTracker::Found MidiTempoTracker::resolve(std::string_view name, double now) {
    const int32_t index = find(name);
    // A source that is found is returned as it is, even when stale. `find` has released the lock
    // by now, but `addSource` looks the port up again, so one added in between is not doubled.
    if (index != kNoTimeline || !name.starts_with(kMidiTimelinePrefix))
        return {index, false};
    const std::string_view port = name.substr(kMidiTimelinePrefix.size());
    return addSource(port, port, now);
}

bool MidiTempoTracker::tick(int32_t index, uint64_t deviceMicros, double now) {
    return change(index, [&](MidiTempoSource& source) { return source.tick(deviceMicros, now); });
}

bool MidiTempoTracker::setTempo(int32_t index, double bpm, double now) {
    return change(index, [&](MidiTempoSource& source) { return source.forceTempo(bpm, now); });
}

bool MidiTempoTracker::transport(int32_t index, MidiTransport kind, double position, double now) {
    return change(index, [&](MidiTempoSource& source) { return source.transport(kind, position, now); });
}

bool MidiTempoTracker::setMeter(int32_t index, int32_t numerator, int32_t denominator) {
    return zuzarader_clock_is_meter(numerator, denominator) && change(index, [&](MidiTempoSource& source) {
               source.setMeter(numerator, denominator);
               return true;
           });
}

bool MidiTempoTracker::expire(double now) {
    const std::scoped_lock lock(mMutex);
    bool any = false;
    // `|=` rather than `||`, so that one source going stale does not keep the later ones from
    // being checked.
    for (Slot& source : mSources)
        any |= source && source->expire(now);
    return any;
}

std::optional<TimelineSnapshot> MidiTempoTracker::snapshot(int32_t index) const {
    const std::scoped_lock lock(mMutex);
    return isPresent(index) ? std::optional(mSources[index - 1]->snapshot(index)) : std::nullopt;
}

std::vector<TimelineInfo> MidiTempoTracker::listSources() const {
    const std::scoped_lock lock(mMutex);
    std::vector<TimelineInfo> list;
    for (int32_t index = 1; index <= std::ssize(mSources); ++index) {
        if (const Slot& source = mSources[index - 1])
            list.push_back({.name = std::string(kMidiTimelinePrefix) + source->port(),
                            .source = source->label(),
                            .tempo = source->snapshot(index).bpm,
                            .stale = source->staleSince().has_value(),
                            .isDefault = index == defaultIndex(),
                            .index = index});
    }
    return list;
}

bool MidiTempoTracker::isPresent(int32_t index) const {
    // The range test comes first: indices -1 and 0 must not reach the subscript.
    return index >= 1 && index <= std::ssize(mSources) && mSources[index - 1];
}

int32_t MidiTempoTracker::indexOfPort(std::string_view port) const {
    return firstWhere([&](const Slot& source) { return source && source->port() == port; });
}

int32_t MidiTempoTracker::defaultIndex() const {
    // The lowest active index wins; if all are stale, the lowest one present. With 1 stale and 2
    // active the default is 2, and it returns to 1 once that is heard again.
    const int32_t active = firstWhere([](const Slot& source) { return source && !source->staleSince(); });
    return active != kNoTimeline ? active : firstWhere([](const Slot& source) { return source.has_value(); });
}

int32_t MidiTempoTracker::indexToReplace() const {
    // Ranks free slots lowest, then stale ones by when they went silent, then active ones. Of
    // sources stale since 40 and since 100, the first gives way, but a free slot goes before both.
    const auto unusedSince = [](const Slot& source) {
        return source ? source->staleSince().value_or(HUGE_VAL) : -HUGE_VAL;
    };
    const auto oldest = std::ranges::min_element(mSources, {}, unusedSince);
    // With no slots there is nothing to dereference, and an active source is never replaced.
    if (oldest == mSources.end() || unusedSince(*oldest) == HUGE_VAL)
        return kNoTimeline;
    return static_cast<int32_t>(oldest - mSources.begin()) + 1;
}

} // namespace zuzarader
