#include "platform/float_mode.h"
#include "support/engine_rig.h"
#include "support/kernels.h"
#include "units/kit/envelope.h"

#include <gmock/gmock.h>

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <random>

namespace zelkor::test {
namespace {

using std::numbers::pi;
using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;

/// A power of two, so that a whole number of samples is an exact time.
constexpr double kRate = 32768;
constexpr int kLinear = 1, kHold = 8, kNoNode = -99;

EngineRig rigOf(int blockSize = 64) { return EngineRig({.blockSize = blockSize, .sampleRate = kRate}); }

/// Straight lines through (sample, level) points; the last level holds.
auto through(std::vector<std::pair<double, double>> points) {
    return [=](int i) {
        for (size_t k = 1; k < points.size(); ++k) {
            const auto [x0, y0] = points[k - 1];
            if (const auto [x1, y1] = points[k]; i < x1)
                return std::lerp(y0, y1, (i - x0) / (x1 - x0));
        }
        return points.back().second;
    };
}

/// The blocks that a synth of the definition runs before it ends, up to 100.
int lifetime(const Def& def) {
    EngineRig rig = rigOf();
    rig.start(def);
    int blocks = -1;
    for (; blocks < 100 && rig.hasNode(1000); ++blocks)
        rig.run(64);
    return blocks;
}

struct Segment {
    double level, samples;
    int shape = kLinear;
    double curve = 0;
};

struct Envelope {
    double initial = 0;
    std::vector<Segment> segments;
    int releaseNode = kNoNode;
    int loopNode = kNoNode;
    int doneAction = 0;

