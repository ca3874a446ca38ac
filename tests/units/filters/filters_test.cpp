/*
 * Measures filters by their response to an impulse, and lags, dynamics units and frequency
 * shifters by comparing their output with closed formulas or with a model run sample by sample.
 * `filtered` plays one unit on an audio-rate signal with constant parameters; tests that change
 * parameters build their own `Def` so as to see when a change is heard. Most formulas count from
 * the first sample played, which is the second one the unit has seen, because its constructor
 * already took one. Several tests repeat at each size in `kBlockSizes`, and the gain model is also
 * compared with both kernels bit for bit.
 */
#include "engine/graph.h"
#include "engine/node_functions.h"
#include "support/engine_rig.h"
#include "support/kernels.h"

#include <gmock/gmock.h>

#include <bit>
#include <complex>

namespace zelkor::test {
namespace {

using testing::ElementsAre;

// The gain at the edge of a pass band, about 0.707 or 3 dB down.
constexpr double kHalfPower = std::numbers::sqrt2 / 2;
constexpr double kNyquist = kSampleRate / 2;

Samples sine(double hertz, int count) {
    return tabulate(count, [=](int i) { return std::sin(kRadiansPerHz * hertz * i); });
}

/// The unit's output for an audio-rate signal in its first input and constants in the others.
Samples filtered(const std::string& unit, const Samples& signal, const Samples& parameters, int frames,
                 int blockSize = 64) {
    Def def;
    Ports inputs = {def.audioFeed(signal)};
    inputs.insert(inputs.end(), parameters.begin(), parameters.end());
    return EngineRig({.blockSize = blockSize}).play(def, def.ar(unit, inputs), frames);
}

/// From the response to an impulse, which comes second so that the constructor sees silence.
double gainAt(const Samples& impulseResponse, double hertz) {
    // Multiplying by half the length undoes the scaling to a sine's amplitude and leaves the
    // magnitude of the plain sum, which is the gain. The response has to die away within the
    // samples given, or the sum is cut short.
    return amplitudeAt(impulseResponse, hertz) * impulseResponse.size() / 2;
}

TEST(Filters, HaveTheirFrequencyResponse) {
    // At 48,000 samples a second, 6000 Hz is an eighth of a turn. Seen from there, one pole of
    // radius 0.9 is at a distance of 0.1, and its conjugate, a quarter turn away, at |1 - 0.9i|.
    // The gain is one over their product, about 7.43.
    const double poleAt6k = 1 / (0.1 * std::abs(std::complex(1.0, -0.9)));
    // The gains follow from the parameters. For `SOS` at 0 Hz it is (1 + 2 + 4) / (1 - 0.5 +
    // 0.25), and at the top frequency the odd terms change sign: (1 - 2 + 4) / (1 + 0.5 + 0.25).
    // `Ringz` decays to 0.001 in 480 samples, so its radius squared is 0.001^(2/480), and
    // `Formlet` is half the difference of two such. `MoogFF` with a feedback of 3 passes 1 / (1 +
    // 3) at 0 Hz, and 0.25 / (1 - 3 * 0.25) = 1 at the cut-off.
    const struct {
        const char* unit;
        Samples parameters;
        std::vector<std::pair<double, double>> gains;
    } cases[] = {
        {"LPF", {1000}, {{0, 1}, {1000, kHalfPower}, {kNyquist, 0}}},
        {"HPF", {1000}, {{0, 0}, {1000, kHalfPower}, {kNyquist, 1}}},
        {"BPF", {12000, 0.5}, {{0, 0}, {9000, kHalfPower}, {12000, 1}, {15000, kHalfPower}}},
        {"BRF", {12000, 0.5}, {{0, 1}, {9000, kHalfPower}, {12000, 0}, {15000, kHalfPower}}},
        {"MidEQ", {1000, 0.5, 20}, {{0, 1}, {1000, 10}, {kNyquist, 1}}},
        {"RLPF", {200, 0.2}, {{0, 1}, {200, 5}, {kNyquist, 0}}},
        {"RHPF", {200, 0.2}, {{0, 0}, {200, 5}, {kNyquist, 1}}},
        {"Resonz", {1000, 0.1}, {{0, 0}, {1000, 1}, {kNyquist, 0}}},
        {"Ringz", {12000, 0.01}, {{0, 0}, {12000, 1 / (1 - std::pow(0.001, 2 / 480.0))}}},
        {"Formlet",
         {12000, 0.002, 0.01},
         {{12000, 0.5 / (1 - std::pow(0.001, 2 / 480.0)) - 0.5 / (1 - std::pow(0.001, 2 / 96.0))}}},
        {"TwoPole", {6000, 0.9}, {{6000, poleAt6k}}},
        {"TwoZero", {6000, 0.9}, {{6000, 1 / poleAt6k}}},
        {"APF", {6000, 0.9}, {{0, 1}, {6000, 1}}},
        {"BLowPass", {1000, 0.25}, {{0, 1}, {1000, 4}, {kNyquist, 0}}},
        {"BHiPass", {1000, 0.25}, {{0, 0}, {1000, 4}, {kNyquist, 1}}},
        {"BBandPass", {500, 2}, {{0, 0}, {250, kHalfPower}, {500, 1}, {1000, kHalfPower}}},
        {"BBandStop", {500, 2}, {{0, 1}, {250, kHalfPower}, {500, 0}, {1000, kHalfPower}}},
        {"BPeakEQ", {1000, 1, -20}, {{0, 1}, {1000, 0.1}, {kNyquist, 1}}},
        {"BAllPass", {1000, 1}, {{0, 1}, {700, 1}, {1000, 1}, {9000, 1}}},
        {"BLowShelf", {1000, 1, 40}, {{0, 100}, {1000, 10}, {kNyquist, 1}}},
        {"BHiShelf", {1000, 1, 40}, {{0, 1}, {1000, 10}, {kNyquist, 100}}},
        {"SOS", {1, 2, 4, 0.5, -0.25}, {{0, 7 / 0.75}, {kNyquist, 3 / 1.75}}},
        {"FOS", {1, 2, 0.5}, {{0, 6}, {kNyquist, 1 / 1.5}}},
        {"OnePole", {0.5}, {{0, 1}, {kNyquist, 1 / 3.0}}},
        {"OnePole", {-0.5}, {{0, 1 / 3.0}, {kNyquist, 1}}},
        {"OneZero", {0.25}, {{0, 1}, {kNyquist, 0.5}}},
        {"OneZero", {-0.25}, {{0, 0.5}, {kNyquist, 1}}},
        {"Integrator", {0.75}, {{0, 4}, {kNyquist, 1 / 1.75}}},
        {"LeakDC", {0.9}, {{0, 0}, {kNyquist, 2 / 1.9}}},
        {"Slope", {}, {{0, 0}, {kNyquist, 2 * kSampleRate}}},
        {"LPZ1", {}, {{0, 1}, {12000, kHalfPower}, {kNyquist, 0}}},
        {"HPZ1", {}, {{0, 0}, {12000, kHalfPower}, {kNyquist, 1}}},
        {"LPZ2", {}, {{0, 1}, {12000, 0.5}, {kNyquist, 0}}},
        {"HPZ2", {}, {{0, 0}, {12000, 0.5}, {kNyquist, 1}}},
        {"BPZ2", {}, {{0, 0}, {12000, 1}, {kNyquist, 0}}},
        {"BRZ2", {}, {{0, 1}, {12000, 0}, {kNyquist, 1}}},
        // Four poles are each 3 dB down and 45 degrees late at the cut-off.
        {"MoogFF", {1000, 0, 0}, {{0, 1}, {1000, 0.25}, {kNyquist, 0}}},
        {"MoogFF", {1000, 3, 0}, {{0, 0.25}, {1000, 1}}},
    };
    for (const int blockSize : kBlockSizes) {
        for (const auto& [unit, parameters, gains] : cases) {
            const Samples response = filtered(unit, {0, 1, 0}, parameters, 6000, blockSize);
            // The allowance grows with the gain, and the small fixed part leaves room for rounding
            // where the gain is 0.
            for (const auto& [hertz, gain] : gains)
                EXPECT_NEAR(gainAt(response, hertz), gain, 0.003 * gain + 1e-4) << unit << " at " << hertz << " Hz";
        }
    }
}

TEST(Filters, StepTheirCoefficientsAtTheirOwnMoments) {
    Def def;
    const Port one = def.audioFeed({1}), rising = def.controlFeed({0, 0.5});
    EngineRig rig;
    rig.start(def,
              {def.ar("SOS", {one, rising, 0, 0, 0, 0}), def.ar("FOS", {one, rising, 0, 0}),
               def.ar("OneZero", {def.ar("Flip", {one}), rising}),
               def.ar("SOS", {one, def.audioFeed(sine(1000, 128)), one, one, def.audioFeed({0}), def.audioFeed({0})})});
    // The first block runs with the coefficient at 0. The second one, which is compared, moves it
    // towards 0.5.
    rig.run(64);
    const Channels out = rig.run(64);
    // `SOS` moves its coefficient once every three samples, 21 times in a block of 64. The integer
    // division in `i / 3` gives those steps, and sample 63 reaches 0.5.
    EXPECT_TRUE(follows(
        out[0], [](int i) { return 0.5 * (i / 3) / 21; }, 1e-7));
    // `FOS` moves its coefficient at every sample.
    EXPECT_TRUE(follows(out[1], [](int i) { return 0.5 * i / 64; }));
    // `Flip` makes each sample the opposite of the one before. With coefficient b the output is (1
    // - b)x - bx = (1 - 2b)x, and b = 0.5 * i / 64 gives 1 - i / 64.
    EXPECT_TRUE(follows(out[2], [](int i) { return (i % 2 ? 1 : -1) * (1 - i / 64.0); }));
    // With audio-rate coefficients nothing is interpolated: the sine in the first coefficient is
    // heard sample by sample, and the two ones add 2.
    EXPECT_TRUE(follows(
        out[3], [](int i) { return 2 + std::sin(kRadiansPerHz * 1000 * (i + 64)); }, 1e-6));
}

TEST(Filters, AtControlRateFollowAChangeAtOnceOrOneCallLate) {
    // The frequency changes in the fourth block, which has index 3. A first difference at 3 means
    // the new value is used at once, and at 4 that it is used one call later. The signal keeps
    // rising, so that other coefficients show in the output.
    for (const auto& [unit, firstDifference] :
         {std::pair{"LPF", 3}, {"RLPF", 3}, {"Formlet", 3}, {"Resonz", 4}, {"BLowPass", 4}}) {
        Def def;
        const Port signal = def.controlFeed({1, 2, 3, 4, 5});
        EngineRig rig;
        rig.start(def, {def.kr(unit, {signal, 50, 0.5, 1}),
                        def.kr(unit, {signal, def.controlFeed({50, 50, 50, 100}), 0.5, 1})});
        const Channels out = rig.run(6 * 64);
        EXPECT_EQ(std::ranges::mismatch(out[0], out[1]).in1 - out[0].begin(), firstDifference) << unit;
    }
}

TEST(Filters, EqualizersFollowAudioRateParametersWithinTheBlock) {
    Def def;
    const Port decibels = def.audioFeed(tabulate(64, [](int i) { return i < 31 ? 0 : 12; }));
    const Port port =
        def.ar("BPeakEQ", {def.audioFeed(sine(1000, 64)), def.audioFeed({1000}), def.audioFeed({1}), decibels});
    const Samples out = EngineRig().play(def, port, 34);
    // At 0 dB the equalizer passes the sine as it is. The boost arrives at sample 31, but samples
    // 31 and 32 are still unchanged and 33 is the first to differ, as fits coefficients taken once
    // for every three samples.
    EXPECT_TRUE(near({out.begin(), out.end() - 1}, sine(1000, 33), 1e-6));
    EXPECT_GT(std::abs(out[33] - sine(1000, 34)[33]), 0.01);
}

TEST(Filters, LowAndHighPassWithConstantParametersNeverReadThemAgain) {
    // Changing the constant behind the frequency after construction shows whether a unit reads it.
    for (const auto& [unit, readsAgain] : {std::pair{"BLowPass", false}, {"BHiPass", false}, {"BAllPass", true}}) {
        Def def;
        const Port filter = def.ar(unit, {def.audioFeed(sine(3000, 512)), 1000, 1});
        // Each call starts a fresh synth from the same definition, so the two outputs can differ
        // only through the changed frequency. The write has to come after the start and before the
        // first block.
        const auto heard = [&](bool changed) {
            EngineRig rig;
            rig.start(def, {filter});
            if (changed)
                for (engine::Unit* found : engine::World_GetGraph(rig.world(), 1000)->mUnits)
                    if (std::string_view(found->mUnitDef->mName) == unit)
                        *const_cast<float*>(found->mInBuf[1]) = 5000;
            return rig.run(512)[0];
        };
        EXPECT_EQ(heard(true) != heard(false), readsAgain) << unit;
    }
}

TEST(Filters, RecoverFromANaNInTheSignalOrInAParameter) {
    const std::pair<const char*, Samples> cases[] = {
        {"LPF", {1000}},
        {"Formlet", {1000, 0.001, 0.01}},
        {"SOS", {1, 0, 0, 0.5, 0}},
        {"Lag2", {0.001}},
        {"Decay2", {0.001, 0.01}},
        {"Slew", {1000, 1000}},
        {"Ramp", {0.001}},
        {"Amplitude", {0.001, 0.01}},
        {"MoogFF", {1000, 1, 0}},
        {"Normalizer", {1, 0.001}},
        {"Compander", {1, 0.5, 1, 0.5, 0.001, 0.01}},
    };
    for (const auto& [unit, parameters] : cases) {
        for (size_t spoiled = 0; spoiled < 2; ++spoiled) {
            Def def;
            Ports inputs = {def.audioFeed(sine(3000, 1024))};
            inputs.insert(inputs.end(), parameters.begin(), parameters.end());
            const float value = spoiled == 0 ? 1 : parameters[0];
            // The input is NaN for the second block and afterwards returns at twice its old value,
            // so a parameter also has to be taken up anew after the NaN. Only the last 512 of the
            // 1024 samples must be finite, which leaves time to recover.
            inputs[spoiled] = def.controlFeed({value, NAN, 2 * value});
            const Samples out = EngineRig().play(def, def.ar(unit, inputs), 1024);
            EXPECT_TRUE(std::isfinite(peak(std::span(out).last(512)))) << unit << ", input " << spoiled;
        }
    }
}

TEST(Filters, WithAPassBandOfNoWidthPassNothing) {
    // At 0 Hz, or with no bandwidth, a low-pass and a band-pass pass nothing, and filter again when it opens.
    // The parameters once open; the one that is closed at first is 0 for three blocks.
    const std::tuple<const char*, Samples, size_t> cases[] = {
        {"LPF", {1000}, 0}, {"BPF", {1000, 1}, 0}, {"BPF", {1000, 1}, 1}};
    for (const auto& [unit, open, closed] : cases) {
        Def def;
        Ports inputs = {def.audioFeed(sine(1000, 64 * 6))};
        for (size_t i = 0; i < open.size(); ++i)
            inputs.push_back(i == closed ? def.controlFeed({0, 0, 0, open[i], open[i], open[i]}) : Port(open[i]));
        const Samples out = EngineRig().play(def, def.ar(unit, inputs), 64 * 6);
        // Closed means exactly 0 here, not merely quiet. The bounds on the last block then show
        // that the filter passes the tone again and did not blow up when it opened.
        EXPECT_THAT(std::span(out).first(64 * 3), testing::Each(0)) << unit;
        EXPECT_GT(peak(std::span(out).last(64)), 0.1) << unit;
        EXPECT_LT(peak(std::span(out).last(64)), 2) << unit;
    }
    // MidEQ boosts a band of no width by nothing.
    const Samples signal = sine(1000, 256);
    EXPECT_EQ(filtered("MidEQ", signal, {1000, 0, 6}, 256), signal);
}

TEST(Lags, AndDecaysFollowTheirExponentials) {
    // Lag and decay times are times to a thousandth: after `seconds` this is 0.001.
    const auto fall = [](double seconds, int i) { return std::pow(0.001, i / (seconds * kSampleRate)); };
    // After a step at sample 1, a chain of equal poles b falls short by b^i times a polynomial in i.
    const auto rise = [&](int stages, double seconds, int i) {
        const double a = 1 - fall(seconds, 1);
        // The comparisons count as 0 or 1 and add a term for each further stage. At i = 1 two
        // stages fall short by (1 - a)(1 + a), so the output is a^2, and three stages give a^3, as
        // one step through each stage should.
        return 1 - fall(seconds, i) * (1 + (stages > 1) * i * a + (stages > 2) * i * (i + 1) / 2.0 * a * a);
    };
    // Where the numbers come from: `Amplitude` counts its times to a tenth, so a thousandth takes
    // three times 0.004 s. `Slew` at 480 a second moves 1/100 per sample. `VarLag` takes 1/256 s,
    // cut to 187 samples, from its start value 1. `Ramp` looks at its signal once per ramp of 93
    // samples, so the step at sample 2 is not followed until sample 94.
    const struct {
        const char* unit;
        Samples signal, parameters;
        std::function<double(int)> expected;
    } cases[] = {
        {"Lag", {0, 1}, {0.004}, [&](int i) { return rise(1, 0.004, i); }},
        {"Lag2", {0, 1}, {0.004}, [&](int i) { return rise(2, 0.004, i); }},
        {"Lag3", {0, 1}, {0.004}, [&](int i) { return rise(3, 0.004, i); }},
        {"Lag", {3, 5}, {0}, [&](int i) { return i == 0 ? 3 : 5; }},
        {"LagUD", {0, 1}, {0.004, 1}, [&](int i) { return rise(1, 0.004, i); }},
        {"LagUD", {1, 0}, {1, 0.004}, [&](int i) { return 1 - rise(1, 0.004, i); }},
        {"Lag2UD", {1, 0}, {1, 0.004}, [&](int i) { return 1 - rise(2, 0.004, i); }},
        {"Lag3UD", {0, 1}, {0.004, 1}, [&](int i) { return rise(3, 0.004, i); }},
        {"Decay", {1, 0}, {0.004}, [&](int i) { return fall(0.004, i); }},
        {"Decay2", {1, 0}, {0.001, 0.004}, [&](int i) { return fall(0.004, i) - fall(0.001, i); }},
        {"Amplitude", {0, -1}, {0.004, 1}, [&](int i) { return 1 - fall(0.012, i); }},
        {"Amplitude", {-1, 0}, {1, 0.004}, [&](int i) { return fall(0.012, i); }},
        {"Slew", {0, 1}, {480, 1}, [](int i) { return std::min(i / 100.0, 1.0); }},
        {"Slew", {0, -1}, {1, 480}, [](int i) { return -std::min(i / 100.0, 1.0); }},
        {"VarLag", {5}, {1 / 256.0, 1}, [](int i) { return std::min(1 + 4 * i / 187.0, 5.0); }},
        {"Ramp", {2, 2, 6}, {1 / 512.0}, [](int i) { return std::clamp(2 + 4 * (i - 94) / 93.0, 2.0, 6.0); }},
        {"Delay1", {1, 2, 3}, {7}, [](int i) { return i == 0 ? 7 : std::min(i, 3); }},
        {"Delay2", {1, 2, 3}, {7, 8}, [](int i) { return i < 2 ? 8 - i : std::min(i - 1, 3); }},
    };
    for (const int blockSize : kBlockSizes)
        for (const auto& [unit, signal, parameters, expected] : cases)
            EXPECT_TRUE(follows(filtered(unit, signal, parameters, 400, blockSize), expected, 2e-5))
                << unit << blockSize;
}

TEST(Lags, VarLagIsRetimedInMidRamp) {
    // 8 blocks to go from 0 to 8; after 2 of them the time is halved, or cut to nothing.
    const float time = 8.5f / 750;
    Def def;
    EngineRig rig;
    rig.start(def, {def.kr("VarLag", {8, def.controlFeed({time, time, time / 2}), 0}),
                    def.kr("VarLag", {8, def.controlFeed({time, time, 0}), 0})});
    // With 6 of 8 steps left, half the time leaves 3, so the step doubles to 2. With no time left,
    // the next block is at the target.
    EXPECT_EQ(rig.run(7 * 64), (Channels{{0, 1, 2, 4, 6, 8, 8}, {0, 1, 2, 8, 8, 8, 8}}));
}

TEST(ShortFilters, FlipAlternatesAcrossBlocksAndMedianRemovesSpikes) {
    for (const int blockSize : kBlockSizes) {
        // The sign of the first sample heard depends on whether the block size is odd. From there
        // on the signs must alternate without a break at block borders.
        const int first = blockSize % 2 ? 1 : -1;
        EXPECT_TRUE(follows(filtered("Flip", {1}, {}, 200, blockSize), [=](int i) { return i % 2 ? -first : first; }));
        Def def;
        // `Median` takes its length before its signal, so `filtered`, which puts the signal first,
        // does not fit.
        const Port median = def.ar("Median", {3, def.audioFeed({0, 9, 0, 0, 4, 5, 6, -9, 7})});
        EXPECT_THAT(EngineRig({.blockSize = blockSize}).play(def, median, 9), ElementsAre(0, 0, 0, 0, 0, 4, 5, 5, 6));
    }
}

TEST(Dynamics, LookAheadUnitsDelayByTwoSectionsAndKeepToTheirLevel) {
    for (const int blockSize : kBlockSizes) {
        // 1/1024 s is 47 samples, and the constructor has taken one.
        const Samples quiet = tabulate(400, [](int i) { return i / 1000.0; });
        // The ramp stays below the level of 1, so the gain stays 1 and only the delay of 2 * 47 =
        // 94 samples shows.
        EXPECT_TRUE(follows(filtered("Limiter", quiet, {1, 1 / 1024.0}, 400, blockSize),
                            [](int i) { return std::max(i - 94, 0) / 1000.0; }));

        // Samples 500 to 999 are far above the level and the rest are below it. The limiter must
        // bring down the loud part without letting its start through.
        const Samples burst = tabulate(2000, [](int i) { return (i / 500 == 1 ? 8 : 0.25) * std::sin(0.4 * i); });
        EXPECT_NEAR(peak(filtered("Limiter", burst, {0.5, 1 / 1024.0}, 2000, blockSize)), 0.5, 1e-3);
        const Samples normalized = filtered("Normalizer", burst, {0.5, 1 / 1024.0}, 2000, blockSize);
        EXPECT_NEAR(peak(normalized), 0.5, 1e-3);
        // The quiet end has to be brought up to the level again, which sets the normalizer apart
        // from the limiter.
        EXPECT_NEAR(peak(std::span(normalized).last(200)), 0.5, 1e-2);
    }
}

/// `Limiter` (or `Normalizer`) as its three sections, its peaks and its gain are described, one sample after another,
/// for sections of `length` samples.
Samples lookAheadModel(bool limits, const Samples& in, float level, int length) {
    // The three sections form a ring: one is being written, and the one after it in the ring is
    // the oldest, written two sections ago, and is being read. Until two are full the output is 0.
    Samples sections(3 * static_cast<size_t>(length)), out;
    int position = 0;
    size_t filled = 0;
    float gain = 1, slope = 0, peak = 0, previousPeak = 0;
    for (const float x : in) {
        sections[filled % 3 * length + position] = x;
        // The order of the arguments matters: `std::max` keeps its first argument when the
        // comparison with a NaN is false, so a NaN sample leaves the peak as it was.
        peak = std::max(peak, std::abs(x));
        out.push_back(filled >= 2 ? gain * sections[(filled + 1) % 3 * length + position] : 0);
        // The gain is a running sum in float and is not set to its target at the end of a section.
        // The rounding left over goes into the next slope.
        gain += slope;
        if (++position < length)
            continue;
        // The next section to be read is the older of these two, and the gain must arrive in time
        // for the newer one, so both peaks count.
        const float highest = std::max(previousPeak, peak);
        // For near silence the normalizer's gain is capped at `level * 100000`, the value that
        // `level / highest` has at the limit of 1e-5.
        const float next =
            limits ? (highest > level ? level / highest : 1) : (highest > 1e-5f ? level / highest : level * 100000);
        // Multiplying by the reciprocal can round differently from dividing by the length, and the
        // bits are compared.
        slope = (next - gain) * (1 / static_cast<float>(length));
        previousPeak = std::exchange(peak, 0);
        position = 0;
        ++filled;
    }
    return out;
}

TEST(Dynamics, LookAheadUnitsGiveTheBitsOfTheirGainAsARunningSum) {
    // Stretches of a tone at levels that make the gain fall and rise across powers of two or stay between two, hold
    // at 1, or move by little, a NaN that no peak takes and an infinity; sections of 5, 47 and 300 samples, shorter and
    // longer than a block.
    const Samples levels = {0.3f, 2, 2.2f, 0.9f, 4, 0.45f, 0.5f, 8, 1, 1.0001f, 0.01f, 0, 3};
    Samples signal = tabulate(
        3000, [&](int i) { return (i % 3 == 0 ? -1 : 1) * levels[i / 37 % levels.size()] * std::sin(0.37 * i); });
    signal[1203] = NAN;
    signal[2417] = -INFINITY;
    // The constructor's one sample takes the signal's first one, and the first block takes it again.
    Samples seen = {signal[0]};
    seen.insert(seen.end(), signal.begin(), signal.end());
    inBothKernels([&](bool wide) {
        for (const int blockSize : kBlockSizes) {
            for (const int length : {5, 47, 300}) {
                for (const auto& [unit, level] :
                     {std::pair{"Limiter", 0.5f}, {"Limiter", 1.0f}, {"Normalizer", 0.5f}}) {
                    Samples expected = lookAheadModel(unit == std::string("Limiter"), seen, level, length);
                    // The first output belongs to the constructor and is not heard.
                    expected.erase(expected.begin());
                    // The unit rounds the time up to whole samples: for 47 it is given 46.5, which
                    // keeps clear of an error at a whole number.
                    const Samples heard = filtered(
                        unit, signal, {level, static_cast<float>((length - 0.5) / kSampleRate)}, 3000, blockSize);
                    ASSERT_EQ(heard.size(), expected.size());
                    // Comparing bits lets equal NaNs match, which `==` would not, and tells 0 from
                    // -0.
                    for (size_t i = 0; i < heard.size(); ++i)
                        ASSERT_EQ(std::bit_cast<uint32_t>(heard[i]), std::bit_cast<uint32_t>(expected[i]))
                            << unit << " at " << level << ", sections of " << length << ", blocks of " << blockSize
                            << (wide ? ", wide" : ", plain") << ", at " << i;
                }
            }
        }
    });
}

TEST(Dynamics, CompanderAppliesTheSlopeOfItsSideOfTheThreshold) {
    for (const int blockSize : kBlockSizes) {
        // The gain is (control / threshold)^(slope - 1). Above the threshold of 0.5, a control of
        // 2 gives 4^(0.5 - 1) = 0.5; below it, 0.25 gives 0.5^(3 - 1) = 0.25.
        for (const auto& [control, gain] : {std::pair{2.0f, 0.5}, {0.25f, 0.25}}) {
            const Samples out = filtered("Compander", {3}, {control, 0.5, 3, 0.5, 0, 0}, 200, blockSize);
            EXPECT_NEAR(out.back(), 3 * gain, 1e-5);
        }
    }
}

TEST(Dynamics, AControlRateAmplitudeHearsTheWholeBlock) {
    Def def;
    // With no attack time the peak of 2 is taken at sample 2, and the 61 samples left in the block
    // let it fall. Reading only the block's first sample would give 0.
    EXPECT_NEAR(EngineRig().play(def, def.kr("Amplitude", {def.audioFeed({0, 0, -2, 0}), 0, 1}), 64)[0],
                2 * std::pow(0.1, 61 / 750.0), 1e-4);
}

TEST(Dynamics, DetectSilenceWaitsForASoundAndThenForItsEnd) {
    Def def;
    const Port port =
        def.ar("DetectSilence", {def.audioFeed(tabulate(202, [](int i) { return i == 200; })), 0.1, 1 / 1024.0, 2});
    EngineRig rig;
    rig.start(def, {port});
    // The silence before the click at sample 200 does not count. After it, 1/1024 s is 46 whole
    // samples, so the output turns to 1 at sample 246.
    EXPECT_TRUE(follows(rig.run(256)[0], [](int i) { return i >= 246; }));
    rig.run(64);
    EXPECT_FALSE(rig.hasNode(1000));
}

TEST(Hilbert, GivesAnAnalyticPairAndFreqShiftOneSideband) {
    for (const int blockSize : kBlockSizes) {
        Def def;
        const Port tone = def.ar("SinOsc", {1000, 0}), up = def.audioFeed({100}), noPhase = def.audioFeed({0});
        const Port pair = def.ar("Hilbert", {tone}, 2);
        EngineRig rig({.blockSize = blockSize});
        rig.start(def, {pair[0], pair[1], def.ar("FreqShift", {tone, 0, std::numbers::pi / 2}),
                        def.ar("FreqShift", {tone, 100, 0}), def.ar("FreqShift", {tone, up, 0}),
                        def.ar("FreqShift", {tone, 100, noPhase}), def.ar("FreqShift", {tone, up, noPhase})});
        // Lets the filters settle for as many whole blocks as fit into 4000 samples.
        rig.run(blockSize * (4000 / blockSize));
        const Channels out = rig.run(4800);
        // The pair is a sine and its copy a quarter turn away, so the root of their squares' sum
        // is the steady amplitude 1.
        EXPECT_TRUE(
            near(tabulate(4800, [&](int i) { return std::hypot(out[0][i], out[1][i]); }), Samples(4800, 1), 0.02));
        // A shift of 0 Hz with a phase of a quarter turn gives the second signal of the pair.
        EXPECT_TRUE(near(out[2], out[1], 1e-3));
        // These are the four combinations of control-rate or constant and audio-rate frequency and
        // phase. The tone of 1000 Hz must move to 1100 and leave almost nothing at 900. Both make
        // whole numbers of cycles in 4800 samples, 110 and 90, so neither leaks into the other's
        // measure.
        for (const Samples& shifted : std::span(out).last(4)) {
            EXPECT_NEAR(amplitudeAt(shifted, 1100), 1, 0.01);
            EXPECT_LT(amplitudeAt(shifted, 900), 0.02);
        }
    }
}

} // namespace
} // namespace zelkor::test
