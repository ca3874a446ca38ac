/*
 * Each block, `record` compares the tracked metrics with the values of the block before and folds
 * them into one bin per resolution, each holding a minimum, a maximum and a last value. Within a
 * period only changed slots are touched. A new period first fills the periods that were skipped
 * and then starts its bin from all current values, so `mValues` must be up to date before any bin
 * is written.
 */
#include "core/metrics_history.h"

#include "zuzarader/base/saturate.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace zelkor {
namespace {

using History = MetricsHistory;

/// The index in `PerformanceMetrics` of each tracked value: the first 80 words, but for constants and gaps.
constexpr auto kTrackedWords = [] {
    // Slots close up over the skipped words: slot 6 is word 6, slot 7 is word 8, and slot 12 is
    // word 14.
    constexpr uint8_t kSkipped[] = {7, 13, 26, 39, 40, 41, 42, 43, 44, 45, 52, 76};
    std::array<uint8_t, History::kTracked> words{};
    uint8_t word = 0;
    for (uint8_t& tracked : words) {
        while (std::ranges::count(kSkipped, word) != 0)
            ++word;
        tracked = word++;
    }
    return words;
}();
static_assert(kTrackedWords.back() == 79);

void include(History::Range& range, uint32_t value, uint32_t word) {
    const bool isSigned = word == 36 || word == 50 || word == 51 || word == 78;
    // These words hold signed values. Flipping the top bit makes unsigned order match signed
    // order: -1 ranks as 0x7FFFFFFF, below 0 at 0x80000000.
    const auto rank = [flip = isSigned ? 1u << 31 : 0](uint32_t bits) { return bits ^ flip; };
    range = {std::ranges::min(range.minimum, value, {}, rank), std::ranges::max(range.maximum, value, {}, rank), value};
}

History::Bin& binOf(History& history, uint32_t resolution, uint32_t period) {
    return history.bins[resolution][period % History::kBins];
}

/// Periods in which no block ran hold the last values before them.
void fillSkippedPeriods(History& history, uint32_t resolution, uint32_t next) {
    const uint32_t current = history.period[resolution];
    History::Bin held = binOf(history, resolution, current);
    for (History::Range& range : held)
        range.minimum = range.maximum = range.last;
    // From period 10 to 14, `back` runs 3, 2, 1 and fills 11, 12 and 13. The cap stops a long gap
    // from going round the bins more than once and leaves out the bin of `next`.
    for (uint32_t back = std::min(next - current - 1, History::kBins - 1); back != 0; --back)
        binOf(history, resolution, next - back) = held;
}

} // namespace

void HistoryRecorder::startPeriod(History& history, uint32_t resolution, uint32_t period) const {
    std::ranges::transform(mValues, binOf(history, resolution, period).begin(), [](uint32_t value) {
        return History::Range{value, value, value};
    });
    history.period[resolution] = period;
}

void HistoryRecorder::record(History& history, PerformanceMetrics& metrics, double time) {
    std::array<uint8_t, History::kTracked> changed;
    size_t changedCount = 0;
    for (uint8_t slot = 0; slot < History::kTracked; ++slot) {
        if (const uint32_t value = metrics.word(kTrackedWords[slot]).get(); value != mValues[slot]) {
            mValues[slot] = value;
            changed[changedCount++] = slot;
        }
    }

    const bool isFirst = history.startTime == 0;
    // Rounded down to a whole minute: a first block at 125 s gives 120, so `seconds` starts at 5.
    if (isFirst)
        history.startTime = std::floor(time / 60) * 60;
    const auto seconds = saturate<uint32_t>(time - history.startTime);

    for (uint32_t resolution = 0; resolution < History::kResolutions; ++resolution) {
        const uint32_t period = seconds / History::kSecondsPerBin[resolution];
        if (isFirst) {
            startPeriod(history, resolution, history.firstPeriod[resolution] = period);
        } else if (period > history.period[resolution]) {
            // Must come before `startPeriod`, which overwrites the period number that the gap is
            // measured from.
            fillSkippedPeriods(history, resolution, period);
            startPeriod(history, resolution, period);
        } else {
            // A time that does not reach a later period, even one that steps back, folds into the
            // latest bin.
            History::Bin& bin = binOf(history, resolution, history.period[resolution]);
            for (const uint8_t slot : std::span(changed.data(), changedCount))
                include(bin[slot], mValues[slot], kTrackedWords[slot]);
        }
    }
}

} // namespace zelkor