    Ports inputs(Port gate) const {
        Ports all = {gate, 1, 0, 1, doneAction, initial, segments.size(), releaseNode, loopNode};
        for (const Segment& segment : segments)
            all.insert(all.end(), {segment.level, segment.samples / kRate, segment.shape, segment.curve});
        return all;
    }
};

TEST(FillLine, GivesTheBitsOfTheRunningSumInVectorsAndOneSampleAtATime) {
    std::mt19937_64 random(1);
    const auto anySign = [&](double x) { return random() % 2 ? x : -x; };
    const auto uniform = [&](double most) { return std::uniform_real_distribution<double>(0, most)(random); };
    for (int trial = 0; trial < 100000; ++trial) {
        // Levels close to a power of two, and slopes of a few half steps, make for crossings and ties. Every other
        // trial is a short envelope segment near 0, which crosses several powers of two in a block, or 0 itself.
        double level = anySign(trial % 2 ? 1 + anySign(random() % 300 * 0x1p-53) : random() * 0x1p-64);
        double slope = anySign(trial % 3 ? random() % 12 * 0x1p-54 : random() * 0x1p-72);
        if (trial % 4 >= 2) {
            level = trial % 8 == 2 ? 0 : anySign(uniform(0.02));
            slope = anySign(uniform(1e-4));
        }
        if (trial % 16 == 1) {
            // At the ends of the doubles' range, where the powers of two are the last before infinity or before the
            // subnormals: sums that overflow, and sums that fall among the subnormals. The unit is half a unit in the
            // last place at the top, a whole one at the bottom.
            const bool top = random() % 2;
            const double unit = top ? 0x1p970 : 0x1p-1074;
            level = anySign(top ? std::numeric_limits<double>::max() - random() % 300 * unit
                                : 0x1p-1022 + random() % 300 * unit);
            slope = anySign(random() % 12 * unit);
        }
        const int n = random() % 65;
        for (const bool inVectors : {true, false}) {
            float out[64];
            const double reached = (inVectors ? units::fillLine<true> : units::fillLine<false>)(out, n, level, slope);
            double sum = level;
            for (int i = 0; i < n; ++i, sum += slope)
                ASSERT_EQ(out[i], static_cast<float>(sum)) << inVectors;
            ASSERT_EQ(reached, sum) << inVectors;
        }
    }
}

TEST(RampAsProducts, GivesTheBitsOfTheRampsRunningSumOrLeavesTheRampAlone) {
    std::mt19937_64 random(3);
    const auto anySign = [&](float x) { return random() % 2 ? x : -x; };
    const auto uniform = [&](float most) { return std::uniform_real_distribution<float>(0, most)(random); };
    int asProducts = 0;
    constexpr int kTrials = 100000;
    for (int trial = 0; trial < kTrials; ++trial) {
        // Levels a few units in the last place from a power of two with slopes of a few half units, which cross it
        // and tie, slopes too small to move the sum, and ramps of a control's usual sizes, some through 0.
        const float ulp = 0x1p-23f;
        float level = anySign(std::ldexp(1 + anySign(static_cast<float>(random() % 300) * ulp), random() % 9 - 4));
        float slope = anySign(std::ldexp(static_cast<float>(random() % 12) * ulp / 2, std::ilogb(level)));
        if (trial % 4 == 1)
            slope = level * 0x1p-26f * uniform(1);
        if (trial % 4 >= 2) {
            level = trial % 8 == 2 ? 0 : anySign(uniform(2));
            slope = anySign(uniform(0.05f));
        }
        const int n = 1 + static_cast<int>(random() % 64);
        units::Ramp<float> ramp(level, slope);
        float out[64];
        const bool taken = units::rampAsProducts(ramp, n, [&](auto at) {
            for (int i = 0; i < n; ++i)
                out[i] = at(i);
        });
        if (!taken) {
            ASSERT_EQ(ramp.value, level);
            continue;
        }
        ++asProducts;
        float sum = level;
        for (int i = 0; i < n; ++i, sum += slope)
            ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(sum))
                << "trial " << trial << " at " << i;
        ASSERT_EQ(std::bit_cast<uint32_t>(ramp.value), std::bit_cast<uint32_t>(sum)) << "trial " << trial;
    }
    EXPECT_GT(asProducts, kTrials / 2);
}

TEST(FillLine, KeepsTheBitsOfTheRunningSumWhenItCarriesItsRunFromCallToCall) {
    // A line in pieces of any length, as a unit writes it block by block, now and then with a sum taken by hand in
    // between (as a unit takes a single sample), a level from elsewhere or a new slope, which the run carried over
    // does not fit.
    std::mt19937_64 random(2);
    const auto anySign = [&](double x) { return random() % 2 ? x : -x; };
    const auto uniform = [&](double most) { return std::uniform_real_distribution<double>(0, most)(random); };
    for (int trial = 0; trial < 4000; ++trial) {
        const auto slopeOf = [&] {
            return trial % 2 ? anySign(uniform(1e-4)) : anySign(random() % 12 * 0x1p-54 + 0x1p-60);
        };
        const double level = trial % 2 ? anySign(uniform(0.02)) : anySign(1 + anySign(random() % 300 * 0x1p-53));
        double slope = slopeOf();
        const int length = 64 + static_cast<int>(random() % 3000);
        for (const bool inVectors : {true, false}) {
            units::EvenRunAhead ahead;
            double sum = level, start = level;
            std::vector<float> out(length);
            for (int i = 0; i < length;) {
                const int n = std::min<int>(length - i, 1 + random() % 64);
                if (random() % 8 == 0) {
                    out[i++] = static_cast<float>(sum);
                    start = sum += slope;
                    continue;
                }
                if (random() % 16 == 0)
                    start = sum = anySign(uniform(0.02));
                if (random() % 16 == 0)
                    slope = slopeOf();
                const int64_t horizon = random() % 2 ? length - i : n;
                start = (inVectors ? units::fillCarriedLine<true>
                                   : units::fillCarriedLine<false>)(&out[i], n, start, slope, horizon, ahead);
                for (int k = 0; k < n; ++k, sum += slope)
                    ASSERT_EQ(out[i + k], static_cast<float>(sum)) << "trial " << trial << " at " << i + k;
                ASSERT_EQ(start, sum) << inVectors;
                i += n;
            }
        }
    }
}

/// Levels and slopes where a running sum's fast forms are likeliest to go wrong: on a power of two and a few units in
/// the last place either side, up and down; slopes of whole and half units there (ties to even), and of less; among the
/// subnormals and at the top of the range; zeros of both signs, infinities and NaNs.
template <std::floating_point Real>
struct EdgeSums {
    using Bits = std::conditional_t<sizeof(Real) == 8, uint64_t, uint32_t>;
    static constexpr int kDigits = std::numeric_limits<Real>::digits;

