#include "fixtures.h"
#include "platform/cpu.h"
#include "support/kernels.h"
#include "units/filters_delays/delays/ramp_steps.h"
#include "units/kit/define.h"
#include "units/kit/feedback_lanes.h"

#include <random>

namespace zelkor::test {
namespace {

constexpr int kLineLength = 256;

/// The decay time that gives a delay this feedback.
float decayFor(double samples, double feedback) {
    return static_cast<float>(
        std::copysign(samples * kTick * std::log(0.001) / std::log(std::abs(feedback)), feedback));
}

/// A unit of the family, with a line of `kLineLength` that is its own or buffer 1.
Port addDelay(Def& def, const std::string& name, Port in, Port time, Port decay = 0) {
    if (name.starts_with("Buf"))
        return def.ar(name, {1, in, time, decay});
    return def.ar(name, {in, 150 * kTick, time, decay});
}

/// The difference equations, over a past that is never overwritten.
Samples modelOf(const std::string& name, const Samples& in, double delay, double feedback) {
    std::vector<double> past;
    const bool allpass = name.find("Allpass") != name.npos;
    const bool feedsBack = name.find("Delay") == name.npos;
    const auto older = [&](int age) { return age < std::ssize(past) ? past.rbegin()[age] : 0; };
    const int whole = static_cast<int>(delay);
    return tabulate(static_cast<int>(in.size()), [&](int i) -> double {
        past.push_back(in[i]);
        const double delayed = name.back() == 'N'   ? older(whole)
                               : name.back() == 'L' ? std::lerp(older(whole), older(whole + 1), delay - whole)
                                                    : spline(delay, older);
        past.back() += feedsBack ? delayed * feedback : 0;
        const bool startsSilent = name.back() == 'C' && i < whole - 1;
        return allpass && !startsSilent ? delayed - past.back() * feedback : delayed;
    });
}

TEST(Delays, AllEighteenFollowTheirEquationsWithTheSameBitsInRunsAsBySample) {
    const Samples in = jagged(1000);
    for (const int blockSize : kBlockSizes) {
        DirtyRig rig(blockSize);
        for (const std::string kind : {"Delay", "Comb", "Allpass", "BufDelay", "BufComb", "BufAllpass"}) {
            for (const std::string& name : {kind + 'N', kind + 'L', kind + 'C'}) {
                for (const float delay : {2.0f, 9.25f, 20.5f, 100.75f, 240.5f, 252.25f}) {
                    SCOPED_TRACE(testing::Message() << name << " of " << delay << " in blocks of " << blockSize);
                    rig.fillBuffer(1, Samples(kLineLength + 44, NAN));
                    const double feedback = delay < 50 ? 0.7 : -0.5;
                    const auto play = [&](CalcRate rate) {
                        Def def;
                        const Port time = def.feed(rate, {delay * kTick});
                        return rig.play(def, addDelay(def, name, def.audioFeed(in), time, decayFor(delay, feedback)),
                                        1000);
                    };
                    const Samples steady = play(CalcRate::control);
                    EXPECT_TRUE(near(steady, modelOf(name, in, delay, feedback), 1e-5));
                    EXPECT_TRUE(near(steady, play(CalcRate::audio)));
                    EXPECT_TRUE(std::isnan(rig.buffer(1)[kLineLength]));
                }
            }
        }
    }
}

/// The feedback coefficient of a delay time and a decay time, as its formula gives it.
float feedbackFor(float time, float decay) {
    if (time == 0 || decay == 0)
        return 0;
    return std::copysign(static_cast<float>(std::exp(std::log(0.001) * time / std::abs(decay))), decay);
}

/// Whether each coefficient of `out` has the bits of `feedbackFor` its delay time and the decay time `decayOf(i)`, or
/// is a NaN where that is one.
template <class DecayOf>
testing::AssertionResult haveTheFormulasBits(const Samples& times, DecayOf decayOf, const Samples& out) {
    for (size_t i = 0; i < times.size(); ++i) {
        const float expected = feedbackFor(times[i], decayOf(i));
        if (std::isnan(expected) ? !std::isnan(out[i])
                                 : std::bit_cast<uint32_t>(out[i]) != std::bit_cast<uint32_t>(expected))
            return testing::AssertionFailure() << "a delay of " << times[i] << " and a decay of " << decayOf(i)
                                               << " give " << out[i] << " against " << expected;
    }
    return testing::AssertionSuccess();
}

/// The decay times of the tests of coefficients, of either sign, 0, huge, tiny, infinite, NaN, and the one that puts
/// a delay next to halfway.
constexpr float kEveryDecay[] = {1.0f, -1.0f, 0.5f,     3.0f,      1e-3f, -7.0f,  0.137f, 40.0f,
                                 0.0f, -0.0f, INFINITY, -INFINITY, NAN,   1e-30f, 1e30f,  0x1.8c0ffcp+0f};

float finiteOrZero(float x) { return std::isfinite(x) ? x : 0; }

/// How a unit's line is laid out: its own of `kLineLength`, or buffer 1 of 300 samples, whose first 256 it uses.
struct LineOf {
    explicit LineOf(const std::string& name)
        : inBuffer(name.starts_with("Buf")),
          feedsBack(name.find("Delay") == name.npos),
          allpass(name.find("Allpass") != name.npos),
          interpolation(name.back()),
          fillLength(inBuffer ? kLineLength + 44 : kLineLength),
          longest(inBuffer ? kLineLength - 1 : kLineLength),
          shortest(interpolation == 'C' && (feedsBack || inBuffer) ? 2 : 1) {}

    float samplesFor(float time) const {
        const float samples = static_cast<float>(kExactRate) * time;
        const float capped = samples > longest ? longest : samples;
        return shortest > capped ? shortest : capped;
    }

