/*
 * Judges a device by samples its caller passes in. One class tells from the callback count whether
 * callbacks come, another measures the delivered frame rate over windows, and the third turns
 * lasting skew into a decision. Callers ask `decide`, act, then call `record`, which moves the
 * escalation on.
 */
#include "orchestration/devices/detectors.h"

#include <cmath>

namespace zelkor {

StallDetector::Verdict StallDetector::observe(uint32_t count, int64_t now) {
    if (count != mCount) {
        // The first count is backdated to skip settling: at 5000 with a limit of 1000,
        // `mResumedAt` is 4000 and the verdict is running.
        if (!mCount)
            mResumedAt = now - mLimit;
        else if (now - mChangedAt >= mLimit)
            mResumedAt = now;
        mChangedAt = now;
        mCount = count;
    }
    if (now - mChangedAt >= mLimit)
        return Verdict::stalled;
    return now - mResumedAt < mLimit ? Verdict::settling : Verdict::running;
}

std::optional<RateSkewEstimator::Window> RateSkewEstimator::update(uint64_t frames, double framesPerMs, int64_t now) {
    const bool continues =
        framesPerMs > 0 && framesPerMs == mFramesPerMs && now - mLast.time <= mLargestGap && frames >= mLast.frames;
    mLast = {frames, now};
    if (!continues) {
        mFramesPerMs = framesPerMs;
        mStart = mLast;
        mSkewedInARow = 0;
        return std::nullopt;
    }
    if (now - mStart.time < mWindow)
        return std::nullopt;

    // At 48 frames per ms, 2000 ms promise 96000 frames; 88200 delivered give 0.91875.
    mRatio = double(frames - mStart.frames) / (double(now - mStart.time) * framesPerMs);
    const bool withinTolerance = std::abs(mRatio - 1) <= mTolerance;
    mSkewedInARow = withinTolerance ? 0 : mSkewedInARow + 1;
    mStart = mLast;
    return Window{mRatio, withinTolerance};
}

void RateSkewEstimator::rearm() {
    // A rate of 0 matches no valid sample, so the next update starts a new window.
    mFramesPerMs = 0;
    mSkewedInARow = 0;
}

int32_t RecoveryEscalation::nextAttempt(const RateObservation& observation) const {
    const bool sameFault = observation.reportsAnotherRate() ||
                           (!mLast.reportsAnotherRate() && std::abs(mLast.ratio - observation.ratio) <= mTolerance);
    return sameFault ? mAttempts + 1 : 1;
}

RecoveryEscalation::Decision RecoveryEscalation::decide(const RateObservation& observation) const {
    if (mState != State::recovering)
        return mState == State::adopted ? Decision::persists : Decision::givenUp;
    // A device reporting another rate is reopened once and adopted on the second attempt.
    const int32_t threshold = observation.reportsAnotherRate() ? 2 : mMostAttempts;
    return nextAttempt(observation) >= threshold ? Decision::adopt : Decision::recover;
}

void RecoveryEscalation::record(const RateObservation& observation) {
    if (mState != State::recovering) {
        mState = State::givenUp;
        return;
    }
    // Decided before the two fields below change, as `decide` reads them.
    if (decide(observation) == Decision::adopt)
        mState = State::adopted;
    mAttempts = nextAttempt(observation);
    mLast = observation;
}

void RecoveryEscalation::reset() {
    // Giving up is final; only an adopted rate returns to recovering.
    if (mState == State::adopted)
        mState = State::recovering;
}

} // namespace zelkor