    Real sign(Real x) { return random() % 2 ? x : -x; }
    /// The unit in the last place of the numbers from `x`'s power of two up.
    static Real unitAt(Real x) {
        const int exponent = std::ilogb(x);
        return std::ldexp(Real{1}, std::max(exponent, std::numeric_limits<Real>::min_exponent - 1) - (kDigits - 1));
    }
    Real level() {
        constexpr Real kOdd[] = {0, -Real{0}, std::numeric_limits<Real>::infinity(),
                                 std::numeric_limits<Real>::quiet_NaN(), std::numeric_limits<Real>::max()};
        switch (random() % 8) {
        case 0: return sign(kOdd[random() % std::size(kOdd)]);
        case 1: // among the subnormals, and at the least normal number
            return sign(std::numeric_limits<Real>::min() + static_cast<Real>(static_cast<int>(random() % 64) - 48) *
                                                               std::numeric_limits<Real>::denorm_min());
        case 2: // at the top
            return sign(std::numeric_limits<Real>::max() -
                        static_cast<Real>(random() % 8) * unitAt(std::numeric_limits<Real>::max()));
        default: { // on a power of two, a few units either side of it or a few hundred
            const Real power = std::ldexp(Real{1}, static_cast<int>(random() % 40) - 20);
            const int units =
                random() % 2 ? static_cast<int>(random() % 9) - 4 : static_cast<int>(random() % 601) - 300;
            return sign(power + units * (units < 0 ? unitAt(power) / 2 : unitAt(power)));
        }
        }
    }
    Real slope(Real level) {
        const Real unit = unitAt(std::isfinite(level) && level != 0 ? level : Real{1});
        switch (random() % 8) {
        case 0:
            return sign(std::array<Real, 5>{0, std::numeric_limits<Real>::denorm_min(),
                                            std::numeric_limits<Real>::min(), std::numeric_limits<Real>::infinity(),
                                            std::numeric_limits<Real>::quiet_NaN()}[random() % 5]);
        case 1: // less than half a unit, which may still tie after a crossing
            return sign(unit * static_cast<Real>(random() % 16 + 1) / 64);
        case 2: // ordinary slopes, far more than a unit
            return sign(std::ldexp(static_cast<Real>(random() % 1000 + 1), std::ilogb(unit) + 10));
        case 3: // a few units and a fraction, which rounds otherwise among the finer numbers below a power of two
            return sign(unit * (static_cast<Real>(random() % 4) + std::uniform_real_distribution<Real>(0, 1)(random)));
        default: // whole and half units: 1/2, 1, 3/2, ... of the level's unit or of the one below
            return sign(static_cast<Real>(random() % 12 + 1) * unit / static_cast<Real>(random() % 2 ? 2 : 4));
        }
    }

