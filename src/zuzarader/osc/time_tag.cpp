/*
 * Converts times to and from 32.32 fixed-point tags, with whole seconds and fraction handled apart
 * so that the integer products stay within 64 bits.
 */
#include "zuzarader/osc/time_tag.h"

#include "zuzarader/base/saturate.h"

#include <algorithm>

namespace zuzarader {
namespace {

using std::chrono::nanoseconds;

constexpr uint64_t kNanosPerSecond = 1'000'000'000;

} // namespace

TimeTag timetag_now() { return timetag_from_filetime(std::chrono::system_clock::now().time_since_epoch()); }

TimeTag timetag_from_filetime(nanoseconds sinceEpoch) {
    const uint64_t nanos = std::max(sinceEpoch, nanoseconds::zero()).count();
    // The remainder is below 2^30, so the shift cannot overflow. Half a second gives 2^31.
    return (nanos / kNanosPerSecond + kUnixEpochSeconds) << 32 | (nanos % kNanosPerSecond << 32) / kNanosPerSecond;
}

TimeTag timetag_from_seconds(double seconds) {
    const auto whole = zelkor::saturate<uint32_t>(seconds);
    return TimeTag{whole} << 32 | zelkor::saturate<uint32_t>((seconds - whole) * 0x1p32);
}

std::optional<nanoseconds> timetag_until(TimeTag tag, TimeTag now) {
    if (timetag_is_due(tag, now))
        return {};
    // Unsigned subtraction stays right when the seconds wrap between the two tags.
    const uint64_t ahead = tag - now;
    return nanoseconds((ahead >> 32) * kNanosPerSecond + ((ahead & UINT32_MAX) * kNanosPerSecond >> 32));
}

} // namespace zuzarader
