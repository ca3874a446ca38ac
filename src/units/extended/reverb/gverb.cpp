// GVerb: a mono-in, stereo-out room.
//
//     in -> damper -> diffuser -> four taps -> feedback network of four lines -> three diffusers for each side
//
// The taps are also heard directly, as the early reflections.
#include "units/extended/reverb/family.h"

#include <array>

namespace zelkor::units {
namespace {

constexpr size_t kOrder = 4;
constexpr double kSpeedOfSound = 340;
constexpr int32_t kTapLineLength = 44000;
constexpr double kLineRatios[kOrder] = {1, 0.81649, 0.7071, 0.63245};
constexpr double kTapRatios[kOrder] = {0.41, 0.3, 0.155, 0};

struct Damper {
    float operator()(float x) {
        const float y = (1 - coefficient) * x + coefficient * state;
        state = guardState(y);
        return y;
    }

    float coefficient, state;
};

class Line {
public:
    bool allocate(World& world, int64_t length) { return mSamples.allocate(world, std::max<int64_t>(length, 1)); }

    float read(int32_t delay) const {
        const size_t back = std::min<size_t>(std::max(delay, 1), mSamples.size() - 1);
        return mSamples[mPosition >= back ? mPosition - back : mPosition + mSamples.size() - back];
    }

    float oldest() const { return mSamples[mPosition]; }

    void write(float x) {
        mSamples[mPosition] = guardState(x);
        mPosition = mPosition + 1 == mSamples.size() ? 0 : mPosition + 1;
    }

private:
    PoolArray<float> mSamples;
    size_t mPosition;
};

float diffuse(Line& line, float gain, float x) {
    const float delayed = line.oldest();
    float w = x - gain * delayed;
    if (std::abs(w) < 0x1p-111f)
        w = 0;
    line.write(w);
    return delayed + gain * w;
}

struct OutputDiffusers {
    /// The two skews set this side apart from the other.
    bool allocate(World& world, float scale, float spread, double firstSkew, double secondSkew) {
        const int64_t a = toInt(spread * firstSkew), b = toInt(3 * spread * secondSkew);
        const auto length = [=](int64_t samples) { return toInt(std::rint(static_cast<float>(samples) * scale)); };
        return lines[0].allocate(world, length(a + 159)) && lines[1].allocate(world, length(b - a + 562)) &&
               lines[2].allocate(world, length(410 - b));
    }

    float operator()(float x) {
        return diffuse(lines[2], 0.625f, diffuse(lines[1], 0.625f, diffuse(lines[0], 0.75f, x)));
    }

    Line lines[3];
};

/// It jumps to a new value and then moves on by as much again over the block. Stored definitions sound that way.
struct Gain {
    void set(const Unit& unit, double wanted) {
        target = static_cast<float>(wanted);
        ramp = {target, Ramp<>(unit, ramp.value, target).slope};
    }

    void rest(float value) { ramp = {target = value, 0}; }
    void settle() { ramp = {ramp.reachedOr(target), 0}; }

    Ramp<> ramp{0, 0};
    float target;
};

/// One tap and the line of the network that it feeds.
struct Branch {
    int32_t tapDelay, lineDelay;
    Gain tapGain, lineGain;
    Line line;
    Damper damper;
};

struct GVerb : Unit {
    enum Input { kSignal, kRoomSize, kReverbTime, kDamping, kBandwidth, kSpread, kDry, kEarly, kTail, kMaxRoomSize };

    struct Settings {
        bool operator==(const Settings&) const = default;

        float roomSize, reverbTime, damping, bandwidth, dry, early, tail;
    };

    Settings wanted() const {
        return {in0(kRoomSize), in0(kReverbTime), in0(kDamping), in0(kBandwidth), in0(kDry), in0(kEarly), in0(kTail)};
    }

    float fitRoom(float metres) const { return !(metres > 1) ? 1 : metres >= mMaxRoomSize ? mMaxRoomSize - 1 : metres; }
    float samplesAcross(float metres) const { return static_cast<float>(metres * mRate->sampleRate / kSpeedOfSound); }
    double decayExponent(float seconds) const { return 1.0 / static_cast<float>(seconds * mRate->sampleRate); }

