// The verbs by which clients read and change the timelines. They run on the caller's thread, which must be one that
// may wait and allocate.
#pragma once

#include "clock/clock_request.h"
#include "clock/zuzarader_clock.h"

namespace zelkor {

/// Where changes to the Link timeline go instead, for a caller that turns them into `ClockCommand`s.
struct ClockVerbHooks {
    std::function<void(double bpm, double time)> setTempo;
    std::function<void(bool playing)> setPlaying;
    std::function<void(int32_t numerator, int32_t denominator)> setMeter;
};

/// False for a verb that is not the clock's own. A malformed request, or one with the wrong arguments, is taken and
/// dropped. With hooks, only the timelines' verbs are taken.
bool handleClockVerb(ZuzaraderClock& clock, const ClockRequest& request, const ClockVerbHooks* hooks = nullptr);

/// Answers a request that nobody took. One that cannot be read is only logged.
void replyClockUnsupported(ZuzaraderCore* core, const ClockRequest& request);

/// The list of timelines as a message; empty when that would be longer than 2048 bytes.
std::vector<uint8_t> buildTimelinesReply(std::string_view address, std::span<const TimelineInfo> timelines,
                                         std::optional<int32_t> tag);

} // namespace zelkor
