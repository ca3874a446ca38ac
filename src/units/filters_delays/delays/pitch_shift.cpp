// PitchShift: four taps under triangular windows sweep through a delay line. They start again in turn, a quarter of a
// window apart.
#include "units/filters_delays/delays/delay_line.h"
#include "units/filters_delays/delays/family.h"

#include <array>

namespace zelkor::units {
namespace {

constexpr float kShortestWindow = 3; // samples
constexpr float kLongestWindow = 1 << 26;
constexpr float kShortestDelay = 2;
constexpr float kMaxRatio = 4;

struct PitchShift : Unit {
    enum Input { kSignal, kWindow, kRatio, kPitchDispersion, kTimeDispersion };
    static constexpr uint32_t kTaps = 4;

    struct Tap {
        Ramp<> delay{kShortestDelay, 1};
        Ramp<> gain{0, 0};
    };

    PoolArray<float> mLine;
    std::array<Tap, kTaps> mTaps;
    uint32_t mWritePos;
    uint32_t mWritten; ///< It stops at the line's size. The rest of the line is as the pool had it.
    uint32_t mStage;   ///< The tap that started last.
    int32_t mFrameSize;
    int32_t mCounter; ///< Samples until the next tap starts.
    float mWindowSlope;
};

/// The inputs of a block, taken before the output can overwrite them.
struct Settings {
    float ratio;
    float pitchDispersion;
    float timeDispersion; ///< In samples.
};

void restartTap(PitchShift& unit, const Settings& settings) {
    RGen& random = randomOf(unit);
    float ratio = settings.ratio;
    if (settings.pitchDispersion != 0)
        ratio += settings.pitchDispersion * RGen_NextSignedFloat(random);
    const float catchUp = clampBetween(ratio, 0, kMaxRatio) - 1;
    float start = catchUp < 0 ? kShortestDelay : static_cast<float>(unit.mFrameSize) * catchUp + kShortestDelay;
    start += settings.timeDispersion * RGen_NextFloat(random);

    unit.mCounter = unit.mFrameSize / 4;
    unit.mStage = (unit.mStage + 1) % PitchShift::kTaps;
    unit.mTaps[unit.mStage] = {{start, -catchUp}, {0, unit.mWindowSlope}};
    unit.mTaps[(unit.mStage + 2) % PitchShift::kTaps].gain.slope = -unit.mWindowSlope;
}

void sweepTaps(PitchShift& unit, const float* in, float* out, int count) {
    float* line = unit.mLine.data();
    const auto mask = static_cast<uint32_t>(unit.mLine.size() - 1);
    auto taps = unit.mTaps;
    uint32_t position = unit.mWritePos;
    uint32_t written = unit.mWritten;
    const auto read = [&](PitchShift::Tap& tap) {
        const SplitDelay delay(tap.delay.stepThenUse());
        const float gain = tap.gain.useThenStep();
        const uint32_t newer = (position - delay.whole) & mask;
        const uint32_t older = (newer - 1) & mask;
        return newer < written ? linearInterp(delay.fraction, line[newer], older < written ? line[older] : 0) * gain
                               : 0;
    };
    for (int i = 0; i < count; ++i) {
        position = (position + 1) & mask;
        written += written <= mask;
        const float sum = read(taps[0]) + read(taps[1]) + read(taps[2]) + read(taps[3]);
        line[position] = in[i];
        out[i] = sum * 0.5f;
    }
    unit.mTaps = taps;
    unit.mWritePos = position;
    unit.mWritten = written;
}

[[gnu::flatten]] void PitchShift_next(PitchShift& unit, int n) {
    const float dispersion = clampBetween(unit.in0(PitchShift::kTimeDispersion), 0, unit.in0(PitchShift::kWindow));
    const Settings settings{unit.in0(PitchShift::kRatio), unit.in0(PitchShift::kPitchDispersion),
                            static_cast<float>(dispersion * unit.mRate->sampleRate)};
    const float* in = unit.in(PitchShift::kSignal);
    for (int done = 0; done < n;) {
        if (unit.mCounter <= 0)
            restartTap(unit, settings);
        const int count = std::min(n - done, unit.mCounter);
        sweepTaps(unit, in + done, unit.out() + done, count);
        unit.mCounter -= count;
        done += count;
    }
}

void PitchShift_Ctor(PitchShift& unit) {
    const auto sampleDur = static_cast<float>(unit.mRate->sampleDur);
    // In this order, so that NaN is the shortest window.
    const float seconds =
        std::min(std::max(kShortestWindow * sampleDur, unit.in0(PitchShift::kWindow)), kLongestWindow * sampleDur);
    const double window = seconds * unit.mRate->sampleRate;
    const auto needed = static_cast<uint32_t>(toInt(std::ceil(window * 3 + 3)) + unit.mBlockLength);
    if (!unit.mLine.allocateUncleared(*unit.mWorld, std::bit_ceil(needed)))
        return failAllocation(unit, "PitchShift_Ctor");

    unit.mLine[0] = unit.in0(PitchShift::kSignal);
    unit.mFrameSize = (toInt(window) + 2) & ~3;
    unit.mCounter = unit.mFrameSize / 4;
    unit.mStage = PitchShift::kTaps - 1;
    const float slope = unit.mWindowSlope = 2 / static_cast<float>(unit.mFrameSize);
    unit.mTaps[0].gain = {0.5f, -slope};
    unit.mTaps[1].gain = {1, -slope};
    unit.mTaps[2].gain = {0.5f, slope};
    unit.mTaps[3].gain = {0, slope};
    setCalc<PitchShift_next>(unit);
    unit.out0() = 0;
}

} // namespace

void definePitchShift(UnitInterfaceTable& table) { defineUnit<PitchShift, PitchShift_Ctor>(table, "PitchShift"); }

} // namespace zelkor::units
