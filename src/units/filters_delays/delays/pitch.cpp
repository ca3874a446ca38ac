// Pitch: follows the fundamental of its input by autocorrelation.
#include "units/filters_delays/delays/family.h"
#include "units/kit/median.h"

#include <bit>
#include <optional>

namespace zelkor::units {
namespace {

constexpr int32_t kLongestPeriod = 1 << 20;
constexpr int32_t kMaxBinsPerOctave = 1 << 16;
/// An analysis that needs more gives up. This allows every lag down to 20 Hz at 192 kHz; the longest period would
/// otherwise hold the audio up for minutes.
constexpr int32_t kMaxProducts = 1 << 27;

struct Pitch : Unit {
    enum Input {
        kSignal,
        kInitFreq,
        kMinFreq,
        kMaxFreq,
        kExecFreq,
        kBinsPerOctave,
        kMedian,
        kAmpThreshold,
        kPeakThreshold,
        kDownsample,
        kClarity,
    };
    enum Output { kFreq, kHasFreq };

    MedianWindow mMedian;
    PoolArray<float> mSamples; ///< At least two of the longest period.
    size_t mFilled;
    float mFreq;
    float mHasFreq;
    float mMinFreq;
    float mMaxFreq;
    float mAnalysisRate;
    float mAmpThreshold;
    float mPeakThreshold;
    // In samples at the analysis rate.
    int32_t mMinPeriod;
    int32_t mMaxPeriod;
    int32_t mExecPeriod;
    int32_t mDownsample;
    int32_t mReadPos; ///< The next sample to take from an audio input; the blocks since the last from any other.
    int32_t mLog2Bins;
    int32_t mLagsLeft; ///< Of the analysis under way; negative once it has wanted more.
    bool mGivesClarity;
};

/// The autocorrelation at a lag, and beside it.
struct Peak {
    int32_t lag;
    float height;
    float left = 0;
    float right = 0;
};

float autocorrelation(Pitch& unit, int32_t lag) {
    if (lag < 0 || lag > unit.mMaxPeriod || --unit.mLagsLeft < 0)
        return 0;
    const float* samples = unit.mSamples.data();
    return std::inner_product(samples, samples + unit.mMaxPeriod, samples + lag, 0.0f);
}

/// Lags are tried on a grid whose step doubles with each octave.
int32_t nextLag(const Pitch& unit, int32_t lag) {
    const auto octave = static_cast<int32_t>(std::bit_width(static_cast<uint32_t>(lag - 1)));
    return lag + (1 << std::max(octave - unit.mLog2Bins, 0));
}

/// The highest point on the grid of the first hill above the threshold, after the one at lag 0.
std::optional<Peak> firstPeak(Pitch& unit, float threshold) {
    int32_t lag = 1;
    while (lag <= unit.mMaxPeriod && !(threshold > autocorrelation(unit, lag)))
        lag = nextLag(unit, lag);

    std::optional<Peak> peak;
    for (; lag <= unit.mMaxPeriod; lag = nextLag(unit, lag)) {
        if (lag < unit.mMinPeriod)
            continue;
        const float height = autocorrelation(unit, lag);
        if (height > (peak ? peak->height : threshold))
            peak = Peak{lag, height};
        else if (peak && height <= threshold)
            break;
    }
    return peak;
}

/// From a point on the grid to the top of its hill.
Peak climb(Pitch& unit, Peak peak) {
    peak.left = autocorrelation(unit, peak.lag - 1);
    peak.right = autocorrelation(unit, peak.lag + 1);
    while (peak.left > peak.height && peak.lag > 0)
        peak = {peak.lag - 1, peak.left, autocorrelation(unit, peak.lag - 2), peak.height};
    while (peak.right > peak.height && peak.lag < unit.mMaxPeriod)
        peak = {peak.lag + 1, peak.right, peak.height, autocorrelation(unit, peak.lag + 2)};
    return peak;
}

/// The vertex of the parabola through a peak and its neighbours.
template <class Real>
float periodOf(const Peak& peak) {
    const auto curvature = static_cast<float>(Real{2} * peak.height - peak.right - peak.left);
    return static_cast<float>(peak.lag) + 0.5f * (peak.right - peak.left) / curvature;
}

void analyse(Pitch& unit) {
    unit.mHasFreq = 0;
    const auto isLoud = [&](float sample) { return std::abs(sample) >= unit.mAmpThreshold; };
    if (std::none_of(unit.mSamples.begin(), unit.mSamples.begin() + unit.mMaxPeriod, isLoud))
        return;
    unit.mLagsLeft = kMaxProducts / unit.mMaxPeriod;
    const float energy = autocorrelation(unit, 0);
    const std::optional<Peak> found = firstPeak(unit, energy * unit.mPeakThreshold);
    if (!found)
        return;
    const Peak peak = climb(unit, *found);
    if (unit.mLagsLeft < 0)
        return;
    const float period = unit.isAudioIn(Pitch::kSignal) ? periodOf<float>(peak) : periodOf<double>(peak);
    if (const float freq = unit.mAnalysisRate / period; freq >= unit.mMinFreq && freq <= unit.mMaxFreq) {
        unit.mFreq = medianInsert(unit.mMedian, freq);
        unit.mHasFreq = unit.mGivesClarity ? peak.height / energy : 1;
    }
}

void gather(Pitch& unit, float sample) {
    unit.mSamples[unit.mFilled++] = sample;
    if (unit.mFilled < unit.mSamples.size()) [[likely]]
        return;
    analyse(unit);
    std::copy(unit.mSamples.begin() + unit.mExecPeriod, unit.mSamples.end(), unit.mSamples.begin());
    unit.mFilled -= unit.mExecPeriod;
}

void report(Pitch& unit) {
    unit.out0(Pitch::kFreq) = unit.mFreq;
    unit.out0(Pitch::kHasFreq) = unit.mHasFreq;
}

/// It takes the input's whole block, whatever its own rate.
void Pitch_next_a(Pitch& unit) {
    const float* in = unit.in(Pitch::kSignal);
    const int32_t length = unit.mParent->mAudioRate->blockLength;
    for (; unit.mReadPos < length; unit.mReadPos += unit.mDownsample)
        gather(unit, in[unit.mReadPos]);
    unit.mReadPos -= length;
    report(unit);
}

void Pitch_next_k(Pitch& unit) {
    if (++unit.mReadPos == unit.mDownsample) {
        unit.mReadPos = 0;
        gather(unit, unit.in0(Pitch::kSignal));
    }
    report(unit);
}

void Pitch_Ctor(Pitch& unit) {
    const Rate& audio = *unit.mParent->mAudioRate;
    unit.mFreq = unit.in0(Pitch::kInitFreq);
    unit.mMinFreq = unit.in0(Pitch::kMinFreq);
    unit.mMaxFreq = unit.in0(Pitch::kMaxFreq);
    unit.mAmpThreshold = unit.in0(Pitch::kAmpThreshold);
    unit.mPeakThreshold = unit.in0(Pitch::kPeakThreshold);
    unit.mGivesClarity = unit.in0(Pitch::kClarity) > 0;
    unit.mMedian.fill(toInt(unit.in0(Pitch::kMedian)), unit.mFreq);
    const uint32_t bins = std::clamp(toInt(unit.in0(Pitch::kBinsPerOctave)), 1, kMaxBinsPerOctave);
    unit.mLog2Bins = static_cast<int32_t>(std::bit_width(bins - 1));

    unit.mDownsample = std::max(toInt(unit.in0(Pitch::kDownsample)), 1);
    if (unit.isAudioIn(Pitch::kSignal)) {
        unit.mDownsample = std::min(unit.mDownsample, audio.blockLength);
        unit.mAnalysisRate = static_cast<float>(audio.sampleRate / unit.mDownsample);
        setCalc<Pitch_next_a>(unit);
    } else {
        const float spacing = static_cast<float>(audio.blockLength) * static_cast<float>(unit.mDownsample);
        unit.mAnalysisRate = static_cast<float>(audio.sampleRate / spacing);
        setCalc<Pitch_next_k>(unit);
    }

    const auto period = [&](float freq, int32_t least, int32_t most) {
        return std::max(std::min(toInt(unit.mAnalysisRate / freq), most), least);
    };
    unit.mMinPeriod = period(unit.mMaxFreq, 0, kLongestPeriod);
    unit.mMaxPeriod = period(unit.mMinFreq, 0, kLongestPeriod);
    // At most one analysis falls on a block.
    const float execFreq = clampBetween(unit.in0(Pitch::kExecFreq), unit.mMinFreq, unit.mMaxFreq);
    unit.mExecPeriod = period(execFreq, audio.blockLength, 2 * kLongestPeriod);
    if (!unit.mSamples.allocateUncleared(*unit.mWorld, std::max(2 * unit.mMaxPeriod, unit.mExecPeriod)))
        return failAllocation(unit, "Pitch_Ctor");
    services(unit).clearUnitOutputs(unit, 1);
}

} // namespace

void definePitch(UnitInterfaceTable& table) { defineUnit<Pitch, Pitch_Ctor>(table, "Pitch", Writes{2}, kOwnReach); }

} // namespace zelkor::units
