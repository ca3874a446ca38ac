/*
 * Sifts each measured interval before it joins the moving mean that gives the tempo. Running sums
 * yield mean and spread without a walk through the window, and enough outliers on one side restart
 * it from the newest.
 */
#include "zuzarader/clock/tick_intervals.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zuzarader {
namespace {

constexpr double kShortestInterval = 0.00625; // 400 bpm
constexpr double kLongestInterval = 0.25;     // 10 bpm
constexpr size_t kCountBeforeJudging = 10;
constexpr double kToleratedDeviations = 3;
constexpr double kLeastRelativeDeviation = 0.005;
constexpr int kOutliersThatChangeTempo = 3;

} // namespace

void TickIntervals::measure(double interval) {
    if (interval < kShortestInterval || interval > kLongestInterval)
        return;
    if (!isOutlier(interval))
        return accept(interval);

    int& streak = mWindow.outlierStreak;
    // An outlier on the other side starts a new count: after -2, one that is too long gives 1, not
    // -1.
    streak = interval > mMean ? std::max(streak, 0) + 1 : std::min(streak, 0) - 1;
    if (std::abs(streak) == kOutliersThatChangeTempo)
        restartAt(interval);
}

void TickIntervals::restartAt(double interval) {
    clear();
    accept(interval);
}

bool TickIntervals::isOutlier(double interval) const {
    if (mWindow.count < kCountBeforeJudging)
        return false;
    // Rounding can push the difference just below 0, where the root would be NaN.
    const double variance = std::max(mWindow.sumOfSquares / mWindow.count - mMean * mMean, 0.0);
    // A very steady clock has almost no spread, so the floor keeps tiny jitter acceptable: at
    // least 1.5% either side of the mean.
    const double deviation = std::max(std::sqrt(variance), kLeastRelativeDeviation * mMean);
    return std::abs(interval - mMean) > kToleratedDeviations * deviation;
}

void TickIntervals::accept(double interval) {
    auto& [intervals, count, next, sum, sumOfSquares, outlierStreak] = mWindow;
    const double oldest = std::exchange(intervals[next], interval); // 0 until the window is full
    next = (next + 1) % intervals.size();
    count = std::min(count + 1, intervals.size());
    sum = sum - oldest + interval;
    sumOfSquares = sumOfSquares - oldest * oldest + interval * interval;
    outlierStreak = 0;
    mMean = sum / count;
}

} // namespace zuzarader
