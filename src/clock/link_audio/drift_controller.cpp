/*
 * Each render asks `updateDriftRatio` how many frames to take and then tells `took` how many it
 * took. From these sums and the present error `observe` works out the drift as it would be without
 * steering. The ratio stays constant within a window and is set anew at its end.
 */
#include "clock/link_audio/drift_controller.h"

#include "zuzarader/base/saturate.h"

#include <algorithm>
#include <cmath>

namespace zuzarader_link {
namespace {

constexpr double kLastWindowSeconds = 0.5;
constexpr double kWindowsToRemoveOffset = 4;
constexpr double kMaxCorrection = 0.001;
constexpr double kReportFrames = 32768;

/// Two steps of the coarser of Link's units, a micro-beat and a microsecond: no smaller error can be measured.
double resolutionSeconds(double tempo) { return std::max(0.00012 / tempo, 0.000002); }

double limited(double value, double limit) { return std::clamp(value, -limit, limit); }

} // namespace

double DriftController::updateDriftRatio(double error, double sourceRate, double tempo, double nominal) {
    if (mCapturing || std::abs(error) > sourceRate * kLargeErrorSeconds) {
        restartWindows();
        // Capturing starts above 0.5 ms, 24 frames at 48000, but ends only within the resolution:
        // at 120 bpm 2 microseconds, about 0.1 frame. The distance between the two keeps it from
        // switching to and fro.
        mCapturing = std::abs(error) > resolutionSeconds(tempo) * sourceRate;
        if (mCapturing)
            return nominal * mRatioFactor + limited(error, kMaxSpeedChange * nominal);
    }
    observe(error, sourceRate);
    return nominal * mRatioFactor;
}

void DriftController::took(double actual, double nominal) {
    for (Taken* sums : {&mWindow, &mReported}) {
        sums->actual += actual;
        sums->nominal += nominal;
    }
    if (mReported.nominal >= kReportFrames) {
        // A ratio of 1.00005 gives 50.
        mDriftPpm = zelkor::saturate<int32_t>((mReported.actual / mReported.nominal - 1) * 1e6);
        mReported = {};
    }
}

void DriftController::reset() {
    restartWindows();
    mCapturing = false;
    mReported = {};
}

void DriftController::restartWindows() {
    mWindow = {};
    mFit = {};
    mWindowSeconds = kFirstWindowSeconds;
    mRatioFactor = 1 + mBaseCorrection;
}

void DriftController::observe(double error, double sourceRate) {
    const double gained = mWindow.actual - mWindow.nominal;
    // Adding what steering has gained so far takes its effect out of the error, so the slope shows
    // the clocks alone.
    mFit.add(mWindow.nominal, gained + error);
    if (mWindow.nominal < mWindowSeconds * sourceRate || mFit.points < 3)
        return;

    mBaseCorrection = limited(mFit.slope(), kMaxCorrection);
    mWindowSeconds = std::min(2 * mWindowSeconds, kLastWindowSeconds);
    const double offset = mFit.valueAt(mWindow.nominal) - gained;
    const double framesToRemoveOffset = kWindowsToRemoveOffset * mWindowSeconds * sourceRate;
    // With windows of 0.5 s at 48000, an offset of 48 frames is spread over 96000, which adds
    // 0.0005 to the ratio.
    mRatioFactor = 1 + mBaseCorrection + limited(offset / framesToRemoveOffset, kMaxCorrection);

    mWindow = {};
    mFit = {};
    // The sums are zero again, so the present error is the new line's first point.
    mFit.add(0, error);
}

void DriftController::LineFit::add(double x, double y) {
    points += 1;
    sumX += x;
    sumY += y;
    sumXX += x * x;
    sumXY += x * y;
}

double DriftController::LineFit::slope() const {
    return (points * sumXY - sumX * sumY) / (points * sumXX - sumX * sumX);
}

double DriftController::LineFit::valueAt(double x) const { return (sumY - slope() * sumX) / points + slope() * x; }

} // namespace zuzarader_link
