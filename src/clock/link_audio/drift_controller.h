// Steers how many source frames a render takes, so that the read position stays on the beat grid although the
// sender's sample clock is not ours. All amounts are source frames.
//
// A large error is caught up directly, at no more than 1% of the speed. Otherwise a line is fitted through the drift
// of each window: its slope is the difference of the two clocks, and what is left at its end is spread over the next
// four windows. Windows start short, to lock quickly, and double, to average out the jitter of the time stamps.
#pragma once

#include <cstdint>

namespace zuzarader_link {

class DriftController {
public:
    static constexpr double kMaxSpeedChange = 0.01;
    static constexpr double kLargeErrorSeconds = 0.0005;

    /// How many frames to take in place of `nominal`, when the read position is `error` behind where it should be.
    double updateDriftRatio(double error, double sourceRate, double tempo, double nominal);

    /// Reports what was really taken.
    void took(double actual, double nominal);

    /// Starts afresh, but keeps what it has learnt of the sender's clock.
    void reset();

    /// The mean deviation from the nominal ratio over the last measured stretch.
    int32_t driftPpm() const { return mDriftPpm; }

private:
    static constexpr double kFirstWindowSeconds = 1.0 / 32;

    struct Taken {
        double actual = 0;
        double nominal = 0;
    };

    /// Least squares.
    struct LineFit {
        void add(double x, double y);
        double slope() const;
        double valueAt(double x) const;

        double points = 0;
        double sumX = 0;
        double sumY = 0;
        double sumXX = 0;
        double sumXY = 0;
    };

    void restartWindows();
    void observe(double error, double sourceRate);

    double mBaseCorrection = 0;
    double mRatioFactor = 1;
    bool mCapturing = false;
    double mWindowSeconds = kFirstWindowSeconds;
    Taken mWindow;
    LineFit mFit;
    Taken mReported;
    int32_t mDriftPpm = 0;
};

} // namespace zuzarader_link
