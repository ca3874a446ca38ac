// Estimates the time between MIDI clock ticks: the mean of the last two beats' intervals, with outliers left out.
// Several outliers in a row on one side are a tempo change, and the estimate starts again from them.
#pragma once

#include "zuzarader/clock/timeline.h"

#include <array>

namespace zuzarader {

class TickIntervals {
public:
    /// Seconds from tick to tick. One beat a second until something is measured.
    double mean() const { return mMean; }
    double tempo() const { return 60 / (mMean * kTicksPerBeat); }

    void measure(double interval);
    void restartAt(double interval);

    /// Forgets the measurements. The mean stands until the next one.
    void clear() { mWindow = {}; }

private:
    struct Window {
        std::array<double, 2 * kTicksPerBeat> intervals{};
        size_t count = 0;
        size_t next = 0;
        double sum = 0;
        double sumOfSquares = 0;
        int outlierStreak = 0; ///< Positive: too long. Negative: too short.
    };

    bool isOutlier(double interval) const;
    void accept(double interval);

    Window mWindow;
    double mMean = 1.0 / kTicksPerBeat;
};

} // namespace zuzarader
