// PitchShift: four taps under triangular windows sweep through a delay line. They start again in turn, a quarter of a
// window apart.
#include "units/filters_delays/delays/delay_lanes.h"
#include "units/filters_delays/delays/delay_line.h"
#include "units/filters_delays/delays/family.h"

#include <emmintrin.h>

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

/// `saturate` in each lane: truncates, NaN gives 0 and a value out of range the nearest limit. The processor's
/// conversion gives INT32_MIN for all three.
[[gnu::always_inline]] inline FourLanes::Int saturatedLanes(FourLanes::Float values) {
    using Int = FourLanes::Int;
    const auto truncated = Int(_mm_cvttps_epi32(__m128(values)));
    const Int high = values > 0 ? Int{} + INT32_MAX : Int{} + INT32_MIN;
    return truncated != INT32_MIN ? truncated : values != values ? 0 : high;
}

/// The four taps side by side, one in each lane, each with the operations that it would take alone. `kFull`: every
/// sample of the line has been written.
template <bool kFull>
[[gnu::always_inline]] inline void sweepTaps(PitchShift& unit, const float* in, float* out, int count) {
    using Float = FourLanes::Float;
    using Word = FourLanes::Word;
    float* line = unit.mLine.data();
    const auto mask = static_cast<uint32_t>(unit.mLine.size() - 1);
    Float delays, delaySlopes, gains, gainSlopes;
    for (uint32_t tap = 0; tap < PitchShift::kTaps; ++tap) {
        const auto& [delay, gain] = unit.mTaps[tap];
        delays[tap] = delay.value;
        delaySlopes[tap] = delay.slope;
        gains[tap] = gain.value;
        gainSlopes[tap] = gain.slope;
    }
    uint32_t position = unit.mWritePos;
    uint32_t written = unit.mWritten;
    for (int i = 0; i < count; ++i) {
        position = (position + 1) & mask;
        if constexpr (!kFull)
            written += written <= mask;
        delays += delaySlopes;
        const FourLanes::Int whole = saturatedLanes(delays);
        const Float fraction = delays - __builtin_convertvector(whole, Float);
        const Word newer = (position - Word(whole)) & mask;
        const Word older = (newer - 1) & mask;
        Float atNewer, atOlder;
        if (!anyLane(newer == 0)) [[likely]] {
            // Each tap's two samples lie side by side: one load of 8 bytes each.
            Float pairs[2];
            for (int half = 0; half < 2; ++half) {
                std::memcpy(&pairs[half], line + older[2 * half], 8);
                std::memcpy(reinterpret_cast<char*>(&pairs[half]) + 8, line + older[2 * half + 1], 8);
            }
            atOlder = __builtin_shufflevector(pairs[0], pairs[1], 0, 2, 4, 6);
            atNewer = __builtin_shufflevector(pairs[0], pairs[1], 1, 3, 5, 7);
        } else {
            for (uint32_t tap = 0; tap < PitchShift::kTaps; ++tap) {
                atNewer[tap] = line[newer[tap]];
                atOlder[tap] = line[older[tap]];
            }
        }
        Float heard;
        if constexpr (kFull) {
            heard = linearInterp(fraction, atNewer, atOlder) * gains;
        } else {
            const Float read = linearInterp(fraction, atNewer, older < written ? atOlder : 0.0f) * gains;
            heard = newer < written ? read : 0.0f;
        }
        gains += gainSlopes;
        const float sum = heard[0] + heard[1] + heard[2] + heard[3];
        line[position] = in[i];
        out[i] = sum * 0.5f;
    }
    for (uint32_t tap = 0; tap < PitchShift::kTaps; ++tap)
        unit.mTaps[tap] = {{delays[tap], delaySlopes[tap]}, {gains[tap], gainSlopes[tap]}};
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
        if (unit.mWritten > unit.mLine.size() - 1) [[likely]]
            sweepTaps<true>(unit, in + done, unit.out() + done, count);
        else
            sweepTaps<false>(unit, in + done, unit.out() + done, count);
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

void definePitchShift(UnitInterfaceTable& table) {
    defineUnit<PitchShift, PitchShift_Ctor>(table, "PitchShift", SideBySide{.reach = Reach::draws});
}

} // namespace zelkor::units
