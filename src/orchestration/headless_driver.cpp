#include "orchestration/headless_driver.h"

#include "core/processor.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "zuzarader/wait/wait_cell.h"

#include <utility>

namespace zelkor {

namespace {

using namespace std::chrono_literals;

constexpr int32_t kFallbackRate = 48000;
/// A driver further behind than this skips the lost time instead of racing through it.
constexpr auto kCatchUpLimit = 100ms;
/// At a low enough rate a block lasts minutes, and a stop must not have to wait for its end.
constexpr auto kLongestSleep = 100ms;
/// How long idle blocks may wait for their turn. A driver woken from a doze is that far behind by design, so it skips
/// lost time only when it is further behind than the doze and the catch-up limit together.
constexpr auto kDozeLength = 50ms;
/// How long the blocks must have been idle, and no packet have come, before the driver dozes. It covers what a
/// control verb sets going on another thread, and keeps a conversation with a client at one block a period.
constexpr auto kDozeGrace = 100ms;
/// The blocks over which the lateness of blocks is averaged.
constexpr int kLagSmoothing = 16;

class SystemPacer final : public HeadlessPacer {
public:
    Time now() override { return platform::MonotonicClock::now().time_since_epoch(); }
    void sleepUntil(Time time) override { platform::sleepUntil(platform::MonotonicClock::time_point(time)); }
    bool sleepUntilWoken(Time time, zuzarader::WaitCell& word, uint32_t seen) override {
        zuzarader::wait_until(word, seen, platform::MonotonicClock::time_point(time));
        return true;
    }
    double wallSeconds() override { return platform::wallSeconds(); }
    double steadySeconds() override { return std::chrono::duration<double>(now()).count(); }
};

double secondsOf(HeadlessPacer::Time time) { return std::chrono::duration<double>(time).count(); }

} // namespace

HeadlessDriver::HeadlessDriver(ZuzaraderProcessor& processor, std::shared_ptr<HeadlessPacer> pacer)
    : mProcessor(processor), mPacer(pacer ? std::move(pacer) : std::make_shared<SystemPacer>()) {}

void HeadlessDriver::start(ZuzaraderCore* core, int32_t sampleRate, int32_t outputChannels) {
    if (mThread.joinable())
        return;
    mThread = std::jthread([=, this](const std::stop_token& stop) {
        run(stop, core, sampleRate < 1 ? kFallbackRate : sampleRate, std::max(outputChannels, 0));
    });
}

void HeadlessDriver::run(const std::stop_token& stop, ZuzaraderCore* core, int32_t sampleRate,
                         uint32_t outputChannels) {
    platform::setThreadName("cw-headless");
    platform::promoteThread(platform::ThreadUrgency::audio);

    const uint32_t blockFrames = coreBlockFrames(core);
    const HeadlessPacer::Time period = HeadlessPacer::Time(1s) * blockFrames / sampleRate;
    HeadlessPacer::Time next = mPacer->now();
    coreAudioStarted(core, mPacer->wallSeconds(), mPacer->steadySeconds());

    zuzarader::WaitCell* const arrivals = coreArrivals(core);
    // A stop ends a doze at once, as it would the wait for a block.
    const std::stop_callback wakeOnStop(stop, [arrivals] {
        if (arrivals)
            zuzarader::wait_notify(*arrivals);
    });
    uint32_t arrived = arrivals ? arrivals->value.load() : 0;
    HeadlessPacer::Time busy = next; ///< When a block was last busy, or a packet last came.

    uint64_t sampleTime = 0;
    const auto render = [&](BlockTiming timing) {
        timing.sampleTime = sampleTime;
        renderEngineBlock(core, timing, outputChannels);
        mProcessor.finishCallback();
        sampleTime += blockFrames;
        return timing.idle;
    };

    // How late a block that waited for its time starts, on average. The blocks run after a doze are given it too, so
    // that the clock, which follows their times, sees them as it sees the others.
    HeadlessPacer::Time lag{};
    bool canDoze = arrivals != nullptr;
    while (!stop.stop_requested()) {
        const uint32_t seen = arrivals ? arrivals->value.load() : 0;
        if (const HeadlessPacer::Time late = mPacer->now() - next; late < period)
            lag += (late - lag) / kLagSmoothing;
        bool idle = render({.wallTime = mPacer->wallSeconds(), .steadyTime = mPacer->steadySeconds()});

        for (HeadlessPacer::Time slept = kLongestSleep; slept < period; slept += kLongestSleep) {
            mPacer->sleepUntil(next + slept);
            if (stop.stop_requested())
                return;
        }
        next += period;
        HeadlessPacer::Time now = mPacer->now();
        if (now - next > kCatchUpLimit)
            next = now;

        if (!idle || std::exchange(arrived, seen) != seen)
            busy = now;
        // Dozes follow one another for as long as the blocks stay idle and nothing comes in.
        while (canDoze && idle && now - busy >= kDozeGrace && arrivals->value.load() == seen && coreBeginDoze(core)) {
            canDoze = mPacer->sleepUntilWoken(next + kDozeLength, *arrivals, seen);
            // The blocks that fell due meanwhile run now, each with the times it would have had, and leave what came
            // in to the blocks of its own time. Those that fall due while they run are owed too.
            while (canDoze && !stop.stop_requested()) {
                now = mPacer->now();
                if (now - next > kCatchUpLimit + kDozeLength)
                    next = now;
                if (next > now)
                    break;
                const double late = secondsOf(now - next - lag);
                idle = render({.wallTime = mPacer->wallSeconds() - late,
                               .steadyTime = mPacer->steadySeconds() - late,
                               .takesMessages = false});
                next += period;
            }
            coreEndDoze(core);
        }
        mPacer->sleepUntil(next);
    }
}

} // namespace zelkor
