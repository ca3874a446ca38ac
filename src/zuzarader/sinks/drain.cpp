#include "zuzarader/sinks/drain.h"

#include "platform/thread.h"

#include <mutex>
#include <thread>

namespace zuzarader {
namespace {

using namespace std::chrono_literals;
using zelkor::platform::Deadline;

constexpr std::chrono::nanoseconds kShortestSleep = 100us;
/// Time tags follow the wall clock, which may be set while the thread sleeps.
constexpr std::chrono::nanoseconds kLongestSleep = 1s;

constinit WaitCell gBell;
/// Raised before the thread's last look for work, so that a later message finds it and rings.
constinit std::atomic<bool> gSleeping = false;

class Drain {
public:
    /// Never destroyed: nobody joins the thread, which may still be running when the process exits.
    static Drain& instance() {
        static Drain& drain = *new Drain;
        return drain;
    }

    void enlist(std::weak_ptr<SinkRegistry> sinks) {
        const std::lock_guard guard(mListMutex);
        std::erase_if(mRegistries, [](const auto& entry) { return entry.expired(); });
        mRegistries.push_back(std::move(sinks));
    }

    void start() {
        const std::lock_guard guard(mStartMutex);
        if (mRunning)
            return;
        std::thread([this] { sink_drain_loop(); }).detach();
        mRunning = true;
    }

private:
    void sink_drain_loop() {
        zelkor::platform::setThreadName("cw-sink-drain");
        while (true) {
            const Deadline deadline = deliverDue();
            if (!sleep(deadline) && retire())
                return;
        }
    }

    /// Returns when to look again.
    Deadline deliverDue() {
        const TimeTag now = timetag_now();
        std::optional<TimeTag> earliest;
        forEachSink([&](SinkRecord& sink) {
            const auto next = sink.drain(now);
            if (next && (!earliest || timetag_difference(*next, *earliest) < 0))
                earliest = next;
        });
        if (!earliest)
            return {};
        const auto wait = timetag_until(*earliest).value_or(0s);
        return zelkor::platform::deadlineAfter(std::clamp(wait, kShortestSleep, kLongestSleep));
    }

    /// False, at once, when there is no sink to wait for.
    bool sleep(Deadline deadline) {
        const uint32_t rings = gBell.value;
        gSleeping = true;
        bool hasNews = false;
        const bool hasSinks = forEachSink([&](SinkRecord& sink) { hasNews = hasNews || sink.hasNews(); });
        if (hasSinks && !hasNews)
            wait_until(gBell, rings, deadline);
        gSleeping = false;
        return hasSinks;
    }

    /// Looks again under the lock, for a sink whose adder saw the thread still running.
    bool retire() {
        const std::lock_guard guard(mStartMutex);
        mRunning = forEachSink([](SinkRecord&) {});
        return !mRunning;
    }

    /// True when there was any.
    template <class Visit>
    bool forEachSink(Visit visit) {
        bool any = false;
        for (const auto& sinks : liveRegistries()) {
            sinks->forEach([&](SinkRecord& sink) {
                any = true;
                visit(sink);
            });
        }
        return any;
    }

    std::vector<std::shared_ptr<SinkRegistry>> liveRegistries() {
        std::vector<std::shared_ptr<SinkRegistry>> live;
        const std::lock_guard guard(mListMutex);
        for (const auto& entry : mRegistries)
            if (auto sinks = entry.lock())
                live.push_back(std::move(sinks));
        return live;
    }

    std::mutex mListMutex;
    std::vector<std::weak_ptr<SinkRegistry>> mRegistries;
    std::mutex mStartMutex; ///< Taken before the other, never after it.
    bool mRunning = false;
};

} // namespace

void enlistForDraining(std::weak_ptr<SinkRegistry> sinks) { Drain::instance().enlist(std::move(sinks)); }

void start_drain_thread(ZuzaraderCore* log) try { Drain::instance().start(); } catch (const std::system_error& error) {
    log_line(log, "[sinks] could not start the drain thread: %s", error.code().message().c_str());
}

void wakeDrainThread() {
    if (gSleeping && gSleeping.exchange(false))
        wait_notify(gBell);
}

} // namespace zuzarader
