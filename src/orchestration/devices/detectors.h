// The watchdog's judgement, apart from its thread and its clock. Times are milliseconds. For one thread.
#pragma once

#include <cstdint>
#include <optional>

namespace zelkor {

/// Tells from a count of callbacks whether they still come.
class StallDetector {
public:
    enum class Verdict {
        running,
        settling, ///< They came back less than one limit ago, and their rate means little yet.
        stalled,
    };

    explicit StallDetector(int64_t limit) : mLimit(limit) {}

    Verdict observe(uint32_t count, int64_t now);

private:
    const int64_t mLimit;
    std::optional<uint32_t> mCount;
    int64_t mChangedAt = 0;
    int64_t mResumedAt = 0;
};

/// Compares, window by window, the frames that a device delivers with those its nominal rate promises.
class RateSkewEstimator {
public:
    struct Window {
        double ratio; ///< Frames delivered over frames expected.
        bool withinTolerance;
    };

    RateSkewEstimator(int64_t window, int64_t largestGap, double tolerance)
        : mWindow(window), mLargestGap(largestGap), mTolerance(tolerance) {}

    /// Returns the window that this sample completes. After a gap, or when the count goes back or the rate changes,
    /// it starts afresh.
    std::optional<Window> update(uint64_t frames, double framesPerMs, int64_t now);
    void rearm();

    int32_t skewedWindowsInARow() const { return mSkewedInARow; }
    double ratio() const { return mRatio; }

private:
    struct Sample {
        uint64_t frames = 0;
        int64_t time = 0;
    };

    const int64_t mWindow;
    const int64_t mLargestGap;
    const double mTolerance;
    double mFramesPerMs = 0; ///< 0 until the first sample.
    Sample mStart;
    Sample mLast;
    int32_t mSkewedInARow = 0;
    double mRatio = 1;
};

struct RateObservation {
    double ratio = 1;
    int32_t reportedRate = 0; ///< What the device says it runs at.
    int32_t nominalRate = 0;  ///< What it was started at.

    bool reportsAnotherRate() const { return reportedRate > 0 && nominalRate > 0 && reportedRate != nominalRate; }
};

/// Against a lasting skew: reopen the device, then adopt its real rate, then leave it alone for good.
class RecoveryEscalation {
public:
    enum class Decision { recover, adopt, persists, givenUp };

    /// Two ratios within `tolerance` of each other are the same fault.
    RecoveryEscalation(int32_t mostAttempts, double tolerance) : mMostAttempts(mostAttempts), mTolerance(tolerance) {}

    Decision decide(const RateObservation& observation) const;
    /// The decision on this observation has been carried out.
    void record(const RateObservation& observation);
    /// The device has been healthy for a while.
    void reset();

    int32_t attempts() const { return mAttempts; }

private:
    enum class State { recovering, adopted, givenUp };

    int32_t nextAttempt(const RateObservation& observation) const;

    const int32_t mMostAttempts;
    const double mTolerance;
    State mState = State::recovering;
    int32_t mAttempts = 0;
    RateObservation mLast;
};

} // namespace zelkor
