// The one- and two-pole filters and the ladder of synths of one definition, and the saws, pulses and noise before them,
// run side by side in lanes, against the same synths run one at a time: each synth of its own definition, alike in all
// but the name, so that none runs beside another.
#include "support/engine_rig.h"
#include "support/kernels.h"
#include "units/kit/define.h"

#include <bit>
#include <cmath>
#include <random>
#include <string_view>
#include <tuple>

namespace zelkor::test {
namespace {

/// Eight voices' settings over the blocks: ordinary, gliding from block to block, and wild.
struct Settings {
    float pitch, gain, frequency, width, decibels;
};

Settings settingsAt(int voice, int block) {
    const float ordinary = 300.0f + 170 * voice, width = 0.1f + 0.05f * voice;
    constexpr float kWild[] = {NAN, INFINITY, -INFINITY, 0, -0.0f, -200, 1e30f, 30000, 1e-30f, 24000};
    if (block < 4)
        return {110.0f + 30 * voice, 1, ordinary, width, 6};
    if (block < 12) // every block a new centre, so that the coefficients glide through each block; the saw fades
        return {(110.0f + 30 * voice) * (1 + 0.7f * (block % 3)), 1, ordinary * (1 + 0.3f * (block - 4)),
                width / (block - 3), -3.0f * block};
    if (block < 24) { // one voice at a time goes wild in a parameter, and the others keep on
        const bool wild = (block - 12) % 8 == voice;
        const float value = kWild[(block + voice) % std::size(kWild)];
        const int which = (block + voice) % 3;
        return {wild && which == 0 ? value : 110.0f + 30 * voice, wild && which == 0 ? value : 1,
                wild && which == 1 ? value : ordinary, wild && which == 2 ? value : width, wild ? value : 0};
    }
    if (block < 28) { // NaNs of either sign meet each other and infinities
        const float negativeNaN = std::bit_cast<float>(0xffc00000u), wild = kWild[(block + voice) % std::size(kWild)];
        return {110.0f + 30 * voice, voice % 2 ? negativeNaN : NAN, voice % 3 ? wild : negativeNaN,
                voice % 4 ? INFINITY : NAN, voice % 2 ? negativeNaN : wild};
    }
    return {110.0f + 30 * voice, 1, ordinary, width, 6};
}

/// The filters that have a kernel for lanes, and the parameters they take, from the frequency on or from the width
/// on; and none, the source alone. The one-pole filters take the width as their coefficient or time, `MoogFF` as
/// its feedback, and `Formlet` the width and the gain in decibels as its attack and decay times.
const struct {
    const char* unit;
    int parameters;
    bool fromWidth = false;
} kLaneFilters[] = {
    {"LPF", 1},           {"HPF", 1},          {"BPF", 2},
    {"BRF", 2},           {"RLPF", 2},         {"RHPF", 2},
    {"Resonz", 2},        {"Ringz", 2},        {"MidEQ", 3},
    {"OnePole", 1, true}, {"LeakDC", 1, true}, {"Integrator", 1, true},
    {"Decay", 1, true},   {"Decay2", 2, true}, {"Lag", 1, true},
    {"Lag2", 1, true},    {"Lag3", 1, true},   {"LagUD", 2, true},
    {"Lag2UD", 2, true},  {"Lag3UD", 2, true}, {"MoogFF", 2},
    {"TwoPole", 2},       {"APF", 2},          {"Formlet", 3},
    {"BLowPass", 2},      {"BHiPass", 2},      {"BAllPass", 2},
    {"BBandPass", 2},     {"BBandStop", 2},    {"BPeakEQ", 3},
    {"BLowShelf", 3},     {"BHiShelf", 3},     {"", 0},
};

constexpr int kBlocks = 34;

/// What goes into the filter: the source times the gain; the same, added to the filter's output as well, so that the
/// filter cannot write over the signal that it reads; or the source itself, which then passes its samples straight
/// to the filter's lanes, and with `chained` the filter's output to a second filter of the same kind.
enum class Route { scaled, kept, direct, chained };

/// Each voice's output on a channel of its own.
Channels play(const char* unit, int parameters, bool fromWidth, const char* source, int voices, bool apart,
              int blockSize, Route route, Settings (*settings)(int voice, int block) = settingsAt,
              int blocks = kBlocks) {
    EngineRig rig({.blockSize = blockSize, .outputs = voices});
    for (int voice = 0; voice < (apart ? voices : 1); ++voice) {
        Def def(voiceDefinition(apart, voice));
        const Port pitch = def.control("pitch", 0), width = def.control("width", 0);
        const std::string_view kind = source;
        const Port tone = kind == "Saw"     ? def.ar("Saw", {pitch})
                          : kind == "Pulse" ? def.ar("Pulse", {pitch, width})
                                            : def.ar(source);
        const Port signal = route == Route::direct || route == Route::chained
                                ? tone
                                : def.ar("BinaryOpUGen", {tone, def.control("gain", 0)}, 1, 2);
        Ports inputs = {signal, def.control("frequency", 0), width, def.control("decibels", 0)};
        if (fromWidth)
            inputs.erase(inputs.begin() + 1);
        inputs.erase(inputs.begin() + 1 + parameters, inputs.end());
        Port filtered = *unit ? def.ar(unit, inputs) : signal;
        if (*unit && route == Route::chained) {
            inputs[0] = filtered;
            filtered = def.ar(unit, inputs);
        }
        def.out(def.control("bus", 0),
                {route == Route::kept ? def.ar("BinaryOpUGen", {filtered, signal}, 1, 0) : filtered});
        rig.load(def);
    }
    const auto set = [&](int voice, int block) {
        const auto [pitch, gain, frequency, width, decibels] = settings(voice, block);
        rig.send("/n_set", 1000 + voice, "pitch", pitch, "gain", gain, "frequency", frequency, "width", width,
                 "decibels", decibels);
    };
    for (int voice = 0; voice < voices; ++voice) {
        rig.send("/s_new", voiceDefinition(apart, voice), 1000 + voice, 1, 0, "bus", voice);
        set(voice, 0);
    }
    return processBlocks(rig, blocks, blockSize, [&](int block) {
        for (int voice = 0; voice < voices; ++voice)
            set(voice, block);
    });
}

TEST(FiltersInLanes, GiveEachSynthTheBitsItHasAlone) {
    inBothKernels([&](const bool wide) {
        for (const auto& [unit, parameters, fromWidth] : kLaneFilters) {
            for (const auto& [voices, blockSize, source, route] : {std::tuple{8, 64, "Saw", Route::scaled},
                                                                   {3, 64, "Saw", Route::scaled},
                                                                   {8, 37, "WhiteNoise", Route::scaled},
                                                                   {8, 37, "Saw", Route::scaled},
                                                                   {8, 64, "Pulse", Route::scaled},
                                                                   {7, 37, "Pulse", Route::scaled},
                                                                   {3, 1, "Pulse", Route::scaled},
                                                                   {5, 1, "Saw", Route::scaled},
                                                                   {8, 64, "WhiteNoise", Route::scaled},
                                                                   {2, 1, "WhiteNoise", Route::scaled},
                                                                   {8, 64, "Saw", Route::kept},
                                                                   {6, 37, "WhiteNoise", Route::kept},
                                                                   {8, 64, "PinkNoise", Route::scaled},
                                                                   {7, 37, "PinkNoise", Route::kept},
                                                                   {3, 1, "PinkNoise", Route::scaled},
                                                                   {8, 64, "Saw", Route::direct},
                                                                   {5, 37, "Saw", Route::direct},
                                                                   {2, 1, "Saw", Route::direct},
                                                                   {8, 37, "Pulse", Route::direct},
                                                                   {3, 64, "Pulse", Route::direct},
                                                                   {8, 64, "PinkNoise", Route::direct},
                                                                   {5, 37, "PinkNoise", Route::direct},
                                                                   {8, 64, "GrayNoise", Route::direct},
                                                                   {6, 37, "GrayNoise", Route::scaled},
                                                                   {8, 64, "BrownNoise", Route::scaled},
                                                                   {5, 37, "BrownNoise", Route::direct},
                                                                   {8, 64, "Saw", Route::chained},
                                                                   {5, 37, "Pulse", Route::chained},
                                                                   {8, 37, "WhiteNoise", Route::chained},
                                                                   {3, 1, "Saw", Route::chained},
                                                                   // Every place in a run of 24 samples at which a
                                                                   // block can end: 24, 48 and 16 samples and no
                                                                   // more, 47 (from 40 one at a time), 100 (from 96)
                                                                   {8, 24, "Saw", Route::direct},
                                                                   {6, 48, "Pulse", Route::scaled},
                                                                   {5, 16, "WhiteNoise", Route::chained},
                                                                   {7, 47, "WhiteNoise", Route::scaled},
                                                                   {8, 100, "Saw", Route::direct}}) {
                const Channels together = play(unit, parameters, fromWidth, source, voices, false, blockSize, route);
                const Channels apart = play(unit, parameters, fromWidth, source, voices, true, blockSize, route);
                constexpr const char* kRoutes[] = {"", ", the signal kept", ", the source straight in",
                                                   ", the source straight into two in a row"};
                ASSERT_TRUE(sameBits(together, apart))
                    << unit << " of " << source << ", " << voices << " voices in blocks of " << blockSize
                    << (wide ? " with" : " without") << " wide vectors" << kRoutes[static_cast<int>(route)];
                // Something other than silence and NaN comes out of every voice.
                for (const Samples& voice : together)
                    EXPECT_TRUE(std::ranges::any_of(voice, [](float x) { return std::isfinite(x) && x != 0; })) << unit;
            }
        }
    });
}

/// Pitches where the saws' and pulses' lanes are likeliest to part from a synth alone, drawn anew for each voice in
/// each block: a float or two either side of half the sample rate over a whole number, where the harmonics that fit
/// change and fade; so slow that a lane stays near a pole for many samples, or stands nearly still; backwards; and
/// widths at and beyond the ends of a period.
Settings edgeSettingsAt(int voice, int block) {
    std::mt19937_64 random(static_cast<uint64_t>(voice) << 32 | static_cast<uint32_t>(block));
    const auto uniform = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    float pitch = 0;
    switch (random() % 4) {
    case 0:
    case 1: {
        const float limit = static_cast<float>(kSampleRate / 2 / static_cast<double>(1 + random() % 300));
        pitch = limit;
        for (int k = static_cast<int>(random() % 5) - 2; k != 0; k += k < 0 ? 1 : -1)
            pitch = std::nextafter(pitch, k < 0 ? 0.0f : 1e9f);
        break;
    }
    case 2: pitch = static_cast<float>(std::exp2(uniform(-12, 2))); break;
    default: pitch = static_cast<float>(uniform(20, 20000));
    }
    constexpr float kWidths[] = {0, 1e-7f, 0.5f, 0.9999999f, 1, -0.1f, 1.1f};
    const float width = random() % 2 ? kWidths[random() % std::size(kWidths)] : static_cast<float>(uniform(0, 1));
    return {random() % 4 ? pitch : -pitch, 1, 1000, width, 0};
}

TEST(SawsAndPulsesInLanes, GiveEachSynthTheBitsItHasAloneAtTheirEdges) {
    // Alone and into a filter, in whole blocks, short ones and single samples.
    inBothKernels([&](const bool wide) {
        for (const auto& [unit, source, voices, blockSize] : {std::tuple{"", "Saw", 8, 64},
                                                              {"RLPF", "Saw", 8, 64},
                                                              {"", "Pulse", 8, 64},
                                                              {"RLPF", "Pulse", 8, 64},
                                                              {"", "Saw", 5, 37},
                                                              {"RLPF", "Pulse", 7, 37},
                                                              {"", "Pulse", 3, 1},
                                                              {"RLPF", "Saw", 8, 128}}) {
            constexpr int kEdgeBlocks = 60;
            const auto heard = [&](bool apart) {
                return play(unit, 2, false, source, voices, apart, blockSize, Route::direct, edgeSettingsAt,
                            kEdgeBlocks * 64 / blockSize);
            };
            ASSERT_TRUE(sameBits(heard(false), heard(true)))
                << source << " into " << (*unit ? unit : "nothing") << ", " << voices << " voices in blocks of "
                << blockSize << (wide ? " with" : " without") << " wide vectors";
        }
    });
}

} // namespace
} // namespace zelkor::test
