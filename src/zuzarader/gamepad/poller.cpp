/*
 * Runs the polling loop on a thread of its own. Other threads only append rumble commands under a
 * mutex; each pass takes them all, ends rumbles that are due, reads the open controllers and, when
 * a probe is due, opens new ones. Everything else lives in a `PollState` local to that thread, so
 * it needs no lock, and its destructor reports the remaining controllers as gone when the loop
 * ends.
 */
#include "zuzarader/gamepad/poller.h"

#include "platform/thread.h"
#include "zuzarader/base/saturate.h"
#include "zuzarader/peripheral/slug.h"
#include "zuzarader/peripheral/stoppable_sleep.h"

#include <utility>

namespace zuzarader {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kMaxPads = 4;
constexpr auto kPassPeriod = 4ms;
constexpr auto kProbePeriod = 1s;
/// No thread of the process can start while a library is being loaded, so the first look waits for the launch to end.
constexpr auto kFirstProbeDelay = 50ms;

uint16_t motorSpeed(float level) { return zelkor::saturate<uint16_t>(level * UINT16_MAX); }

/// The controllers that are connected, in the order in which they came.
class PollState {
public:
    explicit PollState(GamepadListener& listener) : mListener(listener) {}

    ~PollState() {
        for (const Pad& pad : mPads) {
            mListener.onDisconnected(pad.slug);
            pad.device->setMotors(0, 0);
        }
    }

    // With no controllers the thread sleeps until the next probe, so a command queued meanwhile
    // waits until then.
    Clock::time_point nextPass() const { return mPads.empty() ? mNextProbe : Clock::now() + kPassPeriod; }

    void poll_pads() {
        mSystem->update();
        // `erase` returns the element after the removed one, so no controller is skipped in this
        // pass.
        for (auto pad = mPads.begin(); pad != mPads.end();)
            pad = pad_update(*pad) ? pad + 1 : mPads.erase(pad);
        if (Clock::now() >= mNextProbe) {
            while (mPads.size() < kMaxPads && pad_connect()) {
            }
            mNextProbe = Clock::now() + kProbePeriod;
        }
    }

    void rumble(const Rumble& command) {
        for (Pad& pad : mPads) {
            if (command.target != kEveryGamepad && command.target != pad.slug)
                continue;
            pad.device->setMotors(motorSpeed(command.low), motorSpeed(command.high));
            // `max()` is never reached, so a rumble without a duration runs until another command
            // replaces it.
            pad.rumbleEnd = command.durationMs > 0ms ? Clock::now() + command.durationMs : Clock::time_point::max();
        }
    }

    void expire_rumble() {
        // A `Rumble` with only a target has zero speeds and no duration: it stops the motors and
        // sets `rumbleEnd` back to `max()`, so it does not expire again. The vector itself is not
        // changed during the loop.
        for (const Pad& pad : mPads)
            if (pad.rumbleEnd <= Clock::now())
                rumble({pad.slug});
    }

private:
    struct Pad {
        std::unique_ptr<Gamepad> device;
        std::string slug;
        PadState state{};
        Clock::time_point rumbleEnd = Clock::time_point::max();
    };

    bool pad_connect() {
        std::unique_ptr<Gamepad> device = mSystem->openAnother();
        if (!device)
            return false;
        std::vector<std::string> taken;
        for (const Pad& pad : mPads)
            taken.push_back(pad.slug);
        // Rumble targets and listeners tell controllers apart by slug alone, so those in use are
        // passed along.
        std::string slug = freeSlug(device->name(), taken);
        // Announced before it is stored, and so before its first reading can produce a change.
        mListener.onConnected(slug);
        mPads.push_back({std::move(device), std::move(slug)});
        return true;
    }

    /// False for a controller that has gone.
    bool pad_update(Pad& pad) {
        const std::optional<PadReading> reading = pad.device->read();
        const TimeTag time = timetag_now();
        // A lost controller first lets go of what it held. The disconnection must come after that,
        // because `GamepadInstance` drops changes for a slug it no longer lists.
        for (const InputChange& change : reading ? pad.state.diff_pad_state(*reading) : pad.state.release_all())
            mListener.onChange(pad.slug, change, time);
        if (!reading)
            mListener.onDisconnected(pad.slug);
        return reading.has_value();
    }

    GamepadListener& mListener;
    // Declared before `mPads`, so that it is destroyed after the devices it opened.
    const std::unique_ptr<GamepadSystem> mSystem = openMachineGamepads();
    std::vector<Pad> mPads;
    Clock::time_point mNextProbe = Clock::now() + kFirstProbeDelay;
};

} // namespace

// `mThread` is the last member: the mutex and the queue exist before the thread starts, and the
// thread is joined before they are destroyed.
GamepadPoller::GamepadPoller(GamepadListener& listener)
    : mThread([this, &listener](std::stop_token stop) { poll_thread_main(stop, listener); }) {}

void GamepadPoller::rumble(Rumble command) {
    const std::lock_guard guard(mMutex);
    mCommands.push_back(std::move(command));
}

void GamepadPoller::poll_thread_main(std::stop_token stop, GamepadListener& listener) {
    zelkor::platform::setThreadName("zuzarader-gamepad");
    PollState state(listener);
    while (sleepUnlessStopped(stop, state.nextPass())) {
        // Commands go first: one that has waited through an idle second is not meant for a newcomer.
        for (const Rumble& command : takeCommands())
            state.rumble(command);
        state.expire_rumble();
        state.poll_pads();
    }
}

std::vector<Rumble> GamepadPoller::takeCommands() {
    // The queue is swapped out under the lock, so the motors are driven without it.
    const std::lock_guard guard(mMutex);
    return std::exchange(mCommands, {});
}

} // namespace zuzarader
