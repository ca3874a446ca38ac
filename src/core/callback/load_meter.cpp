/*
 * Takes the cost of each callback and turns it into an overrun count, a smoothed load and a
 * histogram per minute. measure does all the updating in one pass: overruns first, then the load
 * figures, then the window, which it logs and clears once a minute has passed. publish only reads
 * the smoothed load and the overrun total and hands them to the core. Durations stay in seconds
 * throughout and become milliseconds only in the log lines.
 */
#include "core/callback/load_meter.h"

#include "core/core.h"
#include "core/core_log.h"
#include "zuzarader/base/saturate.h"
#include "zuzarader/base/text.h"

#include <cmath>

namespace zelkor {
namespace {

constexpr double kWindowSeconds = 60;

double milliseconds(double seconds) { return seconds * 1000; }

} // namespace

// With a budget of 10 ms, 3 ms goes to bin 30, and 25 ms would be bin 250 and so lands in the
// last, 200. The budget must be above zero, which measure checks first.
void LoadMeter::Histogram::add(double duration, double budget) {
    ++bins[std::min(saturate<size_t>(100 * duration / budget), bins.size() - 1)];
    ++count;
    longest = std::max(longest, duration);
}

double LoadMeter::Histogram::percentile(double fraction, double budget) const {
    // Adding just under one rounds the target up to a whole callback.
    const auto target = saturate<uint32_t>(count * fraction + 0.999999);
    uint32_t sum = 0;
    for (uint32_t bin = 0; bin + 1 < bins.size(); ++bin) {
        if ((sum += bins[bin]) >= target)
            return (bin + 1) * budget / 100;
    }
    // The last bin has no upper edge, so the longest duration stands in for it.
    return longest;
}

void LoadMeter::measure(const CallbackCost& cost, std::optional<uint32_t> missedByDevice) {
    const bool overran = cost.elapsed > cost.budget;
    if (missedByDevice) {
        // An overrun of this callback reaches the device's count a callback or two later; counting it here as well
        // would count it twice.
        if (*missedByDevice > mMissedByDevice)
            mOverruns += *missedByDevice - mMissedByDevice;
        // Kept while the device gives no count, so when one returns only its growth is added, not
        // its whole total.
        mMissedByDevice = *missedByDevice;
    } else if (overran) {
        ++mOverruns;
    }
    if (overran && mOverrunLog.admit())
        reportOverrun(cost);
    // Written as a negation so that a budget that is not a number is turned away along with zero
    // and below. Everything from here on divides by the budget or files by it.
    if (!(cost.budget > 0))
        return;

    const double percent = 100 * cost.elapsed / cost.budget;
    // The average moves a tenth of the way to each new value: from 20 a load of 50 gives 23. The
    // peak rises at once and otherwise loses 5 percent per callback, from 80 to 76.
    mAveragePercent += 0.1 * (percent - mAveragePercent);
    mPeakPercent = std::max(0.95 * mPeakPercent, percent);

    if (mWindow.start <= 0)
        mWindow.start = cost.start;
    mWindow.overruns += overran;
    mWindow.elapsed.add(cost.elapsed, cost.budget);
    if (cost.onCpu)
        mWindow.onCpu.add(*cost.onCpu, cost.budget);

    // The window closes on the first callback that starts a minute or more after it opened, and
    // that callback is still counted in it. The log therefore gives the real length.
    if (const double seconds = cost.start - mWindow.start; seconds >= kWindowSeconds) {
        // A minute without overruns whose longest callback stayed within half the budget is not
        // logged.
        if (mWindow.overruns != 0 || mWindow.elapsed.longest > cost.budget / 2)
            reportWindow(seconds, cost.budget);
        mWindow = {};
        mWindow.start = cost.start;
    }
}

void LoadMeter::publish() const {
    // Two decimals survive as an integer: 12.34 percent becomes 1234.
    const auto hundredths = [](double percent) { return saturate<uint32_t>(std::round(percent * 100)); };
    coreSetLoadStats(mCore, hundredths(mAveragePercent), hundredths(mPeakPercent), mOverruns);
}

void LoadMeter::reportOverrun(const CallbackCost& cost) const {
    corePrintf(mCore,
               "[overrun] of that render, %.2fms was rendering blocks and %.2fms the rest of the callback; it handled "
               "%u message%s",
               milliseconds(cost.rendering), milliseconds(cost.elapsed - cost.rendering), cost.messages,
               cost.messages == 1 ? "" : "s");
    // Stays empty when the processor time was not measured, so the line below simply leaves that
    // part out.
    char onCpu[64] = "";
    if (cost.onCpu)
        formatInto(onCpu, ", %.2fms of it on the CPU", milliseconds(*cost.onCpu));
    // Where the device counts missed cycles, the total may not yet include this overrun.
    corePrintf(mCore, "[overrun] render took %.1fms of %.1fms budget%s (total overruns: %u)",
               milliseconds(cost.elapsed), milliseconds(cost.budget), onCpu, mOverruns);
}

void LoadMeter::reportWindow(double seconds, double budget) const {
    const auto describe = [budget](std::span<char> text, const char* what, const Histogram& histogram) {
        formatInto(text, "%s, half within %.2f ms, 99 in 100 within %.2f ms, the longest %.2f ms; ", what,
                   milliseconds(histogram.percentile(0.5, budget)), milliseconds(histogram.percentile(0.99, budget)),
                   milliseconds(histogram.longest));
    };
    char onCpu[160] = "";
    char elapsed[160];
    if (mWindow.onCpu.count != 0)
        describe(onCpu, "on the CPU", mWindow.onCpu);
    // Each description ends in a semicolon and a space, so the parts run on into the overrun
    // count, and an empty one leaves no gap.
    describe(elapsed, "start to finish", mWindow.elapsed);
    corePrintf(mCore, "[load] in the last %.0f s, %u blocks of %.2f ms rendered: %s%s%u over budget", seconds,
               mWindow.elapsed.count, milliseconds(budget), onCpu, elapsed, mWindow.overruns);
}

} // namespace zelkor