    Settings mSettings;
    float mMaxRoomSize;
    double mDecay; ///< The gain for each sample of delay.
    Damper mInputDamper{1, 0};
    Line mInputDiffuser, mTapLine;
    std::array<Branch, kOrder> mBranches;
    OutputDiffusers mLeft, mRight;
};

int32_t tapDelay(size_t branch, float across) { return toInt(kTapRatios[branch] * across + 5); }

/// A delay of -1 divides by the decay, which is 0 for a reverb time of 0. Such a line feeds nothing back.
float lineGain(double decay, int32_t delay) {
    const auto gain = static_cast<float>(-std::pow(decay, delay));
    return std::isfinite(gain) ? gain : 0;
}

/// The room is resized with the old decay, and then the lines take the new one.
void apply(GVerb& unit, const GVerb::Settings& settings) {
    unit.mSettings = settings;
    unit.mSettings.roomSize = unit.fitRoom(settings.roomSize);
    const float across = unit.samplesAcross(unit.mSettings.roomSize);
    const double decay = std::pow(0.001f, static_cast<float>(1 / (settings.reverbTime * unit.mRate->sampleRate)));
    const double oldDecay = std::isfinite(unit.mDecay) ? unit.mDecay : decay;
    unit.mDecay = decay;
    unit.mInputDamper.coefficient = 1 - settings.bandwidth;

    for (size_t j = 0; j < kOrder; ++j) {
        Branch& branch = unit.mBranches[j];
        if (j > 0)
            branch.lineDelay = toInt(across * kLineRatios[j]);
        branch.lineGain.set(unit, lineGain(oldDecay, branch.lineDelay));
        branch.lineGain.set(unit, lineGain(decay, branch.lineDelay));
        branch.tapDelay = tapDelay(j, across);
        branch.tapGain.set(unit, std::pow(oldDecay, branch.tapDelay));
        branch.damper.coefficient = settings.damping;
    }
}

/// Takes the network through one sample, and returns the reverberation before it is diffused.
float reverberate(GVerb& unit, float x, float early, float tail) {
    std::array<float, kOrder> u, d;
    float sum = x * early;
#pragma GCC unroll 4
    for (size_t j = 0; j < kOrder; ++j) {
        Branch& branch = unit.mBranches[j];
        u[j] = unit.mTapLine.read(branch.tapDelay) * branch.tapGain.ramp.useThenStep();
        d[j] = branch.damper(branch.line.read(branch.lineDelay) * branch.lineGain.ramp.useThenStep());
        sum += (j % 2 == 0 ? 1.0f : -1.0f) * (d[j] * tail + u[j] * early);
    }
    unit.mTapLine.write(diffuse(unit.mInputDiffuser, 0.75f, unit.mInputDamper(x)));

    const float mixed[kOrder] = {d[0] + d[1] - d[2] - d[3], d[0] - d[1] - d[2] + d[3], -d[0] + d[1] - d[2] + d[3],
                                 d[0] + d[1] + d[2] + d[3]};
#pragma GCC unroll 4
    for (size_t j = 0; j < kOrder; ++j)
        unit.mBranches[j].line.write(u[j] + 0.5f * mixed[j]);
    return sum;
}

void GVerb_next(GVerb& unit, int n) {
    const GVerb::Settings old = unit.mSettings, wanted = unit.wanted();
    if (wanted != old)
        apply(unit, wanted);
    Ramp<> dry(unit, old.dry, wanted.dry), early(unit, old.early, wanted.early), tail(unit, old.tail, wanted.tail);

    const float* in = unit.in(GVerb::kSignal);
    float* left = unit.out(0);
    float* right = unit.out(1);
    for (int i = 0; i < n; ++i) {
        const float x = std::isnan(in[i]) ? 0 : in[i];
        const float wet = reverberate(unit, x, early.useThenStep(), tail.useThenStep());
        const float direct = x * dry.useThenStep();
        // A level or a damping that is NaN or infinite makes NaNs of both signs meet.
        left[i] = oneNaN(unit.mLeft(wet) + direct);
        right[i] = oneNaN(unit.mRight(wet) + direct);
    }
    for (Branch& branch : unit.mBranches) {
        branch.tapGain.settle();
        branch.lineGain.settle();
    }
}

/// 1 counts as a prime.
bool isPrime(int32_t n) {
    for (int64_t divisor = 3; divisor * divisor <= n; divisor += 2)
        if (n % divisor == 0)
            return false;
    return n == 2 || n % 2 == 1;
}

/// Unless the first line's length happens to be a prime it is -1, which reads as one sample. That is the unit's sound.
int32_t initialLineDelay(size_t branch, float across) {
    if (branch > 0)
        return toInt(std::rint(across * static_cast<float>(kLineRatios[branch])));
    return isPrime(toInt(across)) ? toInt(across) : -1;
}

bool allocateLines(GVerb& unit) {
    World& world = *unit.mWorld;
    const int64_t longest = int64_t{toInt(unit.samplesAcross(unit.mMaxRoomSize))} + 1000;
    const auto scale = static_cast<float>(unit.mBranches.back().lineDelay / 1341.0);
    const float spread = unit.in0(GVerb::kSpread);
    return std::ranges::all_of(unit.mBranches, [&](Branch& branch) { return branch.line.allocate(world, longest); }) &&
           unit.mInputDiffuser.allocate(world, toInt(std::rint(210 * scale))) &&
           unit.mLeft.allocate(world, scale, spread, 0.125541, 0.854046) &&
           unit.mRight.allocate(world, scale, spread, -0.568366, -0.126815) &&
           unit.mTapLine.allocate(world, kTapLineLength);
}

void GVerb_Ctor(GVerb& unit) {
    const float largestRoom = 85 * 0x1p32f / static_cast<float>(unit.mRate->sampleRate); // 2^30 samples across
    unit.mMaxRoomSize = std::min(std::max(1.0001f, unit.in0(GVerb::kMaxRoomSize)), largestRoom);
    // The bandwidth and the levels start at 0, so the first block fades in.
    const GVerb::Settings wanted = unit.wanted();
    unit.mSettings = {unit.fitRoom(wanted.roomSize), wanted.reverbTime, wanted.damping, 0, 0, 0, 0};
    unit.mDecay = std::pow(double{0.001f}, unit.decayExponent(wanted.reverbTime));

    const float across = unit.samplesAcross(unit.mSettings.roomSize);
    for (size_t j = 0; j < kOrder; ++j) {
        Branch& branch = unit.mBranches[j];
        branch.lineDelay = initialLineDelay(j, across);
        branch.lineGain.rest(lineGain(unit.mDecay, branch.lineDelay));
        branch.tapDelay = tapDelay(j, across);
        branch.tapGain.rest(static_cast<float>(std::pow(unit.mDecay, branch.tapDelay)));
        branch.damper.coefficient = wanted.damping;
    }

    if (!allocateLines(unit))
        return failAllocation(unit, "GVerb_Ctor");
    services(unit).clearUnitOutputs(unit, 1);
    setWideCalc<GVerb_next>(unit);
}

} // namespace

void defineGVerb(UnitInterfaceTable& table) { defineUnit<GVerb, GVerb_Ctor>(table, "GVerb", Writes{2}, kOwnReach); }

} // namespace zelkor::units
