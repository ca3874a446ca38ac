/*
 * Runs one thread that sleeps until the next poll or the next refresh, whichever is earlier. A
 * poll that finds a change only sets the timer; the refresh itself comes in a later round of the
 * loop. The timer has no lock, because only this thread uses it.
 */
#include "zuzarader/midi/watcher.h"

#include "platform/thread.h"
#include "zuzarader/peripheral/stoppable_sleep.h"

#include <utility>

namespace zuzarader {
namespace {

using namespace std::chrono_literals;
using Clock = zelkor::platform::MonotonicClock;

constexpr auto kPollPeriod = 250ms;
constexpr auto kQuietTime = 200ms;
constexpr auto kFollowUpTime = 450ms;

void watch(std::stop_token stop, const std::function<bool()>& hasChanged, const std::function<void()>& refresh) {
    zelkor::platform::setThreadName("cw-midi-settle");
    SettleTimer timer;
    auto nextPoll = Clock::now() + kPollPeriod;
    while (sleepUnlessStopped(stop, std::min(nextPoll, timer.nextRefresh()))) {
        if (timer.nextRefresh() <= nextPoll) {
            refresh();
            timer.noteRefresh(Clock::now());
        } else {
            if (hasChanged())
                timer.noteChange(Clock::now());
            nextPoll = Clock::now() + kPollPeriod;
        }
    }
}

} // namespace

void SettleTimer::noteChange(Time now) {
    if (mFollowingUp)
        mChangedAgain = true;
    else
        mNextRefresh = now + kQuietTime;
}

void SettleTimer::noteRefresh(Time now) {
    // Flipped before `noteChange`, which would otherwise only set the flag again. A change seen
    // while following up thus starts a new round, 200 ms after this refresh.
    mFollowingUp = !mFollowingUp;
    mNextRefresh = mFollowingUp ? now + kFollowUpTime : Time::max();
    if (std::exchange(mChangedAgain, false))
        noteChange(now);
}

MidiWatcher::MidiWatcher(std::function<bool()> hasChanged, std::function<void()> refresh)
    : mThread(watch, std::move(hasChanged), std::move(refresh)) {}

} // namespace zuzarader
