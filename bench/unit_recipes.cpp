/*
 * Supplies the inputs with which the benchmarks time single units, as a constant table of text
 * that is parsed only when benchmarks are registered and run. The registration loop in
 * bench/units.cpp walks the whole table once for each registered unit name, splits the names of a
 * row at spaces and registers a benchmark for each row that holds the name. When that benchmark
 * runs, it splits the row's inputs likewise, turns each word into a port in the order written, and
 * builds the unit with the row's outputs, rate and special index. A registered unit that no row
 * names still gets a benchmark, which only reports an error.
 */
#include "unit_recipes.h"

namespace zelkor::bench {
namespace {

using enum engine::CalcRate;

// The order of rows matters: the first that names a unit gets the bare title, and later ones add
// their variant, so CombL gives "unit/CombL", then "/modulated", "/modulated-decay" and
// "/control-rate". A repeated unit needs a variant of its own to keep titles apart, and as fields
// are positional, outputs, rate and special must be written out before it. Each unit of a row
// receives the row's whole input list. A word that is neither known nor a number makes std::stof
// throw, while "inf" parses as infinity. Durations of 3600 seconds outlast the timing, since a
// synth that has ended is reported as an error.
constexpr Recipe kRecipes[] = {
    // Buses, controls and operators
    {"Out ReplaceOut OffsetOut", "0 noise", 0},
    {"XOut", "0 0.5 noise", 0},
    {"In InFeedback LocalIn AudioControl", "0"},
    {"LocalOut", "noise", 0},
    {"InTrig LagIn SharedIn", "0 0.1", 1, control},
    {"Control TrigControl LagControl", "0.1", 1, control},
    {"SharedOut", "0 1", 0, control},
    {"BinaryOpUGen", "noise noise", 1, audio, 2},
    {"UnaryOpUGen", "noise"},
    {"UnaryOpUGen", "noise", 1, audio, 38, "rand2"},
    {"UnaryOpUGen", "noise", 1, audio, 40, "bilinrand"},
    {"MulAdd Sum3", "noise noise noise"},
    {"Sum4", "noise noise noise noise"},

    // Oscillators and tables
    {"SinOsc SinOscFB FSinOsc Saw Pulse LFSaw LFTri LFPar LFCub Impulse", "440 0.5"},
    {"PSinGrain", "440 1e6 1"},
    {"Osc OscN COsc", "table 440 0.5"},
    {"VOsc", "0.5 440 0"},
    {"VOsc3", "0.5 440 550 660"},
    {"Blip", "440 20"},
    {"Formant SyncSaw", "440 1760 880"},
    {"Klang", "1 0 440 1 0 550 1 0 660 1 0 770 1 0"},
    {"Klank", "noise 1 0 1 440 1 1 550 1 1 660 1 1 770 1 1"},
    {"Index IndexL FoldIndex WrapIndex DegreeToKey", "table ramp 12"},
    {"IndexInBetween DetectIndex Shaper", "table noise"},
    {"Select", "pulses noise ramp"},
    {"TWindex", "pulses 1 1 2 3"},
    {"LFPulse VarSaw", "440 0 0.3"},
    {"LFGauss", "0.01 0.1 0 1 0"},
    {"Vibrato", "440 6 0.02 0 0 0.04 0.1 0 0"},

    // Lines, envelopes and mappings
    {"Line XLine", "1 2 3600 0"},
    {"Linen", "1 3600 1 1 0", 1, control},
    {"EnvGen", "1 1 0 1 0 0 1 -99 -99 1 3600 5 -4"},
    {"EnvGen", "pulses 1 0 1 0 0 1 -99 -99 1 0.0099 1 0", 1, audio, 0, "audio-gate"},
    {"IEnvGen", "ramp 0 0 1 2048 2048 5 -4 1"},
    {"DC K2A T2A", "1 0"},
    {"A2K T2K", "pulses", 1, control},
    {"Clip Wrap Fold Unwrap ModDif InRange Schmidt", "noise -0.5 0.5"},
    {"InRect", "noise noise 0 0 1 1"},
    {"LinExp", "noise -1 1 100 1000"},
    {"AmpComp", "ramp 261 0.33"},
    {"AmpCompA", "ramp 0 0.32 1"},

    // Noise and random values
    {"WhiteNoise ClipNoise GrayNoise PinkNoise BrownNoise", ""},
    {"Dust Dust2 LFNoise0 LFNoise1 LFNoise2 LFClipNoise LFDNoise0 LFDNoise1 LFDNoise3 LFDClipNoise", "500"},
    {"Dust Dust2 LFNoise0 LFNoise1 LFNoise2 LFClipNoise LFDNoise0 LFDNoise1 LFDNoise3 LFDClipNoise", "500~~300", 1,
     audio, 0, "audio-swept"},
    {"Crackle", "1.5"},
    {"Logistic", "3.7 1000 0.5"},
    {"Hasher MantissaMask", "noise 3"},
    {"Rand IRand ExpRand LinRand NRand", "1 10 2", 1, scalar},
    {"TRand TExpRand TIRand", "1 10 pulses"},
    {"CoinGate", "0.5 pulses"},
    {"RandSeed RandID", "0 1", 1, control},
    {"Gendy1 Gendy2", "1 1 1 1 440 660 0.5 0.5 12 12 1.17 0.31"},
    {"Gendy3", "1 1 1 1 440 0.5 0.5 12 12"},

    // Filters, lags and dynamics
    {"LPF HPF BPF BRF RLPF RHPF Resonz Ringz TwoPole TwoZero APF MoogFF FreqShift", "noise 1000 0.5 0"},
    {"MidEQ BLowPass BHiPass BAllPass BBandPass BBandStop BPeakEQ BLowShelf BHiShelf", "noise 1000 0.5 6"},
    {"Formlet", "noise 1000 0.01 0.1"},
    {"LPF HPF", "noise 1000~500", 1, audio, 0, "swept"},
    {"LPF HPF", "noise 1000~~500", 1, audio, 0, "audio-swept"},
    {"BPF BRF RHPF Resonz", "noise 1000~500 0.5~0.3", 1, audio, 0, "swept"},
    {"BPF BRF RHPF Resonz", "noise 1000~~500 0.5~~0.3", 1, audio, 0, "audio-swept"},
    {"Ringz", "noise 1000~500 0.1~0.05", 1, audio, 0, "swept"},
    {"Ringz", "noise 1000~~500 0.1~~0.05", 1, audio, 0, "audio-swept"},
    {"TwoPole TwoZero APF", "noise 1000~500 0.9~0.05", 1, audio, 0, "swept"},
    {"TwoPole TwoZero APF", "noise 1000~~500 0.9~~0.05", 1, audio, 0, "audio-swept"},
    {"MoogFF", "noise 1000~500 2~1 0", 1, audio, 0, "swept"},
    {"MoogFF", "noise 1000~~500 2~~1 0", 1, audio, 0, "audio-swept"},
    {"MidEQ BLowPass BHiPass BAllPass BBandPass BBandStop BPeakEQ BLowShelf BHiShelf", "noise 1000~500 0.5~0.3 6~6", 1,
     audio, 0, "swept"},
    {"MidEQ BLowPass BHiPass BAllPass BBandPass BBandStop BPeakEQ BLowShelf BHiShelf", "noise 1000~~500 0.5~~0.3 6~~6",
     1, audio, 0, "audio-swept"},
    {"Formlet", "noise 1000~500 0.01~0.005 0.1~0.05", 1, audio, 0, "swept"},
    {"Formlet", "noise 1000~~500 0.01~~0.005 0.1~~0.05", 1, audio, 0, "audio-swept"},
    {"SOS FOS", "noise 0.2 0.4 0.2 0.3 -0.1"},
    {"OnePole OneZero Integrator LeakDC PeakFollower", "noise 0.99"},
    {"Slope LPZ1 HPZ1 LPZ2 HPZ2 BPZ2 BRZ2 Delay1 Delay2 Flip ZeroCrossing", "noise 0 0"},
    {"Median", "5 noise"},
    {"Hilbert", "noise", 2},
    {"Lag Lag2 Lag3 LagUD Lag2UD Lag3UD VarLag Ramp Slew Decay Decay2 Amplitude", "noise 0.01 0.1"},
    {"Lag Lag2 Lag3", "noise 0.01~0.005", 1, audio, 0, "swept"},
    {"Lag Lag2 Lag3", "noise 0.01~~0.005", 1, audio, 0, "audio-swept"},
    {"Compander", "noise noise 0.5 1 0.5 0.01 0.1"},
    {"Limiter Normalizer TBLimiter", "noise 0.5 0.01 0.1"},
    {"TBLimiter2", "noise noise 0.5 0.01 0.1", 2},
    {"DetectSilence", "noise 0.0001 0.1 0"},

    // Delays and buffers
    {"DelayN DelayL DelayC CombN CombL CombC AllpassN AllpassL AllpassC", "noise 0.05 0.0371 1"},
    {"BufDelayN BufDelayL BufDelayC BufCombN BufCombL BufCombC BufAllpassN BufAllpassL BufAllpassC DelTapWr",
     "tape noise 0.0371 1"},
    {"DelayN DelayL DelayC CombN CombL CombC AllpassN AllpassL AllpassC", "noise 0.05 wobble 1", 1, audio, 0,
     "modulated"},
    {"BufDelayN BufDelayL BufDelayC BufCombN BufCombL BufCombC BufAllpassN BufAllpassL BufAllpassC",
     "tape noise wobble 1", 1, audio, 0, "modulated"},
    {"CombN CombL CombC AllpassN AllpassL AllpassC", "noise 0.05 0.0371 wobble", 1, audio, 0, "modulated-decay"},
    {"BufCombN BufCombL BufCombC BufAllpassN BufAllpassL BufAllpassC", "tape noise 0.0371 wobble", 1, audio, 0,
     "modulated-decay"},
    {"DelayN DelayL DelayC CombN CombL CombC AllpassN AllpassL AllpassC", "noise 0.05 drift 1", 1, audio, 0,
     "control-rate"},
    {"DelTapRd", "tape 0 0.0371 2"},
    {"DelTapRd", "tape 0 wobble 1", 1, audio, 0, "modulated"},
    {"DelTapRd", "tape 0 wobble 2", 1, audio, 0, "modulated-linear"},
    {"DelTapRd", "tape 0 wobble 4", 1, audio, 0, "modulated-cubic"},
    {"Pluck", "noise pulses 0.01 0.0023 1 0.5"},
    {"PitchShift", "noise 0.1 1.5 0.01 0.01"},
    {"GrainTap", "tape 0.1 1.5 0.01 0.01 4"},
    {"PlayBuf", "tape 1.5 0 0 1 0"},
    {"BufRd", "tape ramp 1 4"},
    {"RecordBuf", "tape 0 1 0 1 1 0 0 noise"},
    {"BufWr", "tape ramp 1 noise"},
    {"LocalBuf", "0 1 64", 1, scalar},
    {"ClearBuf SetBuf MaxLocalBufs", "frame 0 1 1", 1, scalar},
    {"Pitch", "noise 440 60 4000 100 16 1 0.01 0.5 1 0", 2, control},
    {"ScopeOut", "tape noise", 0},
    {"ScopeOut2", "0 0 0 noise", 0},
    {"SampleRate SampleDur RadiansPerSample BlockSize ControlRate ControlDur SubsampleOffset NodeID NumInputBuses "
     "NumOutputBuses NumAudioBuses NumControlBuses NumBuffers NumRunningSynths BufFrames BufChannels BufSamples "
     "BufSampleRate BufDur BufRateScale LinkTempo LinkPhase UnitCmdDemo",
     "tape", 1, control},

    // Grains, four at a time
    {"TGrains", "pulses tape 1.5 0.5 0.04 0 1 4", 2},
    {"GrainIn", "pulses 0.04 noise 0 -1 16", 2},
    {"GrainSin", "pulses 0.04 440 0 -1 16", 2},
    {"GrainFM", "pulses 0.04 440 200 1 0 -1 16", 2},
    {"GrainBuf", "pulses 0.04 tape 1.5 0.5 4 0 -1 16", 2},
    {"Warp1", "tape 0.5 1.5 0.1 -1 4 0.1 4"},

    // Space
    {"Pan2 LinPan2", "noise 0.3 1", 2},
    {"Balance2 Rotate2", "noise noise 0.3 1", 2},
    {"XFade2 LinXFade2", "noise noise 0.3 1"},
    {"Pan4 PanB", "noise 0.3 0.3 1", 4},
    {"PanAz", "noise 0.3 1 2 0.5", 4},
    {"PanB2", "noise 0.3 1", 3},
    {"BiPanB2", "noise noise 0.3 1", 3},
    {"DecodeB2", "noise noise noise 0.5", 4},
    {"FreeVerb", "noise 0.3 0.5 0.5"},
    {"FreeVerb2", "noise noise 0.3 0.5 0.5", 2},
    {"GVerb", "noise 10 3 0.5 0.5 15 1 0.7 0.5 30", 2},

    // Distortion, models and checks
    {"CrossoverDistortion SineShaper Disintegrator Sanitize CheckBadValues", "noise 0.5 0.5"},
    {"Decimator", "noise 8000 8"},
    {"SmoothDecimator", "noise 8000 0.5"},
    {"Spring Ball TBall", "noise 10 0.1 0.01"},
    {"MdaPiano", "440 1 100 0.8 0.8 0.8 0.8 0.8 0.8 0.8 0.2 0.5 0.1 0.1 0", 2},

    // Triggers, replies and node control
    {"Trig1 Trig TDelay ToggleFF SetResetFF Timer Sweep PulseCount", "pulses 0.001"},
    {"Latch Gate Peak RunningMin RunningMax MostChange LeastChange", "noise pulses"},
    {"LastValue", "noise 0.5"},
    {"PulseDivider", "pulses 2 0"},
    {"Stepper", "pulses 0 0 7 1 0"},
    {"Phasor", "pulses 1 0 1000 0"},
    {"SendTrig", "pulses 0 noise", 0},
    {"SendReply", "pulses 0 2 47 97 noise", 0},
    {"Poll", "pulses noise -1 1 97"},
    {"SendPeakRMS", "20 3 0 1 noise 2 47 97", 0},
    {"Done FreeSelfWhenDone PauseSelfWhenDone FreeSelf PauseSelf Free Pause", "0 -1", 1, control},

    // Demand rate: sources are pulled at every other sample
    {"Demand", "pulses 0 stream"},
    {"Duty TDuty", "0.001 0 0 stream 0"},
    {"DemandEnvGen", "stream 0.01 1 0 1 1 1 0 1 0"},
    {"Dseries Dgeom Dwhite Diwhite Dbrown Dibrown", "inf 0 1 1", 1, demand},
    {"Dseq Dser Dshuf Drand Dxrand", "inf 1 2 3 4", 1, demand},
    {"Dwrand", "inf 2 0.5 0.5 1 2", 1, demand},
    {"Dbufrd Dbufwr", "tape stream 1 1", 1, demand},
    {"Dswitch1 Dswitch Dstutter Ddup", "1 stream stream", 1, demand},
    {"Dconst", "1e9 stream 0.001", 1, demand},
    {"Dreset", "stream 0", 1, demand},
    {"Dpoll", "stream -1 0 1 97", 1, demand},

    // Spectral processing
    {"FFT", "frame noise 0.5 0 1 0", 1, control},
    {"IFFT", "chain 0 0"},
    {"FFTTrigger", "frame 0.5 0", 1, control},
    {"PV_MagAbove PV_MagBelow PV_MagClip PV_LocalMax PV_MagSquared PV_MagNoise PV_MagFreeze PV_Conj PV_PhaseShift90 "
     "PV_PhaseShift270 PV_PhaseShift PV_BrickWall PV_BinShift PV_MagShift PV_RandComb PV_BinScramble PV_Diffuser",
     "chain 0.5 0.2 0", 1, control},
    {"PV_MagSmear PV_RectComb", "chain 8 0 0.5", 1, control},
    {"PV_Add PV_Mul PV_Div PV_MagMul PV_MagDiv PV_Max PV_Min PV_CopyPhase PV_BinWipe PV_RectComb2 PV_RandWipe PV_Copy",
     "chain chain 0.5 0 0.5", 1, control},
    {"PartConv", "noise 2048 kernel"},
};

} // namespace

// The span takes its length from the array, so a new row needs no change here. It points at static
// storage, and callers depend on that: registration keeps the address of each matching row and
// reads it only later, when the benchmark runs. A table built on each call would leave those
// pointers dangling. The function is also called once for every registered unit name, which costs
// nothing as long as it only wraps the array.
std::span<const Recipe> unitRecipes() { return kRecipes; }

} // namespace zelkor::bench