    std::mt19937_64 random{7};
};

template <std::floating_point Real>
auto bitsOf(Real x) {
    return std::bit_cast<typename EdgeSums<Real>::Bits>(x);
}

/// Runs `check` as it is and again with denormal numbers flushed, as the engine runs its units.
template <class Check>
void inBothFloatModes(Check check) {
    check(false);
    platform::ScopedFlushToZero flushed;
    check(true);
}

TEST(EvenRun, GivesOnlyValuesOfTheRunningSumAtItsEdges) {
    // Every value that the run counts, and the sum after them, is the running sum's, in doubles and floats alike.
    const auto check = [](auto zero, bool flushed) {
        using Real = decltype(zero);
        EdgeSums<Real> edges;
        for (int trial = 0; trial < 100000; ++trial) {
            const Real level = edges.level(), slope = edges.slope(level);
            constexpr int kMost[] = {1, 2, 7, 8, 9, 63, 64, 65, 1000};
            const int most = trial % 32 ? kMost[trial % std::size(kMost)] : static_cast<int>(edges.random() % 20000);
            Real step = 0;
            const int run = units::detail::evenRun(level, slope, most, step);
            ASSERT_GE(run, 0);
            ASSERT_LE(run, most);
            Real sum = level;
            for (int i = 0; i <= run && run > 0; ++i, sum += slope) {
                const Real product = static_cast<Real>(double{level} + i * double{step});
                ASSERT_EQ(bitsOf(product), bitsOf(sum))
                    << std::hexfloat << level << " + " << slope << " at " << i << " of " << run << " (most " << most
                    << (flushed ? ", flushed)" : ")");
            }
        }
    };
    inBothFloatModes([&](bool flushed) {
        check(0.0, flushed);
        check(0.0f, flushed);
    });
}

TEST(FillLine, GivesTheBitsOfTheRunningSumAtItsEdges) {
    // The same edges through the writers of a line, in calls of 1 to 64 samples that carry the run or keep nothing.
    inBothFloatModes([](bool flushed) {
        EdgeSums<double> edges;
        for (int trial = 0; trial < 40000; ++trial) {
            const double level = edges.level(), slope = edges.slope(level);
            const bool carried = trial % 2;
            const int length = 1 + static_cast<int>(edges.random() % (trial % 8 ? 200 : 3000));
            for (const bool inVectors : {true, false}) {
                units::EvenRunAhead ahead;
                double start = level, sum = level;
                std::vector<float> out(length);
                for (int i = 0; i < length;) {
                    const int n = std::min<int>(length - i, 1 + edges.random() % 64);
                    const int64_t horizon = edges.random() % 2 ? length - i : n;
                    float* const at = &out[i];
                    start = carried ? (inVectors ? units::fillCarriedLine<true>
                                                 : units::fillCarriedLine<false>)(at, n, start, slope, horizon, ahead)
                                    : (inVectors ? units::fillLine<true> : units::fillLine<false>)(at, n, start, slope);
                    // Which of two NaNs an addition keeps depends on the order of its operands, which the compiler
                    // may swap: a NaN is a NaN.
                    const auto same = [](auto x, auto y) {
                        return std::isnan(y) ? std::isnan(x) : bitsOf(x) == bitsOf(y);
                    };
                    for (int k = 0; k < n; ++k, sum += slope)
                        ASSERT_TRUE(same(out[i + k], static_cast<float>(sum)))
                            << std::hexfloat << level << " + " << slope << " at " << i + k
                            << (carried ? ", carried" : "") << (inVectors ? ", in vectors" : "")
                            << (flushed ? ", flushed" : "");
                    ASSERT_TRUE(same(start, sum));
                    i += n;
                }
            }
        }
    });
}

TEST(FillLine, KeepsTheBitsOfTheRunningSumOverRunsLongerThanItLooksAhead) {
    // A line in blocks of 64 that runs evenly for more than the 2^24 steps a run is looked for at once, and then
    // crosses a power of two: at a block's start, just after one and in mid-block. Up to 2, a step of a whole unit
    // below it ties above it and holds on 2, and one of one and a half or three units rounds otherwise above; down from
    // 1, the units below are half as large.
    constexpr int64_t kFar = int64_t{1} << 24;
    const struct {
        double ulps;      ///< Of the numbers between 1 and 2.
        int64_t crossing; ///< About the step that reaches the power of two.
    } lines[] = {{1, kFar + 64}, {1.5, kFar + 1}, {3, kFar + 37}, {-1, kFar + 128}, {-1.5, kFar + 63}};
    for (const auto& [ulps, crossing] : lines) {
        const double slope = ulps * 0x1p-52;
        const double level = (slope > 0 ? 2 : 1) - static_cast<double>(crossing) * slope;
        const int64_t length = crossing + 3000;
        for (const bool inVectors : {true, false}) {
            units::EvenRunAhead ahead;
            double start = level, sum = level;
            float out[64];
            for (int64_t i = 0; i < length; i += 64) {
                start = (inVectors ? units::fillCarriedLine<true>
                                   : units::fillCarriedLine<false>)(out, 64, start, slope, length - i, ahead);
                float expected[64];
                for (int k = 0; k < 64; ++k, sum += slope)
                    expected[k] = static_cast<float>(sum);
                if (std::memcmp(out, expected, sizeof out) != 0 || bitsOf(start) != bitsOf(sum))
                    FAIL() << ulps << " units, in the block from " << i << (inVectors ? ", in vectors" : "");
            }
        }
    }
}

TEST(Lines, RunFromStartToEndAndStayThere) {
    for (const int blockSize : kBlockSizes) {
        Def def;
        EngineRig rig = rigOf(blockSize);
        rig.start(def, {def.ar("Line", {2, -1, 150 / kRate, 0}), def.ar("XLine", {1, 8, 150 / kRate, 0}),
                        def.ar("Line", {2, 3, -1, 0}), def.ar("Line", {2, 3, NAN, 0}), def.ar("XLine", {2, 3, -1, 0})});
        const Channels heard = rig.run(200);
        EXPECT_THAT(rig.firstSamples(), ElementsAre(2, 1, 2, 3, 3));
        EXPECT_TRUE(follows(heard[0], through({{0, 2}, {150, -1}}), 1e-6));
        EXPECT_TRUE(follows(
            heard[1], [](int i) { return std::exp2(std::min(i, 150) / 50.0); }, 1e-6));
        EXPECT_TRUE(follows(heard[2], through({{0, 2}, {1, 3}})));
        EXPECT_THAT(heard[3], Each(3));
        EXPECT_THAT(heard[4], Each(3));
    }
}

TEST(Lines, KeepTheBitsOfTheirRunningSumInBothKernels) {
    // Lines across powers of two and zero, where a run of the sum is written as products.
    const struct {
        float from, to;
        int samples;
    } lines[] = {{0, 3, 700}, {3, -1.5f, 1000}, {1, 2, 4096}, {-0.1f, 1e-3f, 333}, {5, 5, 100}};
    inBothKernels([&](bool wide) {
        for (const int blockSize : kBlockSizes) {
            for (const auto& [from, to, samples] : lines) {
                Def def;
                const Port line = def.ar("Line", {from, to, samples / kRate, 0});
                const Samples heard = rigOf(blockSize).play(def, line, samples + 50);
                const double slope = (double{to} - from) / samples;
                double level = from;
                for (int i = 0; i < std::ssize(heard); ++i, level += slope)
                    ASSERT_EQ(heard[i], i < samples ? static_cast<float>(level) : to)
                        << "from " << from << " to " << to << " at sample " << i << " in blocks of " << blockSize
                        << (wide ? " with" : " without") << " wide vectors";
            }
        }
    });
}

TEST(Lines, BetweenFiniteEndsNeverWriteANaN) {
    // What lets a product of a line and another signal be computed by its reader, in either order of the operands.
    constexpr float kMost = std::numeric_limits<float>::max();
    constexpr float kEnds[] = {0, -0.0f, 1, -1e-40f, 3e38f, -3e38f, kMost, -kMost};
    constexpr double kDurations[] = {NAN, INFINITY, -1, 0, 1 / kRate, 37 / kRate, 300 / kRate, 1e30};
    inBothKernels([&](bool wide) {
        for (const float from : kEnds) {
            for (const float to : kEnds) {
                for (const double duration : kDurations) {
                    Def def;
                    const Samples heard = rigOf(37).play(def, def.ar("Line", {from, to, duration, 0}), 400);
                    const auto found = std::ranges::find_if(heard, [](float x) { return std::isnan(x); });
                    ASSERT_EQ(found, heard.end())
                        << "from " << from << " to " << to << " in " << duration << " s, at sample "
                        << found - heard.begin() << (wide ? " with" : " without") << " wide vectors";
                }
            }
        }
    });
}

TEST(Lines, FinishWithTheirLastSampleHoweverShortTheyAre) {
    for (const char* unit : {"Line", "XLine"}) {
        for (const auto& [samples, blocks] : {std::pair{128.0, 2}, {129, 3}, {0, 1}, {-5, 1}, {NAN, 1}}) {
            Def def;
            def.ar(unit, {5, 7, samples / kRate, def.audioFeed({2})});
            EXPECT_EQ(lifetime(def), blocks) << unit << " of " << samples;
        }
    }
}

TEST(Linen, RisesSustainsAndFallsInItsOwnOrAForcedTime) {
    constexpr float kBlock = 64 / kRate;
    for (const float closed : {0.0f, -1 - 2 * kBlock}) {
        Def def;
        const Port port = def.kr("Linen", {def.controlFeed({1, 1, 1, 1, 1, closed}), 4 * kBlock, 8, 4 * kBlock, 2});
        EXPECT_EQ(rigOf().play(def, port, 64 * 9),
                  closed == 0 ? Samples({2, 4, 6, 8, 8, 8, 8, 6, 4}) : Samples({2, 4, 6, 8, 8, 8, 8, 4, 0}));
        EXPECT_EQ(lifetime(def), closed == 0 ? 11 : 9);
    }
}

TEST(EnvelopeShapes, AreTheSameInEnvGenInIEnvGenAndInABuffer) {
    const struct {
        int shape;
        float from, to, curve;
        std::function<double(double)> level;
    } cases[] = {
        {0, 1, 3, 0, [](double) { return 3; }},
        {1, 1, 3, 0, [](double x) { return 1 + 2 * x; }},
        {2, 1, 4, 0, [](double x) { return std::pow(4, x); }},
        {2, 0, -1, 0, [](double x) { return -std::pow(1e-4, 1 - x); }},
        {2, 1, 0, 0, [](double x) { return std::pow(1e-4, x); }},
        {3, 1, 3, 0, [](double x) { return 2 - std::cos(pi * x); }},
        {4, 1, 3, 0, [](double x) { return 1 + 2 * std::sin(pi / 2 * x); }},
        {4, 3, 1, 0, [](double x) { return 1 + 2 * std::cos(pi / 2 * x); }},
        {5, 1, 3, -4, [](double x) { return 1 + 2 * std::expm1(-4 * x) / std::expm1(-4); }},
        {5, 1, 3, 0.0005, [](double x) { return 1 + 2 * x; }},
        {6, -1, 4, 0, [](double x) { return (3 * x - 1) * std::abs(3 * x - 1); }},
        {7, -1, 8, 0, [](double x) { return std::pow(3 * x - 1, 3); }},
        {9999, 1, 3, 0, [](double x) { return 1 + 2 * x; }},
        {-1, 1, 3, 0, [](double x) { return 1 + 2 * x; }},
        {kHold, 1, 3, 0, [](double) { return 1; }},
    };
    for (const int blockSize : kBlockSizes) {
        for (const auto& [shape, from, to, curve, level] : cases) {
            SCOPED_TRACE(shape);
            const Samples expected = tabulate(128, [&](int i) { return level(i / 128.0); });
            const Envelope envelope{.initial = from, .segments = {{to, 128, shape, curve}}};
            EngineRig rig = rigOf(blockSize);
            Def def;
            for (const Port gate : {Port(1), def.audioFeed({1})})
                EXPECT_TRUE(near(rig.play(def, def.ar("EnvGen", envelope.inputs(gate)), 128), expected, 1e-5));

            // At the very start it gives the initial level whatever the shape.
            const Port position = def.audioFeed(tabulate(127, [](int i) { return i + 1; }));
            const Port read = def.ar("IEnvGen", {position, 0, from, 1, 128, 128, shape, curve, to});
            EXPECT_TRUE(near(rig.play(def, read, 127), {expected.begin() + 1, expected.end()}, 1e-5));

            rig.fillBuffer(0, Samples(128, 9));
            rig.send("/b_gen", 0, "env", from, 1, kNoNode, kNoNode, to, 1.0f, shape, curve);
            EXPECT_TRUE(near(rig.buffer(0), expected, 1e-5));
        }
    }
}

TEST(EnvGen, FollowsItsGate) {
    const Envelope sustaining{.segments = {{4, 32}, {2, 32}, {0, 128}}, .releaseNode = 2};
    const Envelope looping{.segments = {{4, 32}, {2, 32}, {4, 32}, {0, 64}}, .releaseNode = 3, .loopNode = 1};
    const Envelope stepping{.segments = {{1, 32}, {3, 32, kHold}, {0, 64}}};
    const struct {
        const Envelope& envelope;
        Samples gate; ///< For each 64 samples.
        std::vector<std::pair<double, double>> course;
    } cases[] = {
        {sustaining, {0, 1, 1, 0}, {{0, 0}, {64, 0}, {96, 4}, {128, 2}, {192, 2}, {320, 0}}},
        {sustaining, {1, 0, 1}, {{0, 0}, {32, 4}, {64, 2}, {128, 1}, {160, 4}, {192, 2}}},
        {sustaining, {1, 1, -1 - 16 / kRate}, {{0, 0}, {32, 4}, {64, 2}, {128, 2}, {144, 0}}},
        {looping, {1, 1, 1, 0}, {{0, 0}, {32, 4}, {64, 2}, {96, 4}, {128, 2}, {160, 4}, {192, 2}, {256, 0}}},
        {stepping, {1, 0}, {{0, 0}, {32, 1}, {64, 1}, {64, 3}, {128, 0}}},
    };
    for (const auto& [envelope, gate, course] : cases) {
        Def def;
        const Port perSample = def.audioFeed(tabulate(64 * gate.size(), [&](int i) { return gate[i / 64]; }));
        EXPECT_TRUE(follows(rigOf().play(def, def.kr("EnvGen", envelope.inputs(0)), 64), through({{0, 0}})));
        EXPECT_TRUE(
            follows(rigOf().play(def, def.ar("EnvGen", envelope.inputs(def.controlFeed(gate))), 384), through(course)));
        EXPECT_TRUE(
            follows(rigOf(1).play(def, def.kr("EnvGen", envelope.inputs(perSample)), 384), through(course), 0.125));
        EXPECT_TRUE(follows(rigOf().play(def, def.ar("EnvGen", envelope.inputs(perSample)), 384), through(course)));
    }
}

TEST(EnvGen, WithAnAudioGateKeepsTheBitsOfItsRunningSumInBothKernels) {
    // Linear segments across powers of two and zero. The gate opens, and opens again in the middle of a segment and
    // of a block, twice within a few samples: the envelope then starts over from the level that it has reached.
    const Envelope envelope{.initial = 0.25, .segments = {{3, 300}, {-1.5, 700}, {0.5, 2000}}};
    constexpr int kLength = 1500;
    const Samples gate = tabulate(kLength, [](int i) { return i < 37 || i == 529 || i == 540 || i == 1199 ? 0 : 1; });
    // One sample at a time: the level is what a segment's running sum has reached.
    Samples expected;
    double level = envelope.initial, slope = 0;
    int stage = -1, left = 0;
    for (int i = 0; i < kLength; ++i) {
        const bool opens = gate[i] > 0 && (i == 0 || gate[i - 1] <= 0);
        if (opens || (stage >= 0 && left == 0)) {
            stage = opens ? 0 : stage + 1;
            const Segment& segment = envelope.segments[stage];
            slope = (segment.level - level) / segment.samples;
            left = static_cast<int>(segment.samples);
        }
        expected.push_back(static_cast<float>(level));
        if (stage >= 0) {
            level += slope;
            --left;
        }
    }
    inBothKernels([&](bool wide) {
        for (const int blockSize : kBlockSizes) {
            Def def;
            const Samples heard =
                rigOf(blockSize).play(def, def.ar("EnvGen", envelope.inputs(def.audioFeed(gate))), kLength);
            ASSERT_EQ(heard.size(), expected.size());
            for (int i = 0; i < kLength; ++i)
                ASSERT_EQ(heard[i], expected[i]) << "at sample " << i << " in blocks of " << blockSize
                                                 << (wide ? " with" : " without") << " wide vectors";
        }
    });
}

TEST(EnvGen, GivesInBlocksTheBitsThatItGivesOneSampleAtATime) {
    // Envelopes of every shape (straight lines in every other trial, which cross powers of two in the middle of
    // blocks), with levels near powers of two and lengths in fractions of a sample, whose gate,
    // level scale, bias and time scale change now and then between blocks: the gate opens, moves without crossing 0,
    // closes or forces a release. Written in blocks, most of which a segment spans, they must have the bits of the
    // same envelope taken one sample at a time at control rate, where a block is one sample. (The two differ by design
    // where a segment runs after the end without the gate opening again, so the envelopes sustain or loop until
    // released, and a closed gate next opens.)
    std::mt19937_64 random(3);
    const auto pick = [&](std::initializer_list<double> values) { return values.begin()[random() % values.size()]; };
    const auto uniform = [&](double low, double high) { return std::uniform_real_distribution(low, high)(random); };
    constexpr int kLength = 1024, kStretch = 64;
    for (int trial = 0; trial < 80; ++trial) {
        Envelope envelope{.initial = pick({0, 0.25, -1, 1 + 0x1p-20}), .segments = {}};
        const int segments = 2 + static_cast<int>(random() % 4);
        for (int k = 0; k < segments; ++k) {
            const double level = random() % 2 ? pick({0, 1, 0.5, -0.25, 0.01, 2 - 0x1p-18}) : uniform(-2, 2);
            const double samples = random() % 4 ? uniform(1, 400) : pick({1, 0.3, 64, 128, 2.5});
            envelope.segments.push_back(
                {level, samples, trial % 2 ? kLinear : static_cast<int>(random() % 10), pick({-4, 3, 0.0005, 9})});
        }
        envelope.releaseNode = static_cast<int>(random() % segments);
        if (envelope.releaseNode > 0 && random() % 2)
            envelope.loopNode = static_cast<int>(random() % envelope.releaseNode);

        // For each stretch of 64 samples: the gate, the level scale, the bias and the time scale.
        std::vector<std::array<float, 4>> stretches;
        std::array<float, 4> now = {1, 1, 0, 1};
        for (int k = 0; k < kLength / kStretch; ++k) {
            if (random() % 4 == 0)
                now[0] = static_cast<float>(now[0] > 0 ? pick({0.5, 1, 0, 0, -1 - 40 / kRate, -1 - 0.3 / kRate, -2})
                                                       : pick({0.5, 1}));
            if (random() % 6 == 0)
                now[1 + random() % 3] = static_cast<float>(pick({1, 0.5, 2, 1.37, 0.001}));
            stretches.push_back(now);
        }
        inBothKernels([&](bool wide) {
            for (const int blockSize : {64, 37, 5, 1}) {
                // A control feed changes its value once a block; the one-sample envelope sees the same value for each
                // sample of that block.
                const auto valueAt = [&](int input, int sample) {
                    return stretches[sample / blockSize * blockSize / kStretch][input];
                };
                Def blocks, samples;
                Ports inBlocks = envelope.inputs(0), inSamples = envelope.inputs(0);
                for (int input = 0; input < 4; ++input) {
                    const auto values = [&](int count, int step) {
                        return tabulate(count, [&](int i) { return valueAt(input, i * step); });
                    };
                    inBlocks[input] = blocks.controlFeed(values((kLength + blockSize - 1) / blockSize, blockSize));
                    inSamples[input] = samples.audioFeed(values(kLength, 1));
                }
                const Samples heard = rigOf(blockSize).play(blocks, blocks.ar("EnvGen", inBlocks), kLength);
                const Samples expected = rigOf(1).play(samples, samples.kr("EnvGen", inSamples), kLength);
                ASSERT_EQ(heard.size(), kLength);
                ASSERT_EQ(expected.size(), kLength);
                for (int i = 0; i < kLength; ++i)
                    ASSERT_EQ(std::bit_cast<uint32_t>(heard[i]), std::bit_cast<uint32_t>(expected[i]))
                        << "trial " << trial << " at sample " << i << " (" << heard[i] << " against " << expected[i]
                        << ") in blocks of " << blockSize << (wide ? " with" : " without") << " wide vectors";
            }
        });
    }
}

TEST(EnvGen, StartsOnTheSampleOfAnAudioGateAndScalesEverySegment) {
    Def def;
    Ports inputs = Envelope{.initial = 1, .segments = {{2, 4}, {0, 8}}}.inputs(def.audioFeed({0, 0, 0, 0, 0, 1}));
    inputs[1] = def.audioFeed({3});
    inputs[2] = 10;
    inputs[3] = 2;
    def.ar("DC"); // A synth whose units are all done from the start would end.
    EXPECT_TRUE(
        follows(rigOf().play(def, def.ar("EnvGen", inputs), 64), through({{0, 13}, {5, 13}, {13, 16}, {29, 10}})));
}

TEST(EnvGen, CarriesFractionsOfASampleAndEndsOnItsLastLevel) {
    Def def;
    const Envelope envelope{.segments = {{5, 2.5}, {10, 2.5, 0}, {0, 2, 2}}, .doneAction = 2};
    const Samples heard = rigOf().play(def, def.ar("EnvGen", envelope.inputs(1)), 10);
    EXPECT_TRUE(near(heard, {0, 2, 10, 10, 10, 10, std::sqrt(1e-3f), 1e-4, 0, 0}, 1e-6));
    EXPECT_EQ(lifetime(def), 1);
}

TEST(EnvGen, FallsSilentAndEndsItsSynthWhenASegmentIsMissing) {
    for (const CalcRate gateRate : {CalcRate::control, CalcRate::audio}) {
        Def def;
        Ports inputs = Envelope{.initial = 1, .segments = {{1, 70}, {0, 70}}}.inputs(def.feed(gateRate, {1}));
        inputs.pop_back();
        const Port port = def.ar("EnvGen", inputs);
        EngineRig rig = rigOf();
        EXPECT_TRUE(follows(rig.play(def, port, 128), [](int i) { return i < 70; }));
        EXPECT_THAT(rig.takeLog(), ElementsAre("envelope went past end of inputs.\n"));
        EXPECT_EQ(lifetime(def), 2);
    }
}

TEST(IEnvGen, ReadsAnyPositionAfterItsOffset) {
    Def def;
    const Port position = def.audioFeed({3, 2, 1, -5, 3.5, 5, 99});
    const Port port = def.ar("IEnvGen", {position, 1, 10, 2, 6, 2, kLinear, 0, 30, 4, 5, 0.9, 70});
    EXPECT_THAT(rigOf().play(def, port, 7), ElementsAre(30, 20, 10, 10, 35, 50, 70));
    EXPECT_THAT(rigOf().play(def, def.ar("IEnvGen", {1, 0, 10, 0, 5}), 64), Each(10));

    EngineRig rig = rigOf();
    EXPECT_THAT(rig.play(def, def.ar("IEnvGen", {1, 0, 10, 1, 5, 5, kLinear, 0}), 64), Each(0));
    EXPECT_THAT(rig.takeLog(), ElementsAre(HasSubstr("IEnvGen_Ctor: the SynthDef gives this unit fewer inputs")));
}

TEST(EnvelopeGenerator, ClearsWhatNoSegmentReachesAndRefusesOtherChannelCounts) {
    EngineRig rig;
    rig.fillBuffer(0, Samples(8, 9));
    rig.send("/b_gen", 0, "env", 1.0f, INT32_MAX, 0, 0, 3.0f, 0.25f, kLinear, 0.0f, 6.0f, 0.375f, kLinear, 0.0f);
    EXPECT_THAT(rig.buffer(0), ElementsAre(1, 2, 3, 4, 5, 0, 0, 0));
    rig.send("/b_gen", 0, "env", 0.0f, 2, 0, 0, 1.0f, -0.5f, kLinear, 0.0f, 7.0f, 1e30f, 0, 0.0f);
    EXPECT_THAT(rig.buffer(0), Each(7));

    rig.fillBuffer(1, Samples(8, 9), 2);
    rig.takeReplies();
    rig.send("/b_gen", 1, "env", 1.0f, 1, 0, 0, 3.0f, 1.0f, kLinear, 0.0f);
    EXPECT_THAT(rig.takeReplies(), ElementsAre(HasSubstr("failed")));
    EXPECT_THAT(rig.buffer(1), Each(9));
}

} // namespace
} // namespace zelkor::test
