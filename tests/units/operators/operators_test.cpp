/*
 * Plays small graphs of operator, multiply-add and sum units through an engine rig and holds what
 * they give against tables of results or plain models of their ramps. Most tests turn each operand
 * into a port with `source`, build a unit in a fresh `Def`, play it and let `sameBits` or `isAll`
 * judge the samples, so signed zeros and last-place rounding count. `rampFromZeroToOne` and the
 * loop in the running-sum test recompute, block by block, how a control input moves, with the
 * value reached at a block's end as the state carried on. Random operators are judged by range,
 * mean and deviation instead. Where a test calls `run` more than once on a started rig, each call
 * goes on from the last, so their order matters.
 */
#include "support/engine_rig.h"

#include <gmock/gmock.h>

#include <iomanip>

namespace zelkor::test {
namespace {

using enum engine::CalcRate;
using testing::Each;

constexpr float kInf = INFINITY;
constexpr float kPi = std::numbers::pi_v<float>;

// Gives an operand that stands still: a constant for the scalar rate, else a feed of the same
// value twice. The equal pair keeps a control input from ramping, and on demand leaves a second
// value for the played block when a unit's constructor has used up the first.
Port source(Def& def, CalcRate rate, float value) {
    return rate == scalar ? Port(value) : def.feed(rate, {value, value});
}

/// Bit for bit, so that -0.0 is not 0; any NaN matches NaN.
testing::AssertionResult sameBits(const Samples& actual, const Samples& expected) {
    // Sizes come first because the loop indexes `expected` by the length of `actual`.
    if (actual.size() != expected.size())
        return testing::AssertionFailure() << actual.size() << " samples, not " << expected.size();
    for (size_t i = 0; i < actual.size(); ++i) {
        // Only a NaN in `actual` needs the special case: if just `expected` is NaN, the bit
        // patterns differ and the comparison fails by itself.
        const bool same = std::isnan(actual[i])
                              ? std::isnan(expected[i])
                              : std::bit_cast<uint32_t>(actual[i]) == std::bit_cast<uint32_t>(expected[i]);
        // Nine significant digits tell any two different floats apart, so the message shows even a
        // difference of one unit in the last place.
        if (!same)
            return testing::AssertionFailure()
                   << "sample " << i << " is " << std::setprecision(9) << actual[i] << ", not " << expected[i];
    }
    return testing::AssertionSuccess();
}

// The expected samples take their number from the actual ones, so this checks values and not
// length, and an empty run passes.
testing::AssertionResult isAll(const Samples& samples, float expected) {
    return sameBits(samples, Samples(samples.size(), expected));
}

TEST(BinaryOp, GivesEachOperatorsValueAtEveryCombinationOfRates) {
    // The number selects the operator and goes to the unit as its last argument. Numbers 47 and 48
    // draw at random between their operands, so equal operands are what pins their result here;
    // their spread is tested further down. Numbers 49 and -1 must give the plain sum, as 0 does.
    const struct {
        int number;
        // Results are compared exactly, so a literal has to round to the very float the unit
        // gives. Operands beyond an integer's range are expected to stop at its end: in `{26, 5e9,
        // 1, -2}`, 5e9 becomes 2147483647, which doubled in 32 bits wraps to -2.
        float a, b, result;
    } cases[] = {
        {0, 2, 3, 5},
        {1, 2, 3, -1},
        {2, 2, 3, 6},
        {3, -7, 2, -4},
        {4, 7, 2, 3.5},
        {5, -1, 3, 2},
        {5, 5, -3, -1},
        {5, 7.5, 2, 1.5},
        {5, 4, 0, 0},
        {6, 2, 2, 1},
        {7, 2, 2, 0},
        {8, 2, 3, 1},
        {8, 2, 2, 0},
        {9, 3, 2, 1},
        {9, 2, 2, 0},
        {10, 2, 2, 1},
        {10, 3, 2, 0},
        {11, 2, 2, 1},
        {11, 2, 3, 0},
        {12, 2, 3, 2},
        {13, 2, 3, 3},
        {14, 3e9, 5.7, 5},
        {15, -2.5, 1, -1},
        {16, 6, 3, 5},
        {17, -4, 6, -12},
        {17, -1e20, 3, -0x1p63},
        {18, -4, -6, -2},
        {18, -4, 6, 2},
        {18, 0, -6, -6},
        {18, -1e20, -1e20, -0x1p63},
        {19, -7.25, 0.5, -7},
        {19, 7.3, 0, 7.3},
        {20, 7.1, 2, 8},
        {21, -7.9, 2, -8},
        {22, 1, 0, kPi / 2},
        {23, 3, 4, 5},
        {24, 3, 4, 5.7573595},
        {25, -4, 0.5, -2},
        {26, 1, -1, -0x1p31},
        {26, 5e9, 1, -2},
        {27, -8, 33, -4},
        {28, 2, 3, 5},
        {30, 2, 3, 8},
        {31, 2, 3, 11},
        {32, 2, 3, 12},
        {33, 2, 3, -6},
        {34, 2, 3, -5},
        {35, 2, 3, 13},
        {36, 2, 3, 25},
        {37, 2, 5, 9},
        {38, 2, 5, 3},
        {39, 1, 2, 0},
        {39, 2, 2, 2},
        {40, 3, 2, 6},
        {40, 3, -2, 0},
        {41, 3, 0.5, 3},
        {42, -3, 1, -1},
        {43, -3, 1, -2},
        {43, 0.5, 1, 0},
        {44, 1.5, 1, 0.5},
        {44, 3.5, 1, -0.5},
        {45, 1, 1, -1},
        {45, 5.5, 1, -0.5},
        {46, 2, 3, 2},
        {47, 5, 5, 5},
        {48, 7, 7, 7},
        {49, 2, 3, 5},
        {-1, 2, 3, 5},
        // Signed zeros, compared bit for bit.
        {6, 0, -0.0f, 1},
        {12, 0, -0.0f, -0.0f},
        {12, -0.0f, 0, 0},
        {44, 2, 0, -0.0f},
        {44, 0, 0, 0},
        {45, 2, 0, -0.0f},
        {45, -3, 0, -0.0f},
    };
    // The unit's own rate, then those of `a` and `b`. An audio-rate unit with a control and a
    // scalar operand is left out, since the next test expects zeros from it.
    const CalcRate rates[][3] = {{audio, audio, audio},    {audio, audio, scalar},   {audio, audio, control},
                                 {audio, scalar, audio},   {audio, control, audio},  {control, control, scalar},
                                 {scalar, scalar, scalar}, {demand, demand, control}};
    for (const int blockSize : kBlockSizes) {
        EngineRig rig({.blockSize = blockSize});
        for (const auto& [number, a, b, result] : cases) {
            for (const auto& [rate, rateA, rateB] : rates) {
                Def def;
                // A `Def` is built anew for each case and rate, while one rig serves the whole
                // table for a block size.
                const Port port =
                    def.unit(rate, "BinaryOpUGen", {source(def, rateA, a), source(def, rateB, b)}, 1, number);
                EXPECT_TRUE(isAll(rig.play(def, port, blockSize), result))
                    << "operator " << number << " at rates " << int(rate) << int(rateA) << int(rateB);
            }
        }
    }
}

TEST(BinaryOp, KeepsItsRulesForNaNAndForOperandsThatStandStill) {
    // Pairs of rows show that the rate decides the outcome. Infinity times a control input held at
    // 0 is 0, because the product is never formed, while a scalar 0 is multiplied and gives NaN; 1
    // divided by a held 0 is 0, but by a scalar 0 infinity. For 12 and 13 a comparison with NaN is
    // false and the second operand comes out, hence 3 for (NaN, 3) and NaN for (3, NaN). On
    // demand, NaN marks the end of a source, so 8 passes it on.
    const struct {
        int number;
        CalcRate rate, rateA, rateB;
        float a, b, result;
    } cases[] = {
        {2, audio, audio, control, kInf, 0, 0},
        {2, audio, control, audio, 0, NAN, 0},
        {2, audio, audio, scalar, kInf, 0, NAN},
        {4, audio, audio, control, 1, 0, 0},
        {4, audio, audio, scalar, 1, 0, kInf},
        {3, audio, control, audio, 0, 0, 0},
        {30, audio, audio, control, kInf, 0, kInf},
        {31, audio, control, audio, 0, kInf, kInf},
        {32, audio, control, audio, 0, kInf, 0},
        {33, audio, audio, control, NAN, 0, 0},
        {40, audio, audio, control, NAN, -1, 0},
        {12, audio, audio, audio, NAN, 3, 3},
        {13, audio, audio, audio, 3, NAN, NAN},
        {8, demand, demand, demand, 1, NAN, NAN},
        {41, audio, audio, audio, -2, 0.5, -1},
        {41, demand, demand, demand, -2, 0.5, 1},
        {42, audio, audio, audio, 0.5, -1, -1},
        {42, demand, demand, demand, 0.5, -1, 0.5},
        {0, audio, control, scalar, 1, 2, 0},
        {0, audio, audio, demand, 1, 2, 0},
        // A held 0 takes the short cut to zeros, which are +0.0; computed, the product keeps its sign.
        {2, audio, audio, control, -2, 0, 0},
        {2, audio, audio, audio, -2, 0, -0.0f},
        {0, audio, audio, control, -0.0f, 0, -0.0f},
        {0, audio, audio, audio, -0.0f, 0, 0},
    };
    EngineRig rig;
    for (const auto& [number, rate, rateA, rateB, a, b, result] : cases) {
        Def def;
        const Port port = def.unit(rate, "BinaryOpUGen", {source(def, rateA, a), source(def, rateB, b)}, 1, number);
        EXPECT_TRUE(isAll(rig.play(def, port, 64), result)) << "operator " << number << " of " << a << " and " << b;
    }

    // A fixed divisor is applied as its reciprocal, which rounds otherwise.
    Def def;
    // In floats, 5 times the rounded third is 1.6666667, while 5 / 3 is 1.6666666, so the exact
    // match tells the two ways apart.
    EXPECT_THAT(rig.play(def, def.ar("BinaryOpUGen", {def.audioFeed({5}), 3}, 1, 4), 64), Each(5 * (1.0f / 3)));
}

/// How a control input that steps from 0 to 1 after a block comes in: as a running sum, or in lanes of four that start
/// one step apart and each take four steps at a time. `keepsSum`: the next block starts where the sum got to, and not
/// at 1, and ramps again from there while they differ.
Samples rampFromZeroToOne(int n, bool lanes, bool keepsSum, int blocks) {
    // Block 0 has the target 0 and comes out as zeros; every later block has the target 1, so the
    // ramp starts in block 1.
    Samples out;
    float held = 0;
    for (int block = 0; block < blocks; ++block) {
        const float target = block == 0 ? 0 : 1;
        // The comparison is exact: a running sum that stopped one rounding away from 1 still
        // counts as moving and gets another, tiny ramp.
        if (target == held) {
            out.insert(out.end(), n, held);
            continue;
        }
        // The reciprocal is rounded to a float before it is multiplied, and another order could
        // change the last bit. With n = 64 the slope is exactly 0.015625 and the sum lands on 1;
        // with 48 or 37 the reciprocal is inexact.
        const float slope = static_cast<float>(1.0 / n) * (target - held);
        if (lanes) {
            // The order of the additions is part of the model. Each lane then adds four slopes at
            // once, so it rounds differently from a sum that takes one slope at a time.
            float group[4] = {held + 0, held + slope, held + (slope + slope), held + ((slope + slope) + slope)};
            // Four samples are written per round, so `n` has to be a multiple of four or the block
            // comes out too long.
            for (int i = 0; i < n; i += 4)
                for (float& lane : group)
                    out.push_back(std::exchange(lane, lane + 4 * slope));
            // The lanes' own end values are dropped, so the next block is steady at the target
            // whatever the rounding.
            held = target;
        } else {
            float sum = held;
            for (int i = 0; i < n; ++i)
                out.push_back(std::exchange(sum, sum + slope));
            // The sum has taken its n-th step here, which is the value the next block would begin
            // with.
            held = keepsSum ? sum : target;
        }
    }
    return out;
}

TEST(Operators, RampAChangedControlInputAsTheirSumsHaveItAndRecoverFromNaN) {
    for (const int blockSize : {64, 48, 37}) {
        Def def;
        const Port one = def.audioFeed({1}), zero = def.audioFeed({0});
        // One value a block: four for the ramp comparison, then NaN and 2 for the recovery.
        const Port moving = def.controlFeed({0, 1, 1, 1, NAN, 2});
        EngineRig rig({.blockSize = blockSize});
        // Every probe reduces to the moving input itself, as 1 times it, it minus 0 or it plus
        // zeros, so one model serves them all. The first two are binary operators and the rest are
        // not, which the loop below relies on through the probe's index.
        const Ports probes = {def.ar("BinaryOpUGen", {one, moving}, 1, 2), def.ar("BinaryOpUGen", {moving, zero}, 1, 1),
                              def.ar("MulAdd", {one, moving, 0}),          def.ar("MulAdd", {one, 0, moving}),
                              def.ar("Sum3", {zero, zero, moving}),        def.ar("Sum4", {zero, zero, moving, 0})};
        rig.start(def, probes);
        const Channels heard = rig.run(4 * blockSize);
        // Blocks of 64 and 48 samples go through the lanes, and blocks of 37 through the running
        // sum.
        const bool lanes = blockSize % 16 == 0;
        for (size_t probe = 0; probe < probes.size(); ++probe) {
            const bool binary = probe < 2;
            EXPECT_TRUE(sameBits(heard[probe], rampFromZeroToOne(blockSize, lanes && !binary, binary, 4)))
                << "probe " << probe << ", blocks of " << blockSize;
        }
        // Passes over the NaN block and the block that ramps away from it, whose samples are not
        // checked. From the next block on, each probe must give exactly 2.
        rig.run(2 * blockSize);
        EXPECT_THAT(rig.run(blockSize), Each(Each(2)));
    }
}

/// Control values, one a block, that move by whole and tiny amounts, hold, stick a rounding away, cross powers of two
/// and zero, and go to NaN and back. The first step, in blocks of 64, is one and a half units in the last place from an
/// odd one, a tie that its first sum rounds otherwise than the rest.
Samples wanderingControl(int blocks) {
    // Counted in units in the last place above 1, the first value is 1 and the second 97, so the
    // slope over 64 samples is 1.5. The first sum, 2.5, is a tie that goes to the even 2; from
    // there 3.5 goes to 4 and 5.5 to 6, two units a step. The sum ends at 128 instead of 97, and
    // the next block has to start from there.
    Samples values = {0x1.000002p0,
                      0x1.0000c2p0,
                      0.3f,
                      0.5f,
                      0.5f,
                      0.5f,
                      0.9f,
                      1.1f,
                      1.1f,
                      -0.7f,
                      2.0f,
                      1.9999999f,
                      4.0f,
                      1e-3f,
                      1e-3f,
                      1000,
                      1024,
                      1023,
                      1.67772e7f,
                      1.7e7f,
                      -1e5f,
                      -1e5f,
                      NAN,
                      5,
                      5,
                      0.25f,
                      0.25f,
                      0.26f,
                      0.26f,
                      0.25f,
                      0x1.000002p0,
                      1,
                      1,
                      0x1p-20,
                      3,
                      3.0000002f,
                      3};
    // A fixed seed makes the values the same in each run; the unsigned arithmetic wraps at 2^32 by
    // definition.
    uint32_t state = 12345;
    const auto next = [&] { return state = state * 1664525u + 1013904223u; };
    // Only tops the list up: a count below that of the written values returns them all.
    while (static_cast<int>(values.size()) < blocks) {
        const uint32_t draw = next();
        const float previous = values.back();
        // A remainder of 0 repeats the last value, so that the input holds. A remainder of 1
        // enlarges it by less than one part in ten thousand, for ramps with tiny slopes. Otherwise
        // a new value of either sign is drawn, a fraction from 0.0001 to 1 scaled by a power of
        // two from 2^-20 to 2^20; the added 1 keeps it from being zero.
        if (draw % 4 == 0)
            values.push_back(previous);
        else if (draw % 4 == 1)
            values.push_back(previous * (1 + static_cast<float>(next() % 1000) * 1e-7f));
        else
            values.push_back(
                std::ldexp(static_cast<float>(next() % 10000 + 1) / 10000, static_cast<int>(next() % 41) - 20) *
                (next() % 2 ? 1.0f : -1.0f));
    }
    return values;
}

/// The operators' ramp as a running sum, sample by sample, which the next block goes on from, against the kernels:
/// the audio operand is positive and finite, so that the short cuts for a steady 0 or 1 give the formula's value.
TEST(BinaryOp, RampsAMovingControlInputAsItsRunningSumDoes) {
    constexpr int kBlocks = 400;
    const Samples control = wanderingControl(kBlocks);
    // `rampsA` says which operand is the control input. `f` takes the operands in their written
    // order, which matters for the difference and the quotient.
    const struct {
        int number;
        bool rampsA;
        float (*f)(float, float);
    } cases[] = {
        {2, false, [](float a, float b) { return a * b; }}, {2, true, [](float a, float b) { return a * b; }},
        {0, false, [](float a, float b) { return a + b; }}, {1, false, [](float a, float b) { return a - b; }},
        {1, true, [](float a, float b) { return a - b; }},  {4, true, [](float a, float b) { return a / b; }},
    };
    for (const int blockSize : {64, 48, 37, 16}) {
        // A feed holds its last value, which the ramps then meet in most blocks.
        Samples signal(512);
        // The remainder runs from 0 to 999, so the signal stays between 0.25 and about 10.55.
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = 0.25f + static_cast<float>((i * 7919) % 1000) / 97;
        // Repeats the feed's holding of its last sample, since the run is far longer than the 512
        // samples.
        const auto signalAt = [&](int i) { return signal[std::min<size_t>(i, signal.size() - 1)]; };
        for (const auto& [number, rampsA, f] : cases) {
            Def def;
            const Port audioPort = def.audioFeed(signal), controlPort = def.controlFeed(control);
            EngineRig rig({.blockSize = blockSize});
            const Samples heard = rig.play(
                def,
                def.ar("BinaryOpUGen", {rampsA ? controlPort : audioPort, rampsA ? audioPort : controlPort}, 1, number),
                kBlocks * blockSize);
            Samples expected;
            // Starting at the first control value makes block 0 steady; the first ramp comes with
            // block 1.
            float held = control[0];
            const auto apply = [&](int i, float slow) { return rampsA ? f(slow, signalAt(i)) : f(signalAt(i), slow); };
            for (int block = 0; block < kBlocks; ++block) {
                const float target = control[block];
                const int first = block * blockSize;
                // Never true for a NaN target, so such a block takes the ramp branch with a NaN
                // slope, and only its first sample still has the old value.
                if (held == target) {
                    for (int i = 0; i < blockSize; ++i)
                        expected.push_back(apply(first + i, held));
                    continue;
                }
                const float slope = static_cast<float>(1.0 / blockSize) * (target - held);
                // The slope is added after the sample is computed, so a block begins exactly at
                // the held value and the target is due only at the start of the next one.
                for (int i = 0; i < blockSize; ++i, held += slope)
                    expected.push_back(apply(first + i, held));
                // Without this, NaN would stay in the sum for good. For the control values NaN, 5,
                // 5 the block of the first 5 is still NaN, then `held` becomes 5 and the second is
                // steady.
                if (!std::isfinite(held))
                    held = target;
            }
            EXPECT_TRUE(sameBits(heard, expected))
                << "operator " << number << (rampsA ? ", a" : ", b") << " ramped, blocks of " << blockSize;
        }
    }
}

/// In the block in which it moves from 0, a multiplier is applied to -1 as it stands, and an addend that stays at 0 is
/// still added, unless it is a constant.
TEST(MulAdd, AddsASteadyZeroOnlyWhileItsMultiplierMoves) {
    Def def;
    const Port minusOne = def.audioFeed({-1}), moving = def.controlFeed({0, 1});
    EngineRig rig;
    rig.start(def,
              {def.ar("MulAdd", {minusOne, moving, def.controlFeed({0})}), def.ar("MulAdd", {minusOne, moving, 0})});
    // Two blocks, of which only sample 64 matters: the multiplier's ramp begins there and still
    // stands at 0.
    const Channels heard = rig.run(128);
    // -1 times 0 is -0.0, and adding the held +0.0 turns it into +0.0. With the constant 0 no
    // addition takes place and the minus sign stays, which only a comparison of bits can see.
    EXPECT_TRUE(sameBits({heard[0][64]}, {0.0f}));
    EXPECT_TRUE(sameBits({heard[1][64]}, {-0.0f}));
}

TEST(UnaryOp, GivesEachOperatorsValueAtEveryRate) {
    // Conversion to an integer shows in the rows for 4: 2.7 is cut to 2, whose complement is -3,
    // while -3e9 stops at -2^31, whose complement 2147483647 rounds to 2^31 as a float. Numbers 54
    // and -1 must pass the input through. Numbers 37 to 41 draw at random and are tested by their
    // distribution instead.
    const struct {
        int number;
        float x, result;
    } cases[] = {
        {0, 2, -2},
        {1, 0, 1},
        {1, 0.001, 0},
        {2, 7, 7},
        {4, 2.7, -3},
        {4, -3e9, 0x1p31},
        {5, -2, 2},
        {8, -1.5, -1},
        {9, -1.5, -2},
        {10, -0.25, 0.75},
        {11, -3, -1},
        {12, -3, 9},
        {13, -3, -27},
        {14, -4, -2},
        {15, 1, 2.7182818},
        {16, 4, 0.25},
        {17, 81, 880},
        {18, 220, 57},
        {19, 24, 4},
        {20, 8, 36},
        {21, 20, 10},
        {22, 0.01, -40},
        {23, 5.75, 880},
        {24, 880, 5.75},
        {25, 7.389056, 2},
        {26, 8, 3},
        {27, -100, 2},
        {28, kPi / 6, 0.5},
        {29, kPi / 3, std::cos(kPi / 3)},
        {30, kPi / 4, 1},
        {31, 0.5, kPi / 6},
        {32, 0.5, kPi / 3},
        {33, 1, kPi / 4},
        {34, 0.6931472, 0.75},
        {35, 0.6931472, 1.25},
        {36, 0.6931472, 0.6},
        {42, -1, -0.5},
        {43, -1, -0.75},
        {43, 0.4, 0.4},
        {44, 1, 1},
        {44, 0, 0},
        {46, 5, 0},
        {48, 1, 1},
        {48, 1.1, 0},
        {49, 0.25, 0.5},
        {50, 1 / 6.0, 0.5},
        {51, 0.75, 0.5},
        {51, 0.125, 0.25},
        {52, 2, 1},
        {52, -2, 0},
        {53, 0.25, 0.15625},
        {54, 7, 7},
        {-1, 7, 7},
    };
    // The unit's rate, then its input's.
    const CalcRate rates[][2] = {
        {audio, audio}, {audio, control}, {control, control}, {scalar, scalar}, {demand, demand}};
    for (const int blockSize : kBlockSizes) {
        EngineRig rig({.blockSize = blockSize});
        for (const auto& [number, x, result] : cases) {
            for (const auto& [rate, inputRate] : rates) {
                Def def;
                const Port port = def.unit(rate, "UnaryOpUGen", {source(def, inputRate, x)}, 1, number);
                EXPECT_TRUE(isAll(rig.play(def, port, blockSize), result))
                    << "operator " << number << " at rate " << int(rate);
            }
        }
    }
}

TEST(Operators, OnDemandEndWithTheirSource) {
    Def def;
    const Port negated = def.dr("UnaryOpUGen", {def.demandFeed({1, 2, 3, 4})}, 1, 0);
    // The constructor of the comparison takes nothing, so -2, -3 and -4 meet 0, -9 and 0 and give
    // 1, 0 and 1. In the fourth block the negated source has run out, and the NaN that marks its
    // end comes through although the other source still has a value.
    const Port compared = def.dr("BinaryOpUGen", {negated, def.demandFeed({0, -9, 0, 0})}, 1, 8);
    // The unary constructor has used up the first value.
    EXPECT_TRUE(near(EngineRig().play(def, compared, 4 * 64), {1, 0, 1, NAN}));
}

TEST(Operators, DrawFromTheirDistributions) {
    // The figures follow from the input 4, and for the binary operators from 4 and 1. An even
    // spread has its width divided by the square root of 12 as deviation: 4 / 3.4641 = 1.1547 for
    // 37. Number 48 is even in the logarithm, with the mean 3 / ln 4 = 2.164.
    const struct {
        const char* unit;
        int number;
        float lowest, highest, mean, deviation;
    } cases[] = {
        {"UnaryOpUGen", 37, 0, 4, 2, 1.1547},      {"UnaryOpUGen", 38, -4, 4, 0, 2.3094},
        {"UnaryOpUGen", 39, 0, 4, 1.3333, 0.9428}, {"UnaryOpUGen", 40, -4, 4, 0, 1.633},
        {"UnaryOpUGen", 41, -4, 4, 0, 1.3333},     {"BinaryOpUGen", 47, 1, 4, 2.5, 0.866},
        {"BinaryOpUGen", 48, 1, 4, 2.164, 0.8527},
    };
    for (const auto& [unit, number, lowest, highest, mean, deviation] : cases) {
        SCOPED_TRACE(number);
        Def def;
        const Samples out = EngineRig().play(def, def.ar(unit, {def.audioFeed({4}), 1}, 1, number), 20000);
        EXPECT_GE(std::ranges::min(out), lowest);
        EXPECT_LE(std::ranges::max(out), highest);
        double sum = 0;
        for (const float x : out)
            sum += x;
        const double measured = sum / out.size();
        // For the widest row the mean of 20000 draws has a standard error of 2.3094 / 141.4 =
        // 0.016, so the tolerance is about three of them.
        EXPECT_NEAR(measured, mean, 0.05);
        // The variance is the mean of the squares less the square of the mean.
        EXPECT_NEAR(std::sqrt(rms(out) * rms(out) - measured * measured), deviation, 0.05);
    }
}

TEST(MulAddAndSums, CombineTheirInputsAtTheRatesTheyTake) {
    // Rows that expect 0 from nonzero inputs have a demand input or, for `Sum4`, a scalar ahead of
    // a control input. A multiplier held at 0 leaves just the addend, even when the signal is NaN.
    // The last row fixes the order of addition: 1 + 1e8 rounds to 1e8 in a float, so the 1
    // survives only if the two large inputs cancel first.
    const struct {
        const char* unit;
        std::vector<std::pair<CalcRate, float>> inputs;
        float result;
    } cases[] = {
        {"MulAdd", {{audio, 2}, {audio, 3}, {control, 4}}, 10},
        {"MulAdd", {{control, 2}, {scalar, 3}, {audio, 4}}, 10},
        {"MulAdd", {{audio, 2}, {control, 3}}, 6},
        {"MulAdd", {{audio, 2}, {scalar, 1}}, 2},
        {"MulAdd", {{audio, NAN}, {control, 0}, {audio, 4}}, 4},
        {"MulAdd", {{audio, 2}, {demand, 3}, {scalar, 4}}, 0},
        {"Sum3", {{audio, 1}, {control, 2}, {scalar, 4}}, 7},
        {"Sum3", {{scalar, 1}, {scalar, 2}, {audio, 4}}, 7},
        {"Sum3", {{audio, 1}, {demand, 2}, {scalar, 4}}, 0},
        {"Sum4", {{audio, 1}, {audio, 2}, {control, 4}, {scalar, 8}}, 15},
        {"Sum4", {{audio, 1}, {audio, 2}, {scalar, 4}, {control, 8}}, 0},
        {"Sum4", {{audio, 1}, {audio, 0}, {audio, 1e8}, {audio, -1e8}}, 1},
    };
    for (const int blockSize : kBlockSizes) {
        EngineRig rig({.blockSize = blockSize});
        for (int row = 0; const auto& [unit, inputs, result] : cases) {
            Def def;
            Ports ports;
            for (const auto& [rate, value] : inputs)
                ports.push_back(source(def, rate, value));
            EXPECT_TRUE(isAll(rig.play(def, def.ar(unit, ports), 100), result)) << "row " << row++;
        }
    }

    Def def;
    EngineRig rig;
    const Ports probes = {def.kr("MulAdd", {2, 3, 4}), def.ir("Sum3", {1, 2, 4}), def.kr("Sum4", {1, 2, 4, 8})};
    rig.start(def, probes);
    // Below audio rate each channel gives a single value for the block: 2 * 3 + 4, 1 + 2 + 4 and 1
    // + 2 + 4 + 8.
    EXPECT_EQ(rig.run(64), (Channels{{10}, {7}, {15}}));
}

} // namespace
} // namespace zelkor::test
