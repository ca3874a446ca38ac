/*
 * Gives each audio block its time and notices when audio comes back after a pause. `beginBlock`
 * compares the clocks with the last reading, re-anchors the audio clock when asked to or after a
 * pause, advances it, publishes the result and answers clients waiting for it to settle;
 * `endBlock` then notes how far the block reached. The last readings live in the arena, so one
 * must be set before `beginBlock` runs, while `audioStarted` checks for it.
 */
#include "core/block_clock.h"

namespace zelkor {
namespace {

constexpr double kLongestUnnoticedPause = 0.1;

} // namespace

void BlockClock::coreWireClock(ZuzaraderArena& arena, bool isNewArena) {
    // Set even with no clock wired, so that the next block with a known rate starts afresh.
    mReanchor = true;
    CoreClock* const wired = clock();
    if (!wired)
        return;
    if (isNewArena)
        wired->resetSettle();
    wired->useTimeline(&arena.timeline);
    wired->setPositionRecord(&arena.sampleClock.position);
    wired->setOffsetSource(&arena.clockOffsetMs);
}

bool BlockClock::followsTheWall() const {
    const CoreClock* const wired = clock();
    return !wired || !wired->externalTimeMode();
}

bool BlockClock::audioStarted(double wallTime, double steadyTime) {
    mReanchor = true;
    return mOutbox.arena() && followsTheWall() && checkResumed(wallTime, steadyTime, 0);
}

bool BlockClock::checkResumed(double wallTime, double steadyTime, double audioSeconds) {
    SampleClock& noted = mOutbox.arena()->sampleClock;
    const double lastWall = noted.wallTime.load(std::memory_order_relaxed);
    const double lastSteady = noted.steadyTime.load(std::memory_order_relaxed);
    noted.wallTime.store(wallTime, std::memory_order_relaxed);
    noted.steadyTime.store(steadyTime, std::memory_order_relaxed);

    // The steady clock is preferred, as setting the wall clock does not move it. With no earlier
    // reading of either, the elapsed time is 0.
    const double elapsed = steadyTime > 0 && lastSteady > 0 ? steadyTime - lastSteady
                           : lastWall > 0                   ? wallTime - lastWall
                                                            : 0;
    // With 0.5 seconds elapsed and 0.02 seconds of audio played, the pause is 0.48.
    const double pause = elapsed - audioSeconds;
    // The negation makes NaN count as no pause.
    if (!(pause > kLongestUnnoticedPause))
        return false;
    mOutbox.log("[clock] audio resumed after %.3fs", pause);
    return true;
}

bool BlockClock::resumedBefore(const BlockTiming& timing, double rate, bool isFirstBlock) {
    if (!followsTheWall())
        return false;
    // The blocks of one callback share a reading of the clocks. Measuring from the first of them keeps a long device
    // buffer from looking like a pause.
    const SampleClock& noted = mOutbox.arena()->sampleClock;
    if (!isFirstBlock && timing.wallTime == noted.wallTime && timing.steadyTime == noted.steadyTime)
        return false;
    const uint64_t earlier = std::exchange(mSampleTimeAtReading, timing.sampleTime);
    // Audio since the last new reading: at 48000 Hz, four blocks of 128 frames are 512 frames, or
    // about 0.011 seconds. A sample time that ran backwards counts as 0 frames.
    const uint64_t frames = isFirstBlock || timing.sampleTime < earlier ? 0 : timing.sampleTime - earlier;
    return checkResumed(timing.wallTime, timing.steadyTime, static_cast<double>(frames) / rate);
}

void BlockClock::beginBlock(BlockTiming& timing, uint32_t frames, CoreLinkAudio* linkAudio) {
    // Holds for the early returns below; with a clock wired, `advance` replaces it.
    timing.blockTime = timing.wallTime;
    timing.linkHostTime = timing.hostTime;
    PerformanceMetrics& metrics = mOutbox.arena()->metrics;
    const double rate = metrics.sampleRate.get();
    if (rate <= 0)
        return;

    const bool reanchorWanted = mReanchor.load() && mReanchor.exchange(false);
    const bool resumed = resumedBefore(timing, rate, reanchorWanted);
    CoreClock* const wired = clock();
    if (!wired)
        return;

    const auto position = static_cast<double>(timing.sampleTime);
    // Taken before the reset and `advance`, so that a change made by either shows in the
    // comparison below.
    const int32_t generation = wired->publishedGeneration();
    const bool resets = reanchorWanted || resumed || !wired->isRunning();
    if (resets) {
        wired->resetAudioClock(position, rate, timing.wallTime, wired->timeAtFrameOffset(frames));
        if (linkAudio)
            linkAudio->resetTimeMapping();
    }

    timing.blockTime = wired->advance(position, rate, timing.wallTime);
    if (const double step = wired->takeClockStep(); step != 0)
        mOutbox.log("[clock] wall clock and audio clock have diverged by %+.1f ms", step * 1000);
    wired->publishPosition(position, rate, timing.blockTime, frames);
    if (resets || wired->publishedGeneration() != generation)
        wired->publishStatus(metrics, timing.blockTime, kStatusQuantum);
    if (mWaiters.count != 0)
        answerWaiters();

    if (linkAudio) {
        // A block that comes later than its time is one a driver renders to catch up; beyond the longest pause that
        // goes unnoticed, the clocks and the map were reset above instead.
        const double late =
            followsTheWall() ? std::clamp(timing.wallTime - timing.blockTime, 0.0, kLongestUnnoticedPause) : 0.0;
        const int64_t mapped = linkAudio->mapAudioTimeToHost(position, rate, late);
        // Only fills in a host time that was not given. A negative one becomes 0, as it would wrap
        // to a huge unsigned value.
        if (timing.hostTime == 0)
            timing.linkHostTime = static_cast<uint64_t>(std::max<int64_t>(mapped, 0));
    }
}

void BlockClock::endBlock(const BlockTiming& timing, uint32_t frames) {
    if (CoreClock* wired = clock())
        wired->setFramePosition(static_cast<double>(timing.sampleTime + frames));
}

// False both while unsettled and when the outbox has no room, so a waiter stays in the list and is
// tried again at a later block.
bool BlockClock::answer(const Waiter& waiter) {
    const CoreClock* const wired = clock();
    if (!wired || !wired->isSettled())
        return false;
    OscBuffer<64> reply("/zuzarader/clock/settled/wait.reply", waiter.token, wired->settledOffsetUs(),
                        wired->settleBlocks());
    return mOutbox.sendIfRoom(waiter.source, reply.finish());
}

void BlockClock::answerWaiters() {
    const std::span waiting(mWaiters.waiting.data(), mWaiters.count);
    // Stops at the first waiter it cannot answer, which keeps their order. Of five waiting with
    // two answered, the other three move to the front and the count becomes 3.
    const auto unanswered = std::ranges::find_if_not(waiting, [this](const Waiter& waiter) { return answer(waiter); });
    mWaiters.count = std::shift_left(waiting.begin(), waiting.end(), unanswered - waiting.begin()) - waiting.begin();
}

bool BlockClock::awaitSettling(int32_t source, int32_t token) {
    if (answer({source, token}))
        return true;
    if (mWaiters.count == mWaiters.waiting.size())
        return false;
    mWaiters.waiting[mWaiters.count++] = {source, token};
    return true;
}

} // namespace zelkor
