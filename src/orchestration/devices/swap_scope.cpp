#include "orchestration/devices/swap_scope.h"

#include "orchestration/engine_parts.h"

#include <cmath>

namespace zelkor {

using namespace std::chrono_literals;
using Clock = platform::MonotonicClock;

SwapScope::SwapScope(DeviceRig& rig, bool cold)
    : mRig(rig), mEngine(rig.engine), mCold(cold), mRateAndBufferBefore(rig.currentRateAndBuffer()) {
    if (mCold)
        announceRebuild();
    fadeOutAndWait();
    if (mCold)
        pauseNrtGateway();
    mEngine.sources.stopAudioSource();
    mCoreScope.emplace(mEngine.core);
    if (mCold)
        removeGuest();
}

SwapScope::~SwapScope() { resumeNrtGateway(); }

void SwapScope::promoteToCold() {
    if (std::exchange(mCold, true))
        return;
    announceRebuild();
    pauseNrtGateway();
    removeGuest();
}

void SwapScope::announceRebuild() {
    mEngine.status.setState(EngineState::restarting, "rate-change");
    corePrepareRebuild(mEngine.core);
}

void SwapScope::fadeOutAndWait() {
    ZuzaraderProcessor& processor = mEngine.processor;
    if (mEngine.sources.kind() == AudioSourceKind::deviceCallback) {
        processor.requestFadeOut();
        const std::chrono::microseconds threeBuffers(int64_t(3'000'000) * std::max(processor.startBuffer(), 1u) /
                                                     std::max(processor.startRate(), 1u));
        const auto patience = std::max<std::chrono::microseconds>(threeBuffers, 250ms);
        const Clock::time_point limit = Clock::now() + 1s;

        zuzarader::WaitCell& callbacks = processor.callbackWord();
        for (uint32_t seen = callbacks.value; !processor.fadeOutDone(); seen = callbacks.value) {
            const Clock::time_point now = Clock::now();
            if (now >= limit || !wait_until(callbacks, seen, std::min(limit, now + patience))) {
                mRig.engineLog("[engine] restart: the device stopped calling before its fade-out ended");
                break;
            }
        }
    }
    processor.setFadeOutDone();
}

void SwapScope::pauseNrtGateway() {
    mPauseAsked = true;
    mGatewayPaused = mEngine.control.pauseNrtGateway();
}

void SwapScope::resumeNrtGateway() {
    if (std::exchange(mPauseAsked, false))
        mEngine.control.resumeNrtGateway();
}

void SwapScope::removeGuest() {
    mEngine.control.recordRefusal("rebuilding");
    coreRebuild(mEngine.core);
    if (mGatewayPaused)
        mEngine.control.pumpEgress();
}

void SwapScope::restartCoreAtRate(double rate) {
    mEngine.control.recordRefusal("no instance");
    if (mEngine.config.onBeforeRebuild)
        mEngine.config.onBeforeRebuild();
    coreRestartAtRate(mEngine.core, rate, std::max(mRig.currentRateAndBuffer().second, 0));
}

SwapScope::Outcome SwapScope::finish(bool measureRate) {
    if (const auto now = mRig.currentRateAndBuffer(); !mCold && now != mRateAndBufferBefore)
        coreSetupChanged(mEngine.core, now.first, std::max(now.second, 0));
    resumeNrtGateway();

    Outcome outcome{.started = mEngine.sources.startAudioSource()};
    if (outcome.started && measureRate)
        outcome.sessionRate = measureCallbackRate(mRig);
    if (outcome.sessionRate == 0)
        mEngine.processor.resetTiming();
    mCoreScope.reset();
    return outcome;
}

double measureCallbackRate(DeviceRig& rig) {
    ZuzaraderProcessor& processor = rig.engine.processor;
    const double rate = processor.startRate();
    const double buffer = processor.startBuffer();
    if (!rig.session || rig.engine.sources.kind() != AudioSourceKind::deviceCallback || rate <= 0 || buffer <= 0)
        return 0;

    const smoothie::DeviceStatus status = rig.session->deviceStatus();
    const double reported = status.alive && status.reportedRate > 0 ? status.reportedRate : rate;
    rig.sessionRate = wholeHertz(reported);
    if (wholeHertz(reported) == wholeHertz(rate))
        return 0;

    // A third of a second's worth.
    const uint32_t needed = std::max(saturate<uint32_t>(rate / (3 * buffer)), 16u);
    zuzarader::WaitCell& callbacks = processor.callbackWord();
    const uint32_t first = callbacks.value;
    const Clock::time_point start = Clock::now();
    uint32_t seen = first;
    for (; seen - first < needed; seen = callbacks.value)
        if (!wait_until(callbacks, seen, start + 1s))
            return 0;

    const std::chrono::duration<double> elapsed = Clock::now() - start;
    const double ratio = (seen - first) * buffer / (elapsed.count() * rate);
    return std::abs(ratio - 1) > std::abs(ratio - reported / rate) ? reported : 0;
}

} // namespace zelkor
