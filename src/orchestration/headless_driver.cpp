#include "orchestration/headless_driver.h"

#include "core/processor.h"
#include "platform/thread.h"
#include "platform/time.h"

namespace zelkor {

namespace {

using namespace std::chrono_literals;

constexpr int32_t kFallbackRate = 48000;
/// A driver further behind than this skips the lost time instead of racing through it.
constexpr auto kCatchUpLimit = 100ms;
/// At a low enough rate a block lasts minutes, and a stop must not have to wait for its end.
constexpr auto kLongestSleep = 100ms;

class SystemPacer final : public HeadlessPacer {
public:
    Time now() override { return platform::MonotonicClock::now().time_since_epoch(); }
    void sleepUntil(Time time) override { platform::sleepUntil(platform::MonotonicClock::time_point(time)); }
    double wallSeconds() override { return platform::wallSeconds(); }
    double steadySeconds() override { return std::chrono::duration<double>(now()).count(); }
};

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

    for (uint64_t sampleTime = 0; !stop.stop_requested(); sampleTime += blockFrames) {
        BlockTiming timing{
            .sampleTime = sampleTime, .wallTime = mPacer->wallSeconds(), .steadyTime = mPacer->steadySeconds()};
        renderEngineBlock(core, timing, outputChannels);
        mProcessor.finishCallback();

        for (HeadlessPacer::Time slept = kLongestSleep; slept < period; slept += kLongestSleep) {
            mPacer->sleepUntil(next + slept);
            if (stop.stop_requested())
                return;
        }
        next += period;
        if (const HeadlessPacer::Time now = mPacer->now(); now - next > kCatchUpLimit)
            next = now;
        mPacer->sleepUntil(next);
    }
}

} // namespace zelkor