    bool inBuffer, feedsBack, allpass;
    char interpolation;
    int fillLength; ///< Where it is full.
    float longest, shortest;
};

/// What the 18 units give, in single precision as their equations say, with `delayAndFeedback(p, filling)` the delay
/// in samples and the feedback of sample p, asked in turn. The line starts as `DirtyRig` leaves it, or as a buffer of
/// NaN, and is first read `blockSize` samples at a time.
template <class DelayAndFeedback>
Samples lineModelOf(const std::string& name, const Samples& in, int blockSize, DelayAndFeedback delayAndFeedback) {
    const LineOf shape(name);
    std::vector<float> line(kLineLength, NAN);
    const int64_t mask = kLineLength - 1;
    const auto truncate = [](float x) {
        return std::isnan(x) ? 0 : x >= 0x1p31f ? INT32_MAX : x <= -0x1p31f ? INT32_MIN : static_cast<int32_t>(x);
    };
    const auto cubic = [](float x, float y0, float y1, float y2, float y3) {
        const float c1 = (y2 - y0) * 0.5f;
        const float c2 = ((y0 - y1 * 2.5f) + (y2 + y2)) - y3 * 0.5f;
        const float c3 = (y3 - y0) * 0.5f + (y1 - y2) * 1.5f;
        return ((c3 * x + c2) * x + c1) * x + y1;
    };
    bool filling = true;
    return tabulate(static_cast<int>(in.size()), [&](int p) {
        // Until a block begins with the whole line written, what lies before the first sample reads as 0; a plain
        // delay writes before it reads, the others after.
        if (p % blockSize == 0)
            filling = filling && p < shape.fillLength;
        if (!shape.feedsBack)
            line[p & mask] = in[p];
        const auto [samples, feedback] = delayAndFeedback(p, filling);
        const int32_t whole = truncate(samples);
        const float fraction = samples - static_cast<float>(whole);
        const int64_t r = int64_t{p} - whole;
        const auto at = [&](int64_t position) {
            const bool written = position >= 0 && position < p + !shape.feedsBack;
            return filling && !written ? 0 : line[position & mask];
        };
        const char interpolation = shape.interpolation;
        float out = 0;
        float stored = in[p];
        if (filling && r + (interpolation == 'C') < 0) {
            // Nothing to read yet: only the nearer allpasses let their input through, scaled.
            stored = finiteOrZero(in[p]);
            out = shape.allpass && interpolation != 'C' ? -feedback * in[p] : 0;
        } else {
            const float delayed = interpolation == 'N'   ? at(r)
                                  : interpolation == 'L' ? at(r) + fraction * (at(r - 1) - at(r))
                                                         : cubic(fraction, at(r + 1), at(r), at(r - 1), at(r - 2));
            stored = finiteOrZero(delayed * feedback + in[p]);
            out = shape.allpass ? delayed - stored * feedback : delayed;
        }
        if (shape.feedsBack)
            line[p & mask] = stored;
        return out;
    });
}

/// With a delay time for each sample and a decay time for each block.
Samples modulatedModelOf(const std::string& name, const Samples& in, const Samples& times, const Samples& decays,
                         int blockSize) {
    const LineOf shape(name);
    return lineModelOf(name, in, blockSize, [&](int p, bool) {
        const float decay = decays[p / blockSize * blockSize];
        return std::pair{shape.samplesFor(times[p]), shape.feedsBack ? feedbackFor(times[p], decay) : 0};
    });
}

/// With a delay time and a decay time for each block. From the values of the block before, a new delay and feedback
/// are reached in as many equal steps as the block has samples, each taken before its sample; without interpolation a
/// feedback that changes alone is used before each step, and a comb that has heard nothing yet skips the steps that
/// it has no use for.
Samples glidingModelOf(const std::string& name, const Samples& in, const Samples& times, const Samples& decays,
                       int blockSize) {
    const LineOf shape(name);
    float time = times[0], decay = decays[0];
    float samples = shape.samplesFor(time);
    float feedback = shape.feedsBack ? feedbackFor(time, decay) : 0;
    float samplesStep = 0, feedbackStep = 0;
    bool decayAlone = false, steady = true;
    int silent = 0;
    return lineModelOf(name, in, blockSize, [&](int p, bool filling) {
        const int block = p / blockSize;
        if (p % blockSize == 0) {
            const float nextTime = times[block], nextDecay = shape.feedsBack ? decays[block] : 0;
            steady = nextTime == time && nextDecay == decay;
            decayAlone = !steady && shape.feedsBack && shape.interpolation == 'N' && nextTime == time;
            const float nextSamples = shape.samplesFor(nextTime);
            const float nextFeedback = shape.feedsBack ? feedbackFor(nextTime, nextDecay) : 0;
            samples = std::isfinite(samples) ? samples : nextSamples;
            feedback = std::isfinite(feedback) ? feedback : nextFeedback;
            samplesStep = static_cast<float>(1.0 / blockSize) * (nextSamples - samples);
            feedbackStep = static_cast<float>(1.0 / blockSize) * (nextFeedback - feedback);
            silent = decayAlone && !shape.allpass && filling
                         ? std::clamp(static_cast<int>(samples) - p, 0, std::min(blockSize, int(in.size()) - p))
                         : 0;
            feedback += static_cast<float>(silent) * feedbackStep;
            time = nextTime;
            decay = nextDecay;
        }
        if (steady)
            return std::pair{samples, feedback};
        if (decayAlone) {
            if (p % blockSize < silent)
                return std::pair{samples, 0.0f};
            const float used = feedback;
            feedback += feedbackStep;
            return std::pair{samples, used};
        }
        samples += samplesStep;
        feedback += feedbackStep;
        return std::pair{samples, feedback};
    });
}

/// Plays each of the eighteen units in both kernels and at every block size, with the delay and decay times that
/// `times` gives for a block size wired in by `feed`, and holds every sample to the bits of `model` (NaN for NaN: which
/// NaN comes out is not the equations' business).
template <class Times, class Feed, class Model>
void expectTheBitsOfTheirEquations(const Samples& in, Times times, Feed feed, Model model) {
    inBothKernels([&](const bool wide) {
        for (const int blockSize : kBlockSizes) {
            DirtyRig rig(blockSize);
            const auto [delays, decays] = times(blockSize);
            for (const std::string kind : {"Delay", "Comb", "Allpass", "BufDelay", "BufComb", "BufAllpass"}) {
                for (const std::string& name : {kind + 'N', kind + 'L', kind + 'C'}) {
                    rig.fillBuffer(1, Samples(kLineLength + 44, NAN));
                    Def def;
                    const Port unit = addDelay(def, name, def.audioFeed(in), feed(def, delays), feed(def, decays));
                    const Samples heard = rig.play(def, unit, static_cast<int>(in.size()));
                    const Samples expected = model(name, in, delays, decays, blockSize);
                    ASSERT_EQ(heard.size(), expected.size());
                    // Times come one a sample or one a block.
                    const auto at = [&](size_t i) { return delays.size() < in.size() ? i / blockSize : i; };
                    for (size_t i = 0; i < heard.size(); ++i) {
                        if (std::isnan(expected[i]))
                            ASSERT_TRUE(std::isnan(heard[i])) << name << " at sample " << i;
                        else
                            ASSERT_EQ(std::bit_cast<uint32_t>(heard[i]), std::bit_cast<uint32_t>(expected[i]))
                                << name << (wide ? " with" : " without") << " wide vectors at sample " << i
                                << " in blocks of " << blockSize << ", delay " << delays[at(i)] * kExactRate
                                << ", decay " << decays[at(i / blockSize * blockSize)];
                    }
                }
            }
        }
    });
}

TEST(Delays, AllEighteenWithATimeForEachSampleKeepTheBitsOfTheirEquationsInBothKernels) {
    // A time that sweeps most of the line, smoothly, down to a few samples and through the eight or nine, and the four
    // or five, below which the echoes of a vector of eight, or of four, are not independent; with jumps to the ends,
    // beyond them and to NaN.
    constexpr int kLength = 1500;
    const Samples in = jagged(kLength);
    const Samples times = tabulate(kLength, [](int i) {
        constexpr float kJumps[] = {0, -3, 1e9f, NAN, 256, 255.5f, 250.25f, 1.5f, INFINITY, 2, 247, -INFINITY};
        if (i % 29 == 11)
            return kJumps[i / 29 % std::size(kJumps)] * kTick;
        if (i >= 1000 && i < 1100)
            return (7 + i % 5 * 0.5f) * kTick;
        if (i >= 1100 && i < 1200)
            return (2 + i % 9 * 0.5f) * kTick;
        return static_cast<float>((120 + 118 * std::sin(i * 0.013)) * kTick);
    });
    // Decay times that give feedback of either sign, none, all or NaN, in stretches that blocks cut anywhere.
    const Samples decays = tabulate(kLength, [](int i) {
        constexpr float kDecays[] = {0.02f, -0.05f, 0, INFINITY, 0.1f, NAN, 1e-30f, -INFINITY, 0.004f, -0.0f, 1};
        return kDecays[i / 50 % std::size(kDecays)];
    });
    expectTheBitsOfTheirEquations(
        in,
        [&](int) {
            return std::pair{times, decays};
        },
        [](Def& def, const Samples& samples) { return def.audioFeed(samples); }, modulatedModelOf);
}

TEST(Delays, AllEighteenGlidingToANewTimeOrDecayKeepTheBitsOfTheirEquationsInBothKernels) {
    // Blocks whose delay time moves, with jumps to the ends, beyond them, to NaN and to a few samples; blocks in which
    // only the decay time moves; blocks in which nothing does.
    constexpr int kLength = 1500;
    const Samples in = jagged(kLength);
    constexpr float kDecays[] = {0.02f, -0.05f, 0, INFINITY, 0.1f, NAN, 0.004f, 1};
    const auto blocksOf = [&](int blockSize, bool ofDecays) {
        Samples times, decays;
        for (int block = 0; block * blockSize < kLength; ++block) {
            constexpr float kJumps[] = {0, 1e9f, NAN, 256, 250.25f, 3, 8.5f, 2, 4.5f, 5.25f};
            const bool decayAlone = block % 7 == 3, still = block % 7 == 5;
            const float time = block % 11 == 10 ? kJumps[block / 11 % std::size(kJumps)] * kTick
                                                : static_cast<float>((120 + 118 * std::sin(block * 0.7)) * kTick);
            times.push_back(block > 0 && (decayAlone || still) ? times.back() : time);
            decays.push_back(block > 0 && still ? decays.back() : kDecays[(block + block / 3) % std::size(kDecays)]);
        }
        return ofDecays ? decays : times;
    };
    expectTheBitsOfTheirEquations(
        in,
        [&](int blockSize) {
            return std::pair{blocksOf(blockSize, false), blocksOf(blockSize, true)};
        },
        [](Def& def, const Samples& samples) { return def.controlFeed(samples); }, glidingModelOf);
}

TEST(Delays, AllEighteenWithATimeThatMovesSlowlyKeepTheBitsOfTheirEquationsInBothKernels) {
    // A time that moves up and down across whole samples, by less than one over eight samples, while the head goes
    // round the line three times: one for each sample, with a jump or a NaN now and then, and then one for each block,
    // which moves by less than a sample over 64. Once in the middle of the line, and once at its end, where the whole
    // delay comes within a sample of the line's length, whose newest taps a vector would then write before it reads
    // them.
    constexpr int kLength = 800;
    const Samples in = jagged(kLength);
    for (const double centre : {60.0, kLineLength - 3.0}) {
        SCOPED_TRACE(centre);
        const auto swing = [=](double phase) { return static_cast<float>((centre + 2.5 * std::sin(phase)) * kTick); };
        const auto decayAt = [](int i) { return i < 400 ? 0.05f : -0.3f; };
        const Samples times = tabulate(kLength, [&](int i) {
            return i % 97 == 50 ? 200 * kTick : i % 131 == 70 ? NAN : swing(i * 0.05);
        });
        const Samples decays = tabulate(kLength, decayAt);
        expectTheBitsOfTheirEquations(
            in,
            [&](int) {
                return std::pair{times, decays};
            },
            [](Def& def, const Samples& samples) { return def.audioFeed(samples); }, modulatedModelOf);
        expectTheBitsOfTheirEquations(
            in,
            [&](int blockSize) {
                Samples blockTimes, blockDecays;
                for (int start = 0; start < kLength; start += blockSize) {
                    blockTimes.push_back(swing(start * 0.004));
                    blockDecays.push_back(decayAt(start));
                }
                return std::pair{blockTimes, blockDecays};
            },
            [](Def& def, const Samples& samples) { return def.controlFeed(samples); }, glidingModelOf);
    }
}

TEST(Delays, AllEighteenGlidingDownAsFastAsTheirVectorsAllowKeepTheBitsOfTheirEquationsAcrossTheLinesEnd) {
    // A time for each block that falls from 148 samples towards 12 at up to 0.135 of a sample a sample, nearly as fast
    // as the delays of a vector may move and still lie within a sample of one another, and starts again: the last
    // vector of a stretch has the shortest delay, and its loads come nearest the line's end, at every distance from it
    // as the head goes round.
    constexpr int kLength = 1800;
    const Samples in = jagged(kLength);
    for (const auto& [speed, offset] : {std::pair{0.135, 0.0}, {0.13, 0.37}, {0.1, 0.71}}) {
        SCOPED_TRACE(speed);
        const auto timeAt = [=](int i) {
            const double along = i * speed / 136 + offset;
            return static_cast<float>((148 - 136 * (along - std::floor(along))) * kTick);
        };
        expectTheBitsOfTheirEquations(
            in,
            [&](int blockSize) {
                Samples blockTimes, blockDecays;
                for (int start = 0; start < kLength; start += blockSize) {
                    blockTimes.push_back(timeAt(start + blockSize));
                    blockDecays.push_back(start < kLength / 2 ? 0.05f : -0.3f);
                }
                return std::pair{blockTimes, blockDecays};
            },
            [](Def& def, const Samples& samples) { return def.controlFeed(samples); }, glidingModelOf);
    }
}

/// `feedbackCoefficientLanes` for a block of delay times, a multiple of `kLaneCount` long.
[[gnu::always_inline]] inline void coefficientsOf(const Samples& times, float decay, Samples& out) {
    for (size_t i = 0; i < times.size(); i += units::kLaneCount)
        units::storeLanes(out.data() + i, units::feedbackCoefficientLanes(units::loadLanes(times.data() + i), decay));
}
void plainCoefficientsOf(const Samples& times, float decay, Samples& out) { coefficientsOf(times, decay, out); }
ZELKOR_WIDE_VECTORS void wideCoefficientsOf(const Samples& times, float decay, Samples& out) {
    coefficientsOf(times, decay, out);
}

/// `feedbackCoefficientsInPairs`, as a plain kernel takes it, for an odd count of delay times and then the last alone.
void pairedCoefficientsOf(const Samples& times, float decay, Samples& out) {
    const int most = static_cast<int>(times.size()) - 1;
    units::feedbackCoefficientsInPairs(times.data(), most, decay, out.data());
    units::feedbackCoefficientsInPairs(times.data() + most, 1, decay, out.data() + most);
}

/// `feedbackCoefficientLanesNear` for stretches of 64 delay times, each from the exponent of its first.
[[gnu::always_inline]] inline void nearCoefficientsOf(const Samples& times, float decay, Samples& out) {
    for (size_t start = 0; start < times.size(); start += 64) {
        const units::NearExponent near(times[start], decay);
        for (size_t i = start; i < start + 64; i += units::kLaneCount)
            units::storeLanes(out.data() + i,
                              units::feedbackCoefficientLanesNear(units::loadLanes(times.data() + i), decay, near));
    }
}
void plainNearCoefficientsOf(const Samples& times, float decay, Samples& out) { nearCoefficientsOf(times, decay, out); }
ZELKOR_WIDE_VECTORS void wideNearCoefficientsOf(const Samples& times, float decay, Samples& out) {
    nearCoefficientsOf(times, decay, out);
}

/// The same stretches through `NearStretch`, which checks a stretch once, and `feedbackCoefficientLanesNear` for those
/// that it does not vouch for.
[[gnu::always_inline]] inline void stretchCoefficientsOf(const Samples& times, float decay, Samples& out) {
    for (size_t start = 0; start < times.size(); start += 64) {
        const units::NearExponent near(times[start], decay);
        if (near.clear) {
            units::NearStretch stretch(near);
            for (size_t i = start; i < start + 64; i += units::kLaneCount)
                units::storeLanes(out.data() + i, stretch.take(units::loadLanes(times.data() + i)));
            if (stretch.allCertain())
                continue;
        }
        for (size_t i = start; i < start + 64; i += units::kLaneCount)
            units::storeLanes(out.data() + i,
                              units::feedbackCoefficientLanesNear(units::loadLanes(times.data() + i), decay, near));
    }
}
void plainStretchCoefficientsOf(const Samples& times, float decay, Samples& out) {
    stretchCoefficientsOf(times, decay, out);
}
ZELKOR_WIDE_VECTORS void wideStretchCoefficientsOf(const Samples& times, float decay, Samples& out) {
    stretchCoefficientsOf(times, decay, out);
}

TEST(FeedbackCoefficient, OfDelaysNearEachOtherHasTheBitsOfItsFormula) {
    // Stretches of 64 delay times from 40 us to 2 s that move by nothing, by a little or by enough to leave the first's
    // exponent behind, up or down, with a NaN, an infinity or a zero now and then; and a time whose exponential lies
    // next to halfway between two floats, with the decay time that puts it there.
    Samples times;
    for (int i = 0; i < 1500; ++i) {
        const double base = 4e-5 * std::pow(5e4, i / 1500.0);
        constexpr double kSteps[] = {0, 1e-9, -1e-7, 3e-6, -2e-5, 1e-4, 3e-3};
        const double step = kSteps[i % std::size(kSteps)] * (1 + i % 3);
        for (int k = 0; k < 64; ++k) {
            constexpr float kOdd[] = {NAN, INFINITY, 0, -INFINITY};
            times.push_back(i % 11 == 5 && k == i % 64 ? kOdd[i / 11 % 4] : static_cast<float>(base + k * step));
        }
    }
    times.insert(times.end(), 64, 0x1.4981fep+2f);
    Samples out(times.size());
    inBothKernels([&](const bool wide) {
        for (const bool checkedOnce : {false, true}) {
            const auto coefficientsOf = checkedOnce ? (wide ? wideStretchCoefficientsOf : plainStretchCoefficientsOf)
                                                    : (wide ? wideNearCoefficientsOf : plainNearCoefficientsOf);
            for (const float decay : kEveryDecay) {
                coefficientsOf(times, decay, out);
                ASSERT_TRUE(haveTheFormulasBits(
                    times, [=](size_t) { return decay; }, out))
                    << (wide ? "with" : "without") << " wide vectors"
                    << (checkedOnce ? ", checked a stretch at once" : "");
            }
        }
    });
}

TEST(FeedbackCoefficient, HasTheBitsOfItsFormulaEightAtATimeAndTwoAtATime) {
    // Every 8191st float as a delay time, which takes in every sign and size, and both zeros, the infinities and NaN.
    // The last of the first eight, with the last decay time, gives an exponential so close to halfway between two
    // floats that the C library's and an approximation as close as 2^-52 round it to different floats.
    Samples times = {0, -0.0f, INFINITY, -INFINITY, NAN, 1e-45f, -0.5f, 0x1.4981fep+2f};
    for (uint64_t bits = 0; bits < uint64_t{1} << 32; bits += 8191)
        times.push_back(std::bit_cast<float>(static_cast<uint32_t>(bits)));
    times.resize(times.size() / units::kLaneCount * units::kLaneCount);
    Samples out(times.size());
    const struct {
        void (*coefficientsOf)(const Samples&, float, Samples&);
        const char* way;
    } ways[] = {
        {plainCoefficientsOf, "eight at a time without wide vectors"},
        {platform::hasWideVectors() ? wideCoefficientsOf : plainCoefficientsOf, "eight at a time with wide vectors"},
        {pairedCoefficientsOf, "two at a time"}};
    for (const auto& [coefficientsOf, way] : ways) {
        for (const float decay : kEveryDecay) {
            coefficientsOf(times, decay, out);
            ASSERT_TRUE(haveTheFormulasBits(
                times, [=](size_t) { return decay; }, out))
                << way;
        }
    }
}

/// `feedbackCoefficientLanes` with a decay time for each lane, lane j of the vector from `i` taking
/// `decayOf(i + j)`.
template <class DecayOf>
[[gnu::always_inline]] inline void coefficientsWithDecaysOf(const Samples& times, DecayOf decayOf, Samples& out) {
    for (size_t i = 0; i < times.size(); i += units::kLaneCount) {
        units::FloatLanes decays{};
        for (int lane = 0; lane < units::kLaneCount; ++lane)
            decays[lane] = decayOf(i + lane);
        units::storeLanes(out.data() + i, units::feedbackCoefficientLanes(units::loadLanes(times.data() + i), decays));
    }
}

/// Lane j of the vector from `i` has the decay time `kEveryDecay[(i / kLaneCount * 3 + j) % 16]`, so that each lane
/// meets every decay time and each vector mixes eight.
float mixedDecayOf(size_t i) {
    return kEveryDecay[(i / units::kLaneCount * 3 + i % units::kLaneCount) % std::size(kEveryDecay)];
}
void plainMixedCoefficientsOf(const Samples& times, Samples& out) {
    coefficientsWithDecaysOf(times, mixedDecayOf, out);
}
ZELKOR_WIDE_VECTORS void wideMixedCoefficientsOf(const Samples& times, Samples& out) {
    coefficientsWithDecaysOf(times, mixedDecayOf, out);
}

TEST(FeedbackCoefficient, WithADecayTimeForEachLaneHasTheBitsOfItsFormula) {
    // Every 8191st float as a delay time, each vector's lanes with decay times of their own; the time and the decay
    // whose exponential lies next to halfway meet in one lane.
    Samples times = {0, -0.0f, INFINITY, -INFINITY, NAN, 1e-45f, -0.5f, 0.3f};
    for (uint64_t bits = 0; bits < uint64_t{1} << 32; bits += 8191)
        times.push_back(std::bit_cast<float>(static_cast<uint32_t>(bits)));
    times.resize(times.size() / units::kLaneCount * units::kLaneCount);
    const size_t nearHalfway = 5 * units::kLaneCount;
    ASSERT_EQ(mixedDecayOf(nearHalfway), 0x1.8c0ffcp+0f);
    times[nearHalfway] = 0x1.4981fep+2f;
    Samples out(times.size());
    inBothKernels([&](const bool wide) {
        (wide ? wideMixedCoefficientsOf : plainMixedCoefficientsOf)(times, out);
        ASSERT_TRUE(haveTheFormulasBits(times, mixedDecayOf, out)) << (wide ? "with" : "without") << " wide vectors";
    });
}

/// Starts and slopes of ramps that cross a power of two, stay just inside one, step by half a spacing (ties that round
/// to even, so that equal steps add unequal amounts), by less, by nothing, or are not finite; then random ones.
std::vector<std::pair<float, float>> rampsToStep() {
    const float spacingAtOne = 0x1p-23f;
    std::vector<std::pair<float, float>> ramps = {{1 + spacingAtOne, spacingAtOne / 2},
                                                  {1 + 2 * spacingAtOne, -spacingAtOne / 2},
                                                  {1.5f, spacingAtOne / 2},
                                                  {1.5f, 1.5f * spacingAtOne},
                                                  {-1.5f, 2.5f * spacingAtOne},
                                                  {63.99f, 0.01f},
                                                  {64.01f, -0.01f},
                                                  {127.9f, 0.001f},
                                                  {0.9999f, 1e-6f},
                                                  {0.84f, -3e-5f},
                                                  {2, -1e-7f},
                                                  {2, 1e-7f},
                                                  {47.3f, 0},
                                                  {0, 1e-3f},
                                                  {-0.0f, 1e-3f},
                                                  {1e-39f, 1e-41f},
                                                  {1.2e-38f, 1e-40f},
                                                  {3e38f, 1e36f},
                                                  {INFINITY, 1},
                                                  {NAN, 1},
                                                  {5, INFINITY},
                                                  {5, NAN},
                                                  {5, 1e30f},
                                                  {-240.2f, 0.0371f},
                                                  {240.2f, -0.0371f}};
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1, 1);
    for (int i = 0; i < 4000; ++i) {
        const float start = std::ldexp(unit(random), static_cast<int>(random() % 20) - 10);
        ramps.emplace_back(start, start * std::ldexp(unit(random), -static_cast<int>(random() % 28) - 3));
    }
    return ramps;
}

TEST(RampSteps, TakenSideBySideHaveTheBitsOfOneAfterAnother) {
    const std::vector<std::pair<float, float>> ramps = rampsToStep();
    int even = 0;
    for (const auto& [start, slope] : ramps) {
        for (const int count : {1, 7, 8, 33, 64}) {
            float expected[64];
            float value = start;
            for (int k = 0; k < count; ++k)
                expected[k] = value += slope;
            units::Ramp<> ramp(start, slope);
            float step;
            even += units::stepsEvenly(ramp, count, step);
            float heard[64];
            units::takeSteps(ramp, count, heard);
            const auto same = [](float a, float b) {
                return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (std::isnan(a) && std::isnan(b));
            };
            for (int k = 0; k < count; ++k)
                ASSERT_TRUE(same(heard[k], expected[k]))
                    << "from " << start << " by " << slope << ", step " << k << " of " << count << ": " << heard[k]
                    << " against " << expected[k];
            ASSERT_TRUE(same(ramp.value, value)) << "from " << start << " by " << slope << " in " << count;
        }
    }
    // Most of the random ones step evenly.
    EXPECT_GT(even, 10000);
}

/// `stepsEvenlyLanes` of eight ramps at a time, each verdict and step as one after another in `verdicts` and `steps`.
[[gnu::always_inline]] inline void rampsInLanes(const std::vector<std::pair<float, float>>& ramps, int count,
                                                std::vector<int32_t>& verdicts, Samples& steps) {
    for (size_t i = 0; i + units::kLaneCount <= ramps.size(); i += units::kLaneCount) {
        units::FloatLanes values{}, slopes{}, laneSteps{};
        for (int lane = 0; lane < units::kLaneCount; ++lane)
            std::tie(values[lane], slopes[lane]) = ramps[i + lane];
        const units::IntLanes even = units::stepsEvenlyLanes(values, slopes, count, laneSteps);
        for (int lane = 0; lane < units::kLaneCount; ++lane) {
            verdicts[i + lane] = even[lane];
            steps[i + lane] = laneSteps[lane];
        }
    }
}
void plainRampsInLanes(const std::vector<std::pair<float, float>>& ramps, int count, std::vector<int32_t>& verdicts,
                       Samples& steps) {
    rampsInLanes(ramps, count, verdicts, steps);
}
ZELKOR_WIDE_VECTORS void wideRampsInLanes(const std::vector<std::pair<float, float>>& ramps, int count,
                                          std::vector<int32_t>& verdicts, Samples& steps) {
    rampsInLanes(ramps, count, verdicts, steps);
}

TEST(RampSteps, TestedInLanesAsOneAtATime) {
    // The ramps above side by side, each lane with the verdict and the step of the one at a time, which the test above
    // holds to the sums one after another.
    std::vector<std::pair<float, float>> ramps = rampsToStep();
    ramps.resize(ramps.size() / units::kLaneCount * units::kLaneCount);
    std::vector<int32_t> verdicts(ramps.size());
    Samples steps(ramps.size());
    inBothKernels([&](const bool wide) {
        for (const int count : {1, 7, 8, 33, 64}) {
            (wide ? wideRampsInLanes : plainRampsInLanes)(ramps, count, verdicts, steps);
            for (size_t i = 0; i < ramps.size(); ++i) {
                const auto [start, slope] = ramps[i];
                float step = 0;
                const bool even = units::stepsEvenly(units::Ramp<>(start, slope), count, step);
                ASSERT_EQ(verdicts[i], even ? -1 : 0) << "from " << start << " by " << slope << " in " << count
                                                      << (wide ? " with" : " without") << " wide vectors";
                if (even) {
                    ASSERT_EQ(std::bit_cast<uint32_t>(steps[i]), std::bit_cast<uint32_t>(step))
                        << "from " << start << " by " << slope << " in " << count;
                }
            }
        }
    });
}

TEST(Delays, ClampTheirTime) {
    const struct {
        const char* unit;
        float asked;
        int heard;
    } cases[] = {
        {"DelayN", 0, 0},    {"DelayC", 0, 0},    {"DelayL", -5, 1},  {"DelayC", 0.5, 1},
        {"CombL", 0, 1},     {"CombC", 0, 2},     {"AllpassC", 0, 2}, {"BufDelayN", 0, 1},
        {"BufDelayC", 0, 2}, {"CombN", 1e9, 256}, {"DelayN", 1e9, 0}, {"BufDelayN", 1e9, 255},
    };
    DirtyRig rig;
    rig.fillBuffer(1, Samples(kLineLength + 44));
    for (const auto& [unit, asked, heard] : cases) {
        Def def;
        const Samples out = rig.play(def, addDelay(def, unit, def.audioFeed(counting(512)), asked * kTick), 512);
        EXPECT_EQ(out.back(), 512 - heard) << unit << " of " << asked;
    }
}

TEST(Delays, GlideToANewTimeAndRecoverFromNaN) {
    DirtyRig rig;
    rig.fillBuffer(1, Samples(kLineLength));
    for (const char* unit : {"DelayL", "DelayC", "BufDelayL", "CombL", "AllpassC"}) {
        Def def;
        const Port time = def.controlFeed({8 * kTick, 8 * kTick, 40 * kTick});
        const Samples out = rig.play(def, addDelay(def, unit, def.audioFeed(counting(256)), time), 256);
        EXPECT_TRUE(follows(out, [](int i) {
            return std::max(i + 1 - std::clamp(8 + (i - 127) / 2.0, 8.0, 40.0), 0.0);
        })) << unit;
    }
    for (const char* unit : {"DelayL", "BufDelayC"}) {
        Def def;
        const Port time = def.controlFeed({8 * kTick, NAN, 20 * kTick});
        rig.start(def, {addDelay(def, unit, def.audioFeed(counting(256)), time)});
        rig.run(128);
        EXPECT_TRUE(follows(rig.run(128)[0], [](int i) { return 129 + i - 20; })) << unit;
        rig.send("/g_freeAll", 0);
    }
}

TEST(Delays, ThatFeedBackForgetANaNOrAnInfinityOnceTheirInputIsClean) {
    // A NaN and an infinity in the signal, and a block whose decay time is NaN.
    Samples in = jagged(1024);
    in[100] = NAN;
    in[300] = INFINITY;
    const float decay = decayFor(20.5, 0.7);
    Samples decays(16, decay);
    decays[8] = NAN;
    DirtyRig rig;
    for (const std::string kind : {"Comb", "Allpass", "BufComb", "BufAllpass"}) {
        for (const std::string& name : {kind + 'N', kind + 'L', kind + 'C'}) {
            for (const CalcRate rate : {CalcRate::control, CalcRate::audio}) {
                SCOPED_TRACE(name + (rate == CalcRate::audio ? " with an audio-rate time" : ""));
                rig.fillBuffer(1, Samples(kLineLength + 44));
                Def def;
                const Port comb =
                    addDelay(def, name, def.audioFeed(in), def.feed(rate, {20.5f * kTick}), def.controlFeed(decays));
                const Samples out = rig.play(def, comb, 1024);
                const Samples settled(out.begin() + 640, out.end());
                EXPECT_THAT(settled, Each(testing::Truly([](float x) { return std::isfinite(x); })));
                EXPECT_GT(rms(settled), 0.3);
            }
        }
    }
}

TEST(Delays, ANewDecayTimeStepsAfterEachSampleOnlyWithoutInterpolation) {
    // The first echo of a constant 1 is not scaled, so the second shows the feedback that the first met.
    for (const auto& [unit, lead] : {std::pair{"CombN", 0}, {"CombL", 1}}) {
        Def def;
        const Port comb = addDelay(def, unit, 1, 64 * kTick, def.controlFeed({0, INFINITY}));
        DirtyRig rig;
        rig.start(def, {comb});
        rig.run(128);
        EXPECT_TRUE(follows(rig.run(64)[0], [&](int i) { return 1 + (i + lead) / 64.0; })) << unit;
    }
}

TEST(Delays, InABufferWaitForItAndThenTakeTheirFullTime) {
    DirtyRig rig;
    Def def;
    rig.start(def, {addDelay(def, "BufDelayN", def.audioFeed(counting(192)), 30 * kTick)});
    EXPECT_THAT(rig.run(64)[0], Each(0));
    rig.fillBuffer(1, Samples(64, 9));
    EXPECT_TRUE(follows(rig.run(128)[0], [](int i) { return i < 30 ? 0 : 65 + i - 30; }));
}

TEST(Delays, SayWhenThePoolIsTooSmall) {
    DirtyRig rig;
    for (const std::string unit : {"DelayN", "AllpassC", "Pluck", "PitchShift"}) {
        Def def;
        EXPECT_THAT(rig.play(def, def.ar(unit, {1, 1000, 1000}), 64), Each(0));
        EXPECT_THAT(rig.takeLog(), ElementsAre(testing::StartsWith(unit + "_Ctor: alloc failed")));
    }
}

TEST(DelayTaps, ReadBehindTheWriterRoundTheRing) {
    for (const int blockSize : kBlockSizes) {
        for (const CalcRate rate : {CalcRate::control, CalcRate::audio}) {
            DirtyRig rig(blockSize);
            rig.fillBuffer(1, Samples(200, NAN));
            Def def;
            const Port phase = def.ar("DelTapWr", {1, def.audioFeed(counting(1000))});
            const auto tap = [&](float delay, int points) {
                return def.ar("DelTapRd", {1, phase, def.feed(rate, {delay * kTick}), points});
            };
            rig.start(def, {phase, tap(0, 1), tap(10.25, 2), tap(10.25, 4), tap(10, 3)});
            const Channels heard = rig.run(1000);
            EXPECT_TRUE(follows(heard[4], [](int i) { return i < 9 ? 0 : std::max(i - 9, 1); }));
            for (int i = 20; i < 1000; ++i) {
                ASSERT_EQ(std::bit_cast<int>(heard[0][i]), (i + 1) % 200);
                ASSERT_THAT((Samples{heard[1][i], heard[2][i], heard[3][i]}), ElementsAre(i + 1, i - 9.25, i - 9.25));
            }
        }
    }
}

TEST(DelayTaps, FollowATimeThatMovesAtAudioRateThroughAndBeyondTheRingInBothKernels) {
    constexpr int kRing = 200;
    constexpr int kCount = 1500;
    // From 300 samples ahead of the writer, through 0, to two and a half turns behind it, and back; with samples that
    // are NaN or infinite, which read the ring's start.
    const auto delayAt = [](int i) -> double {
        if (i % 97 == 13)
            return i % 2 ? NAN : INFINITY;
        return -300 + 800 * std::abs(std::sin(i * 0.003));
    };
    const Samples times = tabulate(kCount, [&](int i) { return delayAt(i) * kTick; });
    // The writer puts sample t at place t + 1 of an endless line, and place 0 holds sample 0 too; the ring starts
    // silent. What a slot holds at sample i is what was last written there, by the end of the writer's block.
    int blockSize = 0;
    const auto slotAt = [&](int i, int64_t slot) -> double {
        const int64_t written = (i / blockSize + 1) * blockSize;
        const int64_t last = written - (((written - slot) % kRing) + kRing) % kRing;
        return last < 0 ? 0 : last == 0 ? 1 : static_cast<double>(last);
    };
    const auto model = [&](int i, int points) {
        double position = i + 1 - static_cast<double>(static_cast<float>(delayAt(i) * kTick)) * kExactRate;
        position = std::isfinite(position) ? position - kRing * std::floor(position / kRing) : 0;
        const auto y = [&](int64_t frame) { return slotAt(i, (frame % kRing + kRing) % kRing); };
        const auto frame = static_cast<int64_t>(std::floor(position));
        const double x = position - frame;
        if (points == 1)
            return y(frame);
        if (points == 2)
            return std::lerp(y(frame), y(frame + 1), x);
        return spline(position, [&](int64_t at) { return y(at); });
    };
    const auto play = [&](const Samples& in) {
        DirtyRig rig(blockSize);
        rig.fillBuffer(1, Samples(kRing, NAN));
        Def def;
        const Port phase = def.ar("DelTapWr", {1, def.audioFeed(in)});
        const Port time = def.audioFeed(times);
        Ports taps;
        for (const int points : {1, 2, 4})
            taps.push_back(def.ar("DelTapRd", {1, phase, time, points}));
        rig.start(def, taps);
        return rig.run(kCount);
    };
    // A signal that repeats with the ring holds the same in each slot once the ring is full, however the writer's
    // blocks fall: in blocks of one every sample is read one at a time, and in longer ones most go side by side.
    const Samples repeating = tabulate(kCount, [](int i) { return std::sin(1.0 + (i % kRing) * (i % kRing % 97)); });
    blockSize = 1;
    const Channels alone = play(repeating);
    for (const int size : kBlockSizes) {
        blockSize = size;
        inBothKernels([&](bool wide) {
            const Channels heard = play(counting(kCount));
            const Channels again = play(repeating);
            for (int tap = 0; tap < 3; ++tap) {
                const int points = tap == 2 ? 4 : tap + 1;
                SCOPED_TRACE(testing::Message() << points << " points in blocks of " << size << (wide ? ", wide" : ""));
                EXPECT_TRUE(follows(
                    heard[tap], [&](int i) { return model(i, points); }, 2e-3));
                const auto full = [](const Samples& samples) { return Samples(samples.begin() + 300, samples.end()); };
                EXPECT_EQ(full(again[tap]), full(alone[tap]));
            }
        });
    }
}

TEST(DelayTaps, GlideFromTheOldTimeAndSurviveNaNAndAShorterBuffer) {
    DirtyRig rig;
    rig.fillBuffer(1, Samples(1000));
    Def def;
    const Port phase = def.ar("DelTapWr", {1, def.audioFeed(counting(1000))});
    const Port time = def.controlFeed({8 * kTick, 40 * kTick, NAN, 8 * kTick});
    rig.start(def, {def.ar("DelTapRd", {1, phase, time, 2}), def.ar("DelTapRd", {1, phase, time, 4})});
    rig.run(64);
    for (const Samples& tap : rig.run(64))
        EXPECT_TRUE(follows(tap, [](int i) { return 65 + i - (8 + i / 2.0); }));
    rig.run(64);
    for (const Samples& tap : rig.run(64))
        EXPECT_TRUE(follows(tap, [](int i) { return 193 + i - 8; }));

    rig.fillBuffer(1, Samples(100));
    rig.run(64);
    EXPECT_TRUE(follows(rig.buffer(1), [](int i) { return i < 64 ? 257 + i : 0; }));
}

TEST(Pluck, LetsOnePeriodInForEachTriggerAndFiltersEveryTrip) {
    constexpr int kPeriod = 50;
    const Samples in = jagged(900);
    const auto trigger = [](int i) { return (i >= 5 && i < 300) || i >= 600; };
    for (const int blockSize : kBlockSizes) {
        for (const CalcRate rate : {CalcRate::control, CalcRate::audio}) {
            Def def;
            const Port string = def.ar("Pluck", {def.audioFeed(in), def.audioFeed(tabulate(900, trigger)), 60 * kTick,
                                                 kPeriod * kTick, decayFor(kPeriod, 0.9), def.feed(rate, {-0.25})});
            std::vector<double> past(kPeriod);
            double last = 0;
            const auto model = [&](int i) {
                last = 0.75 * past[i] - 0.25 * last;
                past.push_back(0.9 * last + ((i >= 5 && i < 55) || (i >= 600 && i < 650) ? in[i] : 0));
                return last;
            };
            EXPECT_TRUE(follows(DirtyRig(blockSize).play(def, string, 900), model, 1e-5));
        }
    }
}

TEST(Pluck, KeepsBadSamplesOutOfTheString) {
    constexpr int kPeriod = 50;
    const auto pluck = [](const Samples& in, int firstPluck, const Samples& coefficient) {
        Def def;
        const auto trigger = [=](int i) { return (i >= firstPluck && i < 300) || i >= 600; };
        const Port string = def.ar("Pluck", {def.audioFeed(in), def.audioFeed(tabulate(900, trigger)), 60 * kTick,
                                             kPeriod * kTick, decayFor(kPeriod, 0.9), def.controlFeed(coefficient)});
        return DirtyRig().play(def, string, 900);
    };
    // A bad sample in the excitation is a silent one.
    Samples in = jagged(900);
    in[20] = 0;
    const Samples clean = pluck(in, 5, {-0.25});
    ASSERT_GT(rms(clean), 0.01);
    for (const float bad : {NAN, INFINITY}) {
        in[20] = bad;
        EXPECT_EQ(pluck(in, 5, {-0.25}), clean);
    }
    // A block with a NaN coefficient empties the string, and the next pluck sounds as on a new one.
    in[20] = 0;
    const Samples spoiled = pluck(in, 5, {-0.25, NAN, -0.25});
    EXPECT_THAT(Samples(spoiled.begin() + 128, spoiled.begin() + 600), Each(0));
    const Samples fresh = pluck(in, 900, {-0.25});
    ASSERT_GT(rms(fresh), 0.01);
    EXPECT_EQ(Samples(spoiled.begin() + 600, spoiled.end()), Samples(fresh.begin() + 600, fresh.end()));
}

TEST(PitchShift, DelaysByTwoSamplesAtRatioOneAndTransposesOtherwise) {
    for (const int blockSize : kBlockSizes) {
        DirtyRig rig(blockSize);
        const auto shift = [&](const Samples& in, float samples, float ratio) {
            Def def;
            const Port shifted = def.ar("PitchShift", {def.audioFeed(in), samples * kTick, ratio});
            const Samples out = rig.play(def, shifted, 4096);
            EXPECT_TRUE(std::isfinite(rms(out)));
            return Samples(out.begin() + 2048, out.end());
        };
        const Samples in = jagged(4096);
        for (const float window : {256.0f, 0.0f, NAN})
            EXPECT_TRUE(near(shift(in, window, 1), {in.begin() + 2046, in.end() - 2}, 1e-5)) << window;

        // The taps lie whole periods apart, so they do not cancel.
        const Samples tone = tabulate(4096, [](int i) { return std::sin(2 * std::numbers::pi * i / 32); });
        for (const auto& [ratio, hertz] : {std::pair{0.5, 512}, {2, 2048}, {9, 4096}})
            EXPECT_NEAR(amplitudeAt(shift(tone, 256, ratio), hertz, kExactRate), 1, 0.01) << ratio;
    }
}

} // namespace
} // namespace zelkor::test
