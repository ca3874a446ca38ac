/*
 * Compares each device callback with the one before it to find missed cycles, clock jumps and long
 * gaps. noteCallback hands the time, the driver's count and the device position to one helper
 * each, and each helper swaps its new value into mLast as it reads the old one. Totals outlive a
 * device restart, while mLast does not, so the first callback after a start only sets a baseline.
 * Log lines are rate-limited but the counting is not, and publish hands the totals to the core.
 */
#include "core/callback/device_watch.h"

#include "core/core_log.h"
#include "zuzarader/base/saturate.h"

#include <cmath>
#include <utility>

namespace zelkor {

void DeviceWatch::noteCallback(const smoothie::ProcessContext& context, uint32_t frames, uint32_t sampleRate,
                               double now) {
    noteInterval(now);
    if (context.missedCycles >= 0)
        noteMissedCycles(context.missedCycles);
    if (context.devicePosition >= 0)
        notePosition(context.devicePosition, sampleRate);
    // This must come last: notePosition needs the frame count of the previous callback, which was
    // played between the two positions.
    mLast.frames = frames;
}

void DeviceWatch::noteInterval(double now) {
    constexpr double kWindowSeconds = 60;
    // About 67 minutes, just under the largest 32-bit value, 4294967295.
    constexpr double kLongestMicroseconds = 4e9;
    if (mWindowStart <= 0)
        mWindowStart = now;
    // The closing minute's longest interval is kept beside the new one, so the published recent
    // figure doesn't drop to nothing when a window begins.
    if (now - mWindowStart >= kWindowSeconds) {
        mPreviousLongest = std::exchange(mWindowLongest, 0);
        mWindowStart = now;
    }
    if (const double last = std::exchange(mLast.time, now); last > 0) {
        const auto interval = saturate<uint32_t>(std::min((now - last) * 1e6, kLongestMicroseconds));
        mWindowLongest = std::max(mWindowLongest, interval);
        mLongest = std::max(mLongest, interval);
    }
}

void DeviceWatch::noteMissedCycles(int64_t count) {
    // The new count becomes the baseline even when it is the first or lower than the last; such a
    // count adds nothing.
    const int64_t last = std::exchange(mLast.missedCycles, count);
    if (last < 0 || count <= last)
        return;
    // The bound keeps a huge step in the driver's count within 32 bits.
    const auto missed = static_cast<uint32_t>(std::min<int64_t>(count - last, 1 << 30));
    mMissedCycles += missed;
    if (mMissedLog.admit())
        corePrintf(mCore, "[device] the driver says the device missed %u cycle%s (%u since the engine started)", missed,
                   missed == 1 ? "" : "s", mMissedCycles);
}

void DeviceWatch::notePosition(double position, uint32_t sampleRate) {
    const double last = std::exchange(mLast.position, position);
    // A device that ran without a break moves on by exactly the frames last played. From position
    // 1000 with 512 frames played, a new position of 2000 is a jump of 488. Differences under one
    // frame are ignored, since positions can be fractional.
    const double jump = position - last - mLast.frames;
    if (last < 0 || std::abs(jump) < 1)
        return;
    ++mClockJumps;
    mFramesJumped += saturate<uint32_t>(std::min(jump, 1e9));
    if (mJumpLog.admit())
        corePrintf(mCore,
                   "[device] the device's clock moved %+.0f frames (%+.1f ms) beyond the %u it played (%u jumps since "
                   "the engine started)",
                   jump, sampleRate == 0 ? 0 : jump * 1000 / sampleRate, mLast.frames, mClockJumps);
}

// Each silent callback is counted, also when the limiter holds the line back, so the logged total
// covers those passed over.
void DeviceWatch::noteSilence(uint32_t frames, BlockResult why) {
    ++mSilentCallbacks;
    if (mSilenceLog.admit())
        corePrintf(mCore, "[device] %u frames played as silence: %s (%u callbacks since the engine started)", frames,
                   why == BlockResult::busy ? "a control call held the engine" : "the engine had no block ready",
                   mSilentCallbacks);
}

void DeviceWatch::publish() const {
    coreSetDeviceCounters(mCore, {.missedCycles = mMissedCycles,
                                  .clockJumps = mClockJumps,
                                  .framesJumped = mFramesJumped,
                                  .silentCallbacks = mSilentCallbacks,
                                  .recentLongestIntervalUs = std::max(mWindowLongest, mPreviousLongest),
                                  .longestIntervalUs = mLongest});
}

} // namespace zelkor
