// Turns the time stamps of one MIDI input into wall time. A message can only arrive late, so the smallest gap seen
// between the two clocks is the true one. It is forgotten after 10 to 20 seconds, because the clocks drift.
#pragma once

#include "zuzarader/osc/time_tag.h"

#include <algorithm>

namespace zuzarader {

class MidiStamp {
public:
    using Micros = std::chrono::microseconds;

    /// `now` is the wall time since 1970. A stamp of 0 is none.
    TimeTag timeOf(Micros stamp, Micros now) {
        if (stamp == Micros::zero())
            return timetag_from_filetime(now);
        if (now - mWindowStart >= kWindow) {
            mPreviousGap = mCurrentGap;
            mCurrentGap = Micros::max();
            mWindowStart = now;
        }
        mCurrentGap = std::min(mCurrentGap, now - stamp);
        return timetag_from_filetime(stamp + std::min(mCurrentGap, mPreviousGap));
    }

private:
    static constexpr std::chrono::seconds kWindow{10};

    Micros mWindowStart{};
    Micros mCurrentGap = Micros::max();
    Micros mPreviousGap = Micros::max();
};

} // namespace zuzarader
