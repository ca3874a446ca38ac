/*
 * Converts between time and beats along a timeline, and derives phases, bars and tick times from
 * the same two conversions, so that they agree on where beats fall. It also checks timeline names
 * and meters, and works out which ticks a sender has yet to queue.
 */
#include "zuzarader/clock/timeline.h"

#include "zuzarader/base/saturate.h"
#include "zuzarader/base/text.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zuzarader {

double positiveModulo(double value, double modulus) {
    // Written as a negation so that a NaN modulus gives 0 too.
    if (!(modulus > 0))
        return 0;
    const double remainder = std::fmod(value, modulus);
    // `fmod` keeps the sign of the value: -1 in a modulus of 4 leaves -1, which becomes 3.
    return remainder < 0 ? remainder + modulus : remainder;
}

double zuzarader_clock_beat_at(const TimelineSnapshot& timeline, double time) {
    return (time - timeline.time0) * timeline.bpm / 60 + timeline.beat0;
}

double zuzarader_clock_time_at(const TimelineSnapshot& timeline, double beat) {
    return (beat - timeline.beat0) * 60 / timeline.bpm + timeline.time0;
}

double zuzarader_clock_phase_at(const TimelineSnapshot& timeline, double time, double quantum) {
    return positiveModulo(zuzarader_clock_beat_at(timeline, time), quantum);
}

double zuzarader_clock_bar_at(const TimelineSnapshot& timeline, double time) {
    // Rounds down, not towards 0, so the beats just before beat 0 belong to bar -1.
    return std::floor(zuzarader_clock_beat_at(timeline, time) / timeline.beatsPerBar());
}

double zuzarader_clock_bar_phase_at(const TimelineSnapshot& timeline, double time) {
    return zuzarader_clock_phase_at(timeline, time, timeline.beatsPerBar());
}

bool zuzarader_clock_is_source_name(std::string_view name) {
    const bool namesPort = name.starts_with(kMidiTimelinePrefix) && name != kMidiTimelinePrefix;
    return name == kLinkTimelineName || name == kDefaultMidiTimelineName || (namesPort && zelkor::isValidUtf8(name));
}

bool zuzarader_clock_is_meter(int32_t numerator, int32_t denominator) {
    // The upper limit lets the numerator fit the 16 bits that `TimelineRecord::packMeter` gives
    // it.
    return numerator >= 1 && numerator <= UINT16_MAX && denominator >= 1 && denominator <= 32 &&
           std::has_single_bit(static_cast<uint32_t>(denominator));
}

double zuzarader_clock_tick_time(const TimelineSnapshot& timeline, int64_t tick) {
    return zuzarader_clock_time_at(timeline, static_cast<double>(tick) / kTicksPerBeat);
}

TickWindow zuzarader_clock_tick_window(const TimelineSnapshot& timeline, std::optional<int64_t> nextTick, double from,
                                       double now, double lookahead, uint32_t maxCount) {
    const auto ticksAt = [&](double time) { return zuzarader_clock_beat_at(timeline, time) * kTicksPerBeat; };
    // Allows one beat of slack at both ends: at 120 bpm with a lookahead of 0.1 s, from 0.5 s
    // before `now` to 0.6 s after.
    const auto isNear = [&](double time) {
        const double beatLength = 60 / timeline.bpm;
        return time >= now - beatLength && time <= now + lookahead + beatLength;
    };
    const int64_t first = nextTick && isNear(zuzarader_clock_tick_time(timeline, *nextTick))
                              ? *nextTick
                              : zelkor::saturate<int64_t>(std::ceil(ticksAt(std::max(from, now))));
    // Both ends are included. At 120 bpm from beat 0 at time 0, with `now` 1, lookahead 0.1 and no
    // `nextTick` or later `from`, ticks 48 to 52 are due, a count of 5.
    const auto last = zelkor::saturate<int64_t>(std::floor(ticksAt(now + lookahead)));
    // Must precede the subtractions below: `maxCount - 1` would wrap at 0, and so would the span
    // if `last` lay before `first`.
    if (last < first || maxCount == 0)
        return {first, 0};
    // Unsigned: between two saturated ends the difference does not fit a signed count.
    const uint64_t span = static_cast<uint64_t>(last) - static_cast<uint64_t>(first);
    // The limit is applied before adding 1, so even the widest span cannot overflow, and the
    // result never exceeds `maxCount`.
    return {first, static_cast<uint32_t>(std::min<uint64_t>(span, maxCount - 1) + 1)};
}

} // namespace zuzarader
