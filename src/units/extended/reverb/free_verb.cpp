// FreeVerb and FreeVerb2: for each channel, eight damped combs side by side and then four all-passes in a row.
#include "units/extended/reverb/family.h"

#include <array>
#include <numeric>

namespace zelkor::units {
namespace {

constexpr size_t kCombs = 8;
// The first eight are the combs and the last four the all-passes. They are counts of samples
// whatever the sample rate, so 1617 lasts 36.7 ms at 44.1 kHz but 16.8 ms at 96 kHz.
constexpr std::array kLineLengths = {1617, 1557, 1491, 1422, 1277, 1116, 1188, 1356, 556, 441, 341, 225};
constexpr size_t kLines = kLineLengths.size();
constexpr int kRightSpread = 23; ///< What the right channel's lines are longer by.

// Read once for a block from three inputs in a row, starting at `mixInput`. The feedback runs from
// 0.7 to 0.98, so 0.5 gives 0.84; staying below 1 is what lets the combs die away.
struct Settings {
    Settings(const Unit& unit, uint32_t mixInput)
        : wet(share(unit.in0(mixInput))),
          feedback(share(unit.in0(mixInput + 1)) * 0.28f + 0.7f),
          damping(share(unit.in0(mixInput + 2)) * 0.4f) {}

    /// NaN counts as 0: it would circulate for ever.
    static float share(float x) { return x > 0 ? std::min(x, 1.0f) : 0; }

    float mix(float dry, float reverberated) const { return dry * (1 - wet) + reverberated * wet; }

    float wet, feedback, damping;
};

template <int kSpread>
class Tank {
public:
    /// Replaces `n` samples by their reverberation.
    void process(float* samples, int n, const Settings& settings) {
        // Cutting the block at each wrap lets the inner loop index the cells without a test. With
        // 64 samples to do and the 225 line at 200, the first run is 25 and the next 39, if no
        // other line ends sooner. Positions stay below their lengths, so a run is never empty.
        while (n > 0) {
            // The longest run in which no line wraps.
            int run = n;
            std::array<float*, kLines> cells;
            for (size_t k = 0, start = 0; k < kLines; start += length(k++)) {
                cells[k] = mMemory + start + mPositions[k];
                run = std::min(run, length(k) - mPositions[k]);
            }
            processRun(samples, run, cells, settings);
            for (size_t k = 0; k < kLines; ++k)
                mPositions[k] = mPositions[k] + run == length(k) ? 0 : mPositions[k] + run;
            samples += run;
            n -= run;
        }
    }

private:
    static constexpr int length(size_t line) { return kLineLengths[line] + kSpread; }

    // The state is worked on in local copies, which stores through the float pointers cannot
    // touch. It must be put back at the end, or the next run would go on from old values.
    void processRun(float* samples, int n, const std::array<float*, kLines>& cells, const Settings settings) {
        auto lastRead = mLastRead;
        auto damped = mDamped;
        for (int i = 0; i < n; ++i) {
            // One NaN or infinity would circulate for ever.
            const float in = std::isfinite(samples[i]) ? samples[i] * 0.015f : 0;
            float sum = 0;
#pragma GCC unroll 8
            for (size_t k = 0; k < kCombs; ++k) {
                // `lastRead` still holds the previous sample's read here, so a comb of 1617
                // repeats after 1618 samples. Filtering after the exchange would shorten every
                // comb by one.
                damped[k] = lastRead[k] * (1 - settings.damping) + damped[k] * settings.damping;
                sum += lastRead[k] = std::exchange(cells[k][i], damped[k] * settings.feedback + in);
            }
#pragma GCC unroll 4
            for (size_t k = kCombs; k < kLines; ++k) {
                // The new cell uses the previous read, and the line below uses the fresh one.
                lastRead[k] = std::exchange(cells[k][i], lastRead[k] * 0.5f + sum);
                sum = lastRead[k] - sum;
            }
            samples[i] = sum;
        }
        mLastRead = lastRead;
        mDamped = damped;
    }

    std::array<int, kLines> mPositions;
    std::array<float, kLines> mLastRead;
    std::array<float, kCombs> mDamped;
    // The lines lie end to end: 12587 floats for a spread of 0, and 12 * 23 more, 12863, for the
    // right channel.
    float mMemory[std::accumulate(kLineLengths.begin(), kLineLengths.end(), 0) + kLines * kSpread];
};

struct FreeVerb : Unit {
    enum Input { kSignal, kMix };

    Tank<0> mTank;
};

void FreeVerb_next(FreeVerb& unit, int n) {
    const Settings settings(unit, FreeVerb::kMix);
    const float* in = unit.in(FreeVerb::kSignal);
    float* wet = unit.spareBlock();
    // The tank overwrites what it is given, and the mix still needs the dry input.
    copyFloats(n, wet, in);
    unit.mTank.process(wet, n, settings);
    fillBlock(unit.out(), n, [=](int i) { return settings.mix(in[i], wet[i]); });
}

struct FreeVerb2 : Unit {
    enum Input { kLeft, kRight, kMix };

    Tank<0> mLeftTank;
    Tank<kRightSpread> mRightTank;
};

void FreeVerb2_next(FreeVerb2& unit, int n) {
    const Settings settings(unit, FreeVerb2::kMix);
    const float* left = unit.in(FreeVerb2::kLeft);
    const float* right = unit.in(FreeVerb2::kRight);
    float* wetLeft = unit.spareBlock();
    float* wetRight = unit.spareBlock();
    // Both tanks hear the same sum, so the reverberation differs between the sides only through
    // the line lengths.
    fillBlock(wetLeft, n, [=](int i) { return left[i] + right[i]; });
    copyFloats(n, wetRight, wetLeft);
    unit.mLeftTank.process(wetLeft, n, settings);
    unit.mRightTank.process(wetRight, n, settings);

    // Either output may be the array of either input.
    fillBlock(wetLeft, n, [=](int i) { return settings.mix(left[i], wetLeft[i]); });
    fillBlock(unit.out(1), n, [=](int i) { return settings.mix(right[i], wetRight[i]); });
    // Output 0 may be the right input's array, so it is written only after the right mix has read
    // that.
    copyFloats(n, unit.out(0), wetLeft);
}

} // namespace

void defineFreeVerbs(UnitInterfaceTable& table) {
    defineUnit<FreeVerb, start<FreeVerb_next>>(table, "FreeVerb", kOwnReach);
    defineUnit<FreeVerb2, start<FreeVerb2_next>>(table, "FreeVerb2", Writes{2}, kOwnReach);
}

} // namespace zelkor::units
