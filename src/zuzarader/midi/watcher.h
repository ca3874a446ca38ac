// Notices that MIDI ports have come or gone. The system sends no word of it, so a thread looks four times a second.
#pragma once

#include "platform/time.h"

#include <functional>
#include <thread>

namespace zuzarader {

/// When to list the ports again. A device's ports turn up one by one and may not open at once, so it is 200 ms after
/// the last of a burst of changes, and once more 450 ms later.
class SettleTimer {
public:
    using Time = zelkor::platform::MonotonicClock::time_point;

    void noteChange(Time now);
    void noteRefresh(Time now);

    /// `Time::max()` when nothing is to be done.
    Time nextRefresh() const { return mNextRefresh; }

private:
    Time mNextRefresh = Time::max();
    bool mFollowingUp = false;
    bool mChangedAgain = false; ///< While following up.
};

class MidiWatcher {
public:
    /// Both are called on the watcher's thread, which destruction waits for.
    MidiWatcher(std::function<bool()> hasChanged, std::function<void()> refresh);

private:
    std::jthread mThread;
};

} // namespace zuzarader
