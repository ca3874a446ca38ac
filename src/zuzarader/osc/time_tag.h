// OSC and NTP time: seconds since 1900 in the high 32 bits, their fraction in the low 32.
//
// Tags are compared as the numbers they are, so that a time before now is past however long ago it lies: a client that
// stamps a bundle with Unix time by mistake (1956 in these terms) gets it performed late, not kept for 65 years. The
// seconds wrap in February 2036, and only two tags within `kAcrossTheWrap` of each other on either side of that moment
// are compared across it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

namespace zuzarader {

using TimeTag = uint64_t;

constexpr uint64_t kUnixEpochSeconds = 2'208'988'800;

/// 0 and 1 mean "now".
constexpr bool timetag_is_immediate(TimeTag tag) { return tag <= 1; }

/// Longer than a client is likely to schedule ahead across the wrap, and far shorter than the distance to any date
/// that a client may mistake for a time tag.
constexpr uint64_t kAcrossTheWrap = uint64_t{1} << 48; // 2^16 s, about 18 hours

/// How long after `from` the tag `to` lies, in units of 2^-32 s, held within the range of the result.
constexpr int64_t timetag_difference(TimeTag to, TimeTag from) {
    constexpr uint64_t kLongest = INT64_MAX;
    const uint64_t ahead = to - from, behind = from - to;
    if (ahead < kAcrossTheWrap || (behind >= kAcrossTheWrap && to > from))
        return static_cast<int64_t>(std::min(ahead, kLongest));
    return -static_cast<int64_t>(std::min(behind, kLongest));
}

/// With a `now` of 0 or 1, which is no time at all, only immediate tags are due.
constexpr bool timetag_is_due(TimeTag tag, TimeTag now) {
    return timetag_is_immediate(tag) || (!timetag_is_immediate(now) && timetag_difference(tag, now) <= 0);
}

/// The system clock.
TimeTag timetag_now();
/// The system clock's reading as a tag. Our system clock is CLOCK_REALTIME (`std::chrono::system_clock`), which
/// counts nanoseconds since 1970-01-01 UTC; 2208988800 s are added for 1900, and the fraction is truncated. A time
/// before 1970 gives the tag of 1970.
TimeTag timetag_from_filetime(std::chrono::nanoseconds sinceEpoch);
/// From seconds since 1900. NaN and negative times give 0, and times beyond the era its last tag.
TimeTag timetag_from_seconds(double seconds);

/// Empty when the tag is due.
std::optional<std::chrono::nanoseconds> timetag_until(TimeTag tag, TimeTag now = timetag_now());

/// The order in which waiting messages leave: immediate ones first, then by time, and otherwise as they arrived.
struct DueKey {
    TimeTag time;
    uint64_t order;

    constexpr bool before(const DueKey& other) const {
        const bool immediate = timetag_is_immediate(time);
        if (immediate != timetag_is_immediate(other.time))
            return immediate;
        return immediate || time == other.time ? order < other.order : timetag_difference(time, other.time) < 0;
    }
};

} // namespace zuzarader
