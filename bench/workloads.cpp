// Eight kinds of music, variants of three, and what a large tree does to the cost of a voice and of a note. See
// docs/performance.md.
#include "stage.h"

#include <tuple>

namespace zelkor::bench {
namespace {

using benchmark::State;

Port times(Def& def, Port a, Port b) {
    constexpr int kMultiply = 2;
    return def.ar("BinaryOpUGen", {a, b}, 1, kMultiply);
}

Port controlTimes(Def& def, Port a, Port b) {
    constexpr int kMultiply = 2;
    return def.kr("BinaryOpUGen", {a, b}, 1, kMultiply);
}

Def sineVoice() {
    Def def;
    def.out(0, {times(def, def.ar("SinOsc", {def.control("freq", 440), 0}), 0.001)});
    return def;
}

void panOut(Def& def, Port signal) {
    const Port panned = def.ar("Pan2", {signal, def.control("pan", 0), 1.0 / 256}, 2);
    def.out(0, {panned[0], panned[1]});
}

/// Starts voices that differ in pitch, speed and position.
void startVoices(Stage& stage, const Def& def, int count, float lowest = 100, float spacing = 3.7f) {
    stage.load(def);
    for (int i = 0; i < count; ++i) {
        const float spread = static_cast<float>(i) / count;
        stage.send("/s_new", def.name, 1000 + i, 0, 0, "freq", lowest + spacing * (i % 1000), "rate",
                   0.5f + 1.5f * spread, "lfo", 0.1f + 2 * spread, "pan", 2 * spread - 1);
    }
}

void timeVoices(State& state, Stage& stage, int count) {
    stage.time(state, count);
    if (stage.isSilent() || !stage.hasNode(1000 + count - 1))
        state.SkipWithError("not all voices play");
}

void sines(State& state) {
    const auto count = static_cast<int>(state.range());
    Stage stage;
    startVoices(stage, sineVoice(), count);
    timeVoices(state, stage, count);
}

/// The sines taken apart: the whole voice, then without the multiplication, without `Out`, and a constant in place of
/// the oscillator, with and without `Out`. The differences are what each part costs in place.
void sineParts(State& state) {
    const auto variant = static_cast<int>(state.range());
    Def def;
    const Port frequency = def.control("freq", 440);
    const Port tone = variant < 3 ? def.ar("SinOsc", {frequency, 0}) : def.ar("DC", {frequency});
    if (variant == 0)
        def.out(0, {times(def, tone, 0.001)});
    else if (variant == 1 || variant == 3)
        def.out(0, {tone});
    constexpr const char* kLabels[] = {"whole", "no multiplication", "oscillator alone", "constant, Out", "constant"};
    state.SetLabel(kLabels[variant]);
    Stage stage;
    startVoices(stage, def, 1000);
    stage.time(state, 1000);
}

void voices(State& state) {
    Def def;
    const Port cutoff = def.kr("MulAdd", {def.kr("SinOsc", {def.control("lfo", 1), 0}), 1000, 1500});
    const Port low = def.ar("RLPF", {def.ar("Saw", {def.control("freq", 440)}), cutoff, 1.0 / 3});
    panOut(def, times(def, low, def.ar("Line", {1, 0, 3600, 0})));
    Stage stage;
    startVoices(stage, def, 256, 55, 1.7f);
    timeVoices(state, stage, 256);
}

/// The saws of voices alone, straight into `Out`: nearly all of the time is the saws' kernel for lanes.
void sawVoices(State& state) {
    Def def;
    def.out(0, {def.ar("Saw", {def.control("freq", 440)})});
    Stage stage;
    startVoices(stage, def, 256, 55, 1.7f);
    timeVoices(state, stage, 256);
}

/// voices with a pulse in place of the saw, its width a control that every synth holds.
void pulseVoices(State& state) {
    Def def;
    const Port cutoff = def.kr("MulAdd", {def.kr("SinOsc", {def.control("lfo", 1), 0}), 1000, 1500});
    const Port tone = def.ar("Pulse", {def.control("freq", 440), def.control("width", 0.3f)});
    const Port low = def.ar("RLPF", {tone, cutoff, 1.0 / 3});
    panOut(def, times(def, low, def.ar("Line", {1, 0, 3600, 0})));
    Stage stage;
    startVoices(stage, def, 256, 55, 1.7f);
    timeVoices(state, stage, 256);
}

/// `voices` as a client writes them: each is given a note number, which an operator turns into a frequency, and its
/// cutoff falls exponentially over an hour.
void pitchedVoices(State& state) {
    constexpr int kNoteToFrequency = 17;
    Def def;
    const Port pitch = def.kr("UnaryOpUGen", {def.control("freq", 60)}, 1, kNoteToFrequency);
    const Port cutoff = def.kr("XLine", {4000, 400, 3600, 0});
    const Port low = def.ar("RLPF", {def.ar("Saw", {pitch}), cutoff, 1.0 / 3});
    panOut(def, times(def, low, def.ar("Line", {1, 0, 3600, 0})));
    Stage stage;
    startVoices(stage, def, 256, 33, 0.2f);
    timeVoices(state, stage, 256);
}

/// A saw through a chain of one-pole recursions at held coefficients, each waiting on itself at every sample.
void poleVoices(State& state) {
    Def def;
    const Port smooth = def.ar("OnePole", {def.ar("Saw", {def.control("freq", 440)}), 0.6});
    const Port lagged = def.ar("Lag", {def.ar("LeakDC", {smooth, 0.995}), 0.0005});
    const Port decayed = def.ar("Decay2", {lagged, 0.001, 0.005});
    panOut(def, times(def, decayed, def.ar("Line", {0.1, 0, 3600, 0})));
    Stage stage;
    startVoices(stage, def, 256, 55, 1.7f);
    timeVoices(state, stage, 256);
}

/// Relatives of `voices` as a musician writes them: another source or filter, or an envelope that attacks, decays and
/// holds in place of the line.
void relatives(State& state) {
    const auto variant = static_cast<int>(state.range());
    Def def;
    const Port cutoff = def.kr("MulAdd", {def.kr("SinOsc", {def.control("lfo", 1), 0}), 1000, 1500});
    const Port frequency = def.control("freq", 440);
    const Port tone = variant == 1   ? def.ar("LFSaw", {frequency, 0})
                      : variant == 2 ? def.ar("VarSaw", {frequency, 0, 0.3})
                      : variant == 3 ? def.ar("Pulse", {frequency, 0.3})
                                     : def.ar("Saw", {frequency});
    const Port low = variant == 4   ? def.ar("MoogFF", {tone, cutoff, 2, 0})
                     : variant == 3 ? def.ar("LPF", {tone, cutoff})
                     : variant == 6 ? def.ar("BLowPass", {tone, cutoff, 1.0 / 3})
                                    : def.ar("RLPF", {tone, cutoff, 1.0 / 3});
    constexpr int kLinear = 1;
    const Port level = variant == 5 ? def.ar("EnvGen", {1,       1, 0,   1,   2,       0, 3, 2,   -99,     1, 0.01,
                                                        kLinear, 0, 0.7, 0.2, kLinear, 0, 0, 0.3, kLinear, 0})
                                    : def.ar("Line", {1, 0, 3600, 0});
    constexpr const char* kLabels[] = {"Saw RLPF",   "LFSaw RLPF",    "VarSaw RLPF", "Pulse LPF",
                                       "Saw MoogFF", "Saw RLPF ADSR", "Saw BLowPass"};
    state.SetLabel(kLabels[variant]);
    panOut(def, times(def, low, level));
    Stage stage;
    startVoices(stage, def, 256, 55, 1.7f);
    timeVoices(state, stage, 256);
}
void samples(State& state) {
    Def def;
    panOut(def, def.ar("PlayBuf", {0, def.control("rate", 1), 0, 0, 1, 0}));
    Stage stage;
    stage.fillBuffer(0, tabulate(2 * kSampleRate, [](int i) { return std::sin(kRadiansPerHz * 220 * i); }));
    startVoices(stage, def, 256);
    timeVoices(state, stage, 256);
}

void effects(State& state) {
    const auto decayTime = [](double delay, double gain) { return delay * std::log(0.001) / std::log(gain); };
    Def def;
    const Port noise = times(def, def.ar("WhiteNoise"), 0.01);
    Ports combs;
    for (const double delay : {0.02971, 0.03713, 0.04111, 0.04373})
        combs.push_back(def.ar("CombL", {noise, 0.05, delay, decayTime(delay, 0.8)}));
    Port signal = def.ar("Sum4", combs);
    for (const double delay : {0.005, 0.0017})
        signal = def.ar("AllpassN", {signal, 0.01, delay, decayTime(delay, 0.7)});
    def.out(0, {signal});
    Stage stage;
    startVoices(stage, def, 32);
    timeVoices(state, stage, 32);
}

/// 2000 notes a second of 50 ms each, so that 100 sound at once.
void churn(State& state) {
    Def def;
    const Port tone = def.ar("SinOsc", {def.control("freq", 440), 0});
    const Port envelope = def.ar("EnvGen", {1, 1, 0, 1, 2, 0, 2, -99, -99, 0.01, 0.005, 1, 0, 0, 0.045, 1, 0});
    def.out(0, {times(def, tone, envelope)});
    std::vector<std::vector<uint8_t>> notes;
    for (int i = 0; i < 500; ++i)
        notes.push_back(buildOscMessage("/s_new", def.name, -1, 0, 0, "freq", 200 + 3.7f * i));

    Stage stage;
    stage.load(def);
    size_t started = 0;
    double due = 0;
    stage.time(state, 100, [&] {
        for (due += 2000 * kBlock / kSampleRate; started < due; ++started)
            stage.sendPacket(notes[started % notes.size()]);
    });
    if (stage.isSilent())
        state.SkipWithError("no note plays");
}

/// Plays `count` voices of `def`, each with the settings that `settings(i, spread)` gives as pairs of names and values,
/// where `spread` runs from 0 to 1 over the voices.
template <class Settings>
void timeKind(State& state, const Def& def, int count, Settings settings) {
    Stage stage;
    stage.load(def);
    for (int i = 0; i < count; ++i) {
        const auto [a, b, c] = settings(i, static_cast<float>(i) / (count - 1));
        stage.send("/s_new", def.name, 1000 + i, 0, 0, "freq", a, "lfo", b, "depth", c);
    }
    timeVoices(state, stage, count);
}

/// An envelope that rises from 0 to `peak` in 10 ms and then falls back over an hour, linearly.
Port swell(Def& def, float peak) {
    constexpr int kLinear = 1;
    return def.ar("EnvGen", {1, 1, 0, 1, 0, 0, 2, -99, -99, peak, 0.01, kLinear, 0, 0, 3600, kLinear, 0});
}

/// Three sines in a chain: the first moves the second's frequency, and the second the third's phase, all at audio
/// rate, with envelopes on the depth and the level.
void frequencyModulation(State& state) {
    Def def;
    const Port frequency = def.control("freq", 440);
    const Port ratio = def.control("lfo", 1.5f);
    const Port index = def.control("depth", 2);
    const Port deviation =
        times(def, def.ar("SinOsc", {controlTimes(def, frequency, 0.5f), 0}), controlTimes(def, frequency, 0.7f));
    const Port middle = def.ar("SinOsc", {def.ar("BinaryOpUGen", {controlTimes(def, frequency, ratio), deviation}), 0});
    const Port carrier = def.ar("SinOsc", {frequency, times(def, middle, times(def, swell(def, 1), index))});
    def.out(0, {times(def, carrier, swell(def, 0.001f))});
    timeKind(state, def, 256, [](int i, float spread) {
        return std::tuple{110 + 3.7f * i, 1 + 2.5f * spread, 0.5f + 3 * spread};
    });
}

/// Noise that a line fades out over an hour, straight into a bus: white, then pink.
void noiseVoices(State& state) {
    const auto variant = static_cast<int>(state.range());
    Def def;
    const Port noise = def.ar(variant == 0 ? "WhiteNoise" : "PinkNoise");
    def.out(0, {times(def, noise, def.ar("Line", {0.01, 0, 3600, 0}))});
    state.SetLabel(variant == 0 ? "white" : "pink");
    Stage stage;
    startVoices(stage, def, 256);
    timeVoices(state, stage, 256);
}

/// Noise through a band-pass filter whose centre a control-rate sine sweeps.
void sweptNoise(State& state) {
    Def def;
    const Port centre = def.control("freq", 1000);
    const Port sweep = def.kr("SinOsc", {def.control("lfo", 0.3f), 0});
    const Port moving = def.kr("MulAdd", {sweep, controlTimes(def, centre, def.control("depth", 0.5f)), centre});
    def.out(0, {times(def, def.ar("BPF", {def.ar("WhiteNoise"), moving, 0.2f}), 0.01f)});
    timeKind(state, def, 256, [](int i, float spread) {
        return std::tuple{300 + 13.7f * i, 0.1f + 2 * spread, 0.2f + 0.6f * spread};
    });
}

/// Relatives of `sweptNoise`: another filter whose frequency the sine sweeps, another noise into the band-pass, the
/// band-pass swept by a control-rate ramp noise in place of the sine, or a resonant low-pass swept by a control-rate
/// saw (noise4 of bench/compare_kinds).
void noiseRelatives(State& state) {
    const auto variant = static_cast<int>(state.range());
    Def def;
    const Port centre = def.control("freq", 1000);
    const Port noise = def.ar(variant == 4 ? "BrownNoise" : "WhiteNoise");
    const Port sweep = variant == 5   ? def.kr("LFNoise1", {def.control("lfo", 0.3f)})
                       : variant == 6 ? def.kr("LFSaw", {def.control("lfo", 0.3f), 0})
                                      : def.kr("SinOsc", {def.control("lfo", 0.3f), 0});
    const Port moving = def.kr("MulAdd", {sweep, controlTimes(def, centre, def.control("depth", 0.5f)), centre});
    const Port filtered = variant == 0   ? def.ar("Formlet", {noise, moving, 0.005f, 0.05f})
                          : variant == 1 ? def.ar("APF", {noise, moving, 0.9f})
                          : variant == 2 ? def.ar("TwoZero", {noise, moving, 0.9f})
                          : variant == 3 ? def.ar("Resonz", {noise, moving, 0.2f})
                          : variant == 6 ? def.ar("RLPF", {noise, moving, 0.3f})
                                         : def.ar("BPF", {noise, moving, 0.2f});
    constexpr const char* kLabels[] = {"white Formlet",        "white APF", "white TwoZero",
                                       "white Resonz",         "brown BPF", "white BPF, ramp noise",
                                       "white RLPF, saw sweep"};
    state.SetLabel(kLabels[variant]);
    def.out(0, {times(def, filtered, 0.01f)});
    timeKind(state, def, 256, [](int i, float spread) {
        return std::tuple{300 + 13.7f * i, 0.1f + 2 * spread, 0.2f + 0.6f * spread};
    });
}

/// Noise and a saw that strike a bank of eight resonators tuned to the voice's frequency, then a band-pass filter whose
/// centre a control-rate sine sweeps.
void resonatorVoices(State& state) {
    Def def;
    const Port frequency = def.control("freq", 300);
    const Port strike = def.ar("MulAdd", {def.ar("WhiteNoise"), 0.01f, times(def, def.ar("Saw", {frequency}), 0.02f)});
    Ports bank = {strike, controlTimes(def, frequency, 0.01f), 0, 0.5f};
    for (int k = 1; k <= 8; ++k)
        bank.insert(bank.end(), {100.0f * k + 7.0f * k * k, 1.0f / k, 0.2f + 0.1f * k});
    const Port sweep = def.kr("SinOsc", {def.control("lfo", 0.3f), 0});
    const Port moving = def.kr("MulAdd", {sweep, controlTimes(def, frequency, def.control("depth", 0.5f)), frequency});
    def.out(0, {times(def, def.ar("BPF", {def.ar("Klank", bank), moving, 0.5f}), 0.001f)});
    timeKind(state, def, 256, [](int i, float spread) {
        return std::tuple{100 + 3.7f * i, 0.1f + 2 * spread, 0.2f + 0.6f * spread};
    });
}

/// A chorus: a sine read from three cubic delays whose times sines move at audio rate.
void chorus(State& state) {
    Def def;
    const Port source = def.ar("SinOsc", {def.control("freq", 440), 0});
    const Port rate = def.control("lfo", 0.5f);
    const Port depth = def.control("depth", 0.003f);
    Ports taps;
    for (const float faster : {1.0f, 1.37f, 1.83f}) {
        const Port wobble = def.ar("SinOsc", {controlTimes(def, rate, faster), faster});
        taps.push_back(def.ar("DelayC", {source, 0.03f, def.ar("MulAdd", {wobble, depth, 0.012f})}));
    }
    def.out(0, {times(def, def.ar("Sum3", taps), 0.01f)});
    timeKind(state, def, 100, [](int i, float spread) {
        return std::tuple{110 + 3.7f * i, 0.2f + 2 * spread, 0.001f + 0.004f * spread};
    });
}

/// A flanger: a saw and what comes back through `LocalIn`, read from a linear delay of 1 to 9 ms that a sine moves at
/// audio rate, and fed back through `LocalOut`.
void flanger(State& state) {
    Def def;
    def.localAudioBuses = 1;
    const Port source = def.ar("Saw", {def.control("freq", 440)});
    const Port back = def.ar("LocalIn", {0});
    const Port wobble = def.ar("SinOsc", {def.control("lfo", 0.5f), 0});
    const Port time = def.ar("MulAdd", {wobble, def.control("depth", 0.002f), 0.005f});
    const Port delayed = def.ar("DelayL", {def.ar("MulAdd", {back, 0.7f, source}), 0.01f, time});
    def.ar("LocalOut", {delayed}, 0);
    def.out(0, {times(def, def.ar("BinaryOpUGen", {source, delayed}), 0.01f)});
    timeKind(state, def, 100, [](int i, float spread) {
        return std::tuple{110 + 3.7f * i, 0.1f + 0.5f * spread, 0.001f + 0.003f * spread};
    });
}

/// The variants of fm that bench/compare_kinds plays against the peers, with the same numbers:
/// 0: a sine whose phase another sine moves, both its depth and its level a percussive envelope (5 ms up and 400 ms
///    down, curves of -4) that a control-rate impulse starts again once or twice a second;
/// 1: a sine whose phase another sine at twice its frequency moves, both frequencies swung by 1% by a control-rate
///    sine at 4 to 7 Hz, with the envelopes of `frequencyModulation`;
/// 2: a sine whose frequency another sine moves at audio rate, its deviation and level a control-rate envelope of
///    attack, decay, sustain and release (10 ms up, 300 ms down to half, curves of -4) that its gate holds open;
/// 3: a sine whose phase another sine moves, by an index that a control-rate exponential line brings down to an
///    eighth of where it started over a minute.
void frequencyModulationVariants(State& state) {
    const auto variant = static_cast<int>(state.range());
    Def def;
    const Port frequency = def.control("freq", 440);
    const Port rate = def.control("lfo", 1);
    const Port index = def.control("depth", 2);
    if (variant == 0) {
        constexpr int kCurve = 5;
        const Port envelope = def.ar("EnvGen", {def.kr("Impulse", {rate, 0}), 1, 0, 1, 0, 0, 2, -99, -99, 1, 0.005,
                                                kCurve, -4, 0, 0.4, kCurve, -4});
        const Port modulator = def.ar("SinOsc", {controlTimes(def, frequency, 1.41f), 0});
        const Port carrier = def.ar("SinOsc", {frequency, times(def, modulator, times(def, envelope, index))});
        def.out(0, {times(def, times(def, carrier, envelope), 0.001f)});
    } else if (variant == 1) {
        const Port swung =
            def.kr("MulAdd", {def.kr("SinOsc", {rate, 0}), controlTimes(def, frequency, 0.01f), frequency});
        const Port modulator = def.ar("SinOsc", {controlTimes(def, swung, 2), 0});
        const Port carrier = def.ar("SinOsc", {swung, times(def, modulator, times(def, swell(def, 1), index))});
        def.out(0, {times(def, carrier, swell(def, 0.001f))});
    } else if (variant == 2) {
        constexpr int kCurve = 5;
        constexpr int kReleaseNode = 2;
        Ports shape = {def.control("gate", 1), 1, 0, 1, 0, 0, 3, kReleaseNode, -99};
        for (const auto& [level, time] : {std::pair{1.0f, 0.01f}, std::pair{0.5f, 0.3f}, std::pair{0.0f, 1.0f}})
            shape.insert(shape.end(), {level, time, kCurve, -4});
        const Port envelope = def.kr("EnvGen", shape);
        const Port ratio = controlTimes(def, frequency, rate);
        const Port deviation = controlTimes(def, controlTimes(def, ratio, index), envelope);
        constexpr int kAdd = 0;
        const Port swung =
            def.ar("BinaryOpUGen", {frequency, times(def, def.ar("SinOsc", {ratio, 0}), deviation)}, 1, kAdd);
        def.out(0, {times(def, times(def, def.ar("SinOsc", {swung, 0}), envelope), 0.001f)});
    } else {
        const Port falling = def.kr("XLine", {controlTimes(def, index, 2), controlTimes(def, index, 0.25f), 60, 0});
        const Port modulator = def.ar("SinOsc", {controlTimes(def, frequency, rate), 0});
        def.out(0, {times(def, def.ar("SinOsc", {frequency, times(def, modulator, falling)}), 0.001f)});
    }
    constexpr const char* kLabels[] = {"percussive", "vibrato", "frequency, ADSR", "falling index"};
    state.SetLabel(kLabels[variant]);
    timeKind(state, def, 256, [=](int i, float spread) {
        const float rateOf[] = {1 + spread, 4 + 3 * spread, 1 + 2.5f * spread, 1 + 2.5f * spread};
        return std::tuple{110 + 3.7f * i, rateOf[variant], 0.5f + 3 * spread};
    });
}

/// The variants of noise that bench/compare_kinds plays against the peers, with the numbers of `sweptNoise`:
/// 0: random impulses, 30 a second, ringing a resonator of 100 ms whose frequency a control-rate ramp noise moves;
/// 1: pink noise through a resonant band-pass (a tenth of its centre wide) whose centre a control-rate triangle moves.
void sweptNoiseVariants(State& state) {
    const auto variant = static_cast<int>(state.range());
    Def def;
    const Port centre = def.control("freq", 1000);
    const Port sweep =
        variant == 0 ? def.kr("LFNoise1", {def.control("lfo", 0.3f)}) : def.kr("LFTri", {def.control("lfo", 0.3f), 0});
    const Port moving = def.kr("MulAdd", {sweep, controlTimes(def, centre, def.control("depth", 0.5f)), centre});
    if (variant == 0)
        def.out(0, {times(def, def.ar("Ringz", {def.ar("Dust", {30}), moving, 0.1f}), 0.01f)});
    else
        def.out(0, {times(def, def.ar("Resonz", {def.ar("PinkNoise"), moving, 0.1f}), 0.05f)});
    state.SetLabel(variant == 0 ? "Dust Ringz" : "PinkNoise Resonz");
    timeKind(state, def, 256, [](int i, float spread) {
        return std::tuple{300 + 13.7f * i, 0.1f + 2 * spread, 0.2f + 0.6f * spread};
    });
}

/// The variants of chorus that bench/compare_kinds plays against the peers, with the same numbers:
/// 0: `chorus` with linear delays and triangles;
/// 1: a flanger, a saw beside itself through a cubic comb (decay 200 ms) whose delay of 5 ms a control-rate sine
///    moves by 1 to 4 ms;
/// 2: a saw beside itself through two cubic allpasses (decay 100 ms) in a row, whose delays of 4 and 7 ms
///    audio-rate parabolic waves move by 1 to 3 ms;
/// 3: a saw through three linear combs (decay 300 ms) whose delays of 12 ms audio-rate sines move, as chorus's taps.
void chorusVariants(State& state) {
    const auto variant = static_cast<int>(state.range());
    Def def;
    const Port frequency = def.control("freq", 440);
    const Port rate = def.control("lfo", 0.5f);
    const Port depth = def.control("depth", 0.003f);
    if (variant == 0 || variant == 3) {
        const bool combs = variant == 3;
        const Port source = combs ? def.ar("Saw", {frequency}) : def.ar("SinOsc", {frequency, 0});
        Ports taps;
        for (const float faster : {1.0f, 1.37f, 1.83f}) {
            const Port wobble = def.ar(combs ? "SinOsc" : "LFTri", {controlTimes(def, rate, faster), faster});
            const Port time = def.ar("MulAdd", {wobble, depth, 0.012f});
            taps.push_back(combs ? def.ar("CombL", {source, 0.03f, time, 0.3f})
                                 : def.ar("DelayL", {source, 0.03f, time}));
        }
        def.out(0, {times(def, def.ar("Sum3", taps), 0.01f)});
    } else {
        const Port saw = def.ar("Saw", {frequency});
        Port signal = saw;
        if (variant == 1) {
            const Port time = def.kr("MulAdd", {def.kr("SinOsc", {rate, 0}), depth, 0.005f});
            signal = def.ar("CombC", {saw, 0.01f, time, 0.2f});
        } else {
            int phase = 0;
            for (const auto& [faster, centre] : {std::pair{1.0f, 0.004f}, std::pair{1.37f, 0.007f}}) {
                const Port wobble = def.ar("LFPar", {controlTimes(def, rate, faster), phase++});
                signal = def.ar("AllpassC", {signal, 0.02f, def.ar("MulAdd", {wobble, depth, centre}), 0.1f});
            }
        }
        constexpr int kAdd = 0;
        def.out(0, {times(def, def.ar("BinaryOpUGen", {saw, signal}, 1, kAdd), 0.01f)});
    }
    constexpr const char* kLabels[] = {"DelayL LFTri", "CombC flanger", "AllpassC LFPar", "CombL SinOsc"};
    state.SetLabel(kLabels[variant]);
    timeKind(state, def, 100, [=](int i, float spread) {
        const float chorusDepth = 0.001f + 0.004f * spread, chorusRate = 0.2f + 2 * spread;
        const float depthOf[] = {chorusDepth, 0.001f + 0.003f * spread, 0.001f + 0.002f * spread, chorusDepth};
        const float rateOf[] = {chorusRate, 0.1f + 0.5f * spread, chorusRate, chorusRate};
        return std::tuple{110 + 3.7f * i, rateOf[variant], depthOf[variant]};
    });
}

/// One "/s_new" and its "/n_free", among so many other nodes.
void newAndFree(State& state) {
    const Def def = sineVoice();
    Stage stage;
    startVoices(stage, def, static_cast<int>(state.range()));
    const auto start = buildOscMessage("/s_new", def.name, 1, 0, 0);
    const auto end = buildOscMessage("/n_free", 1);
    for (auto _ : state) {
        stage.sendPacket(start);
        stage.sendPacket(end);
    }
    if (!stage.takeReplies().empty())
        state.SkipWithError("a command failed");
}

BENCHMARK(sines)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(sineParts)->DenseRange(0, 4);
BENCHMARK(voices);
BENCHMARK(sawVoices);
BENCHMARK(pulseVoices);
BENCHMARK(pitchedVoices);
BENCHMARK(poleVoices);
BENCHMARK(relatives)->DenseRange(0, 6);
BENCHMARK(samples);
BENCHMARK(effects);
BENCHMARK(churn);
BENCHMARK(frequencyModulation);
BENCHMARK(noiseVoices)->DenseRange(0, 1);
BENCHMARK(sweptNoise);
BENCHMARK(noiseRelatives)->DenseRange(0, 6);
BENCHMARK(resonatorVoices);
BENCHMARK(chorus);
BENCHMARK(flanger);
BENCHMARK(frequencyModulationVariants)->DenseRange(0, 3);
BENCHMARK(sweptNoiseVariants)->DenseRange(0, 1);
BENCHMARK(chorusVariants)->DenseRange(0, 3);
BENCHMARK(newAndFree)->Arg(0)->Arg(10000);

} // namespace
} // namespace zelkor::bench
