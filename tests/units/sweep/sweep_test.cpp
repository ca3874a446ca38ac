// Every registered unit, at every rate, under definitions that no sane client would send, and at the edges of the
// inputs a client can send. It checks that
// - every audio output is written in every block: each block begins with every wire buffer full of a poison that no
//   unit computes, and none of it may be left in an output (an output that a unit does not compute is the zero wire,
//   which must stay silent);
// - the kernels for wide vectors give the same bits as the plain ones, at every output and in every NaN;
// - the units whose equations bound them stay within their bounds at 0, negative, tiny and huge frequencies, and come
//   back from NaN and infinities within the blocks that docs/units.md gives for their family.
// Set ZELKOR_SWEEP to a unit's name to run only that one.
#include "engine/graph.h"
#include "engine/hidden_world.h"
#include "engine/host_bridge.h"
#include "engine/node_functions.h"
#include "engine/rt_pool.h"
#include "support/engine_rig.h"
#include "units/kit/define.h"

#include <gmock/gmock.h>

#include <bit>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

namespace zelkor::test {
namespace {

// The units are dealt out to this many parameterised tests, which a runner can spread over
// processes.
constexpr int kShards = 8;
constexpr int kTrials = 60; // for each unit and block size
// Valid buffer numbers are 0 to 5. The constant itself is among the wild values as the first
// number past the end.
constexpr int kBuffers = 6;
/// Fills the wire buffers before each block. A quiet NaN with a payload that arithmetic does not make.
const float kPoison = std::bit_cast<float>(0x7fd0d0d0u);

// Compares bits, because a NaN is unequal to itself and another NaN must not pass for the poison.
bool isPoison(float sample) { return std::bit_cast<uint32_t>(sample) == std::bit_cast<uint32_t>(kPoison); }

// Null when the variable is not set, so callers test the pointer before they compare names.
const char* onlyUnit() { return std::getenv("ZELKOR_SWEEP"); }

// Repeated entries are drawn more often. The whole numbers up to 5 double as valid buffer numbers,
// so many inputs that name a buffer will find one.
const Samples kTame = {0, 0, 1, 1, 2, 3, 4, 5, 0.5f, 0.01f, 0.001f, 8, 64, 440};
// Besides NaN and infinities this has a negative zero, a subnormal number, values at and beyond
// the range of a 32-bit integer, and one too large for 16 bits.
const Samples kWild = {NAN,    INFINITY, -INFINITY, -1,    -0.5f,   -0.0f,    1e-20f, -1e-20f,
                       1e-42f, 1e9f,     -1e9f,     3e38f, 0x1p31f, -0x1p31f, 70000,  kBuffers};

/// Fills every wire buffer with poison, runs a block, names each audio output of the unit at `index` of synth `id`
/// that still holds poison, and keeps what every output of that unit computed.
class PoisonedBlocks {
public:
    explicit PoisonedBlocks(EngineRig& rig) : mRig(rig) {}

    Channels run(int id, int index, const std::string& what) {
        engine::World& world = mRig.world();
        // The fill has to come before the block, so that a sample left alone still shows the
        // poison. The size is widened before the multiplication to keep it from overflowing in 32
        // bits.
        std::fill_n(world.mWireBufSpace, size_t{world.mMaxWireBufs} * world.mBlockSize, kPoison);
        Channels heard = mRig.run(mRig.blockSize());

        // The synth may have freed itself during the block, or have been freed by a command just
        // before it. There is then no unit to look at, and the caller still gets what was heard.
        engine::Node* node = engine::World_GetNode(world, id);
        if (!node || node->mIsGroup || !isRunning(*node))
            return heard;
        const engine::Unit& unit = *static_cast<engine::Graph&>(*node).mUnits[index];
        // A control-rate output has a single value. It is kept for the comparison between kernels
        // but is not checked for poison.
        if (unit.mCalcRate == engine::CalcRate::control)
            for (uint32_t output = 0; output < unit.mNumOutputs; ++output)
                mOutputs.push_back(unit.mOutBuf[output][0]);
        if (!unit.isAudio())
            return heard;
        for (uint32_t output = 0; output < unit.mNumOutputs; ++output) {
            // The length is the unit's own and not the rig's, since a definition may ask for
            // another block size.
            const std::span<const float> samples(unit.mOutBuf[output], unit.mBlockLength);
            mOutputs.insert(mOutputs.end(), samples.begin(), samples.end());
            // The faults are a set of texts, so a mistake that recurs in the same way in many
            // blocks is reported once.
            if (const auto left = std::ranges::count_if(samples, isPoison); left > 0)
                mFaults.insert(what + ": output " + std::to_string(output) + " of " + std::to_string(unit.mNumOutputs) +
                               " left " + std::to_string(left) + " of " + std::to_string(samples.size()) +
                               " samples unwritten");
        }
        // A unit that wrote where it said it would not has broken the silence of every such output.
        const std::span<const float> zeros(world.mZeroWire->mBuffer, unit.mBlockLength);
        // The test is on bits, so even a negative zero counts as a write. Outputs that a unit does
        // not compute share this one wire.
        if (!std::ranges::all_of(zeros, [](float zero) { return std::bit_cast<uint32_t>(zero) == 0; })) {
            mFaults.insert(what + ": wrote the zero wire");
            // Cleared again so that the units and blocks that follow are not blamed for this fault
            // or fed by it.
            std::fill_n(world.mZeroWire->mBuffer, size_t{world.mMaxWireBufs} * world.mBlockSize, 0.0f);
        }
        return heard;
    }

    const std::set<std::string>& faults() const { return mFaults; }
    const Samples& outputs() const { return mOutputs; }

private:
    /// A done action or a `Pause` may have paused the synth or a group above it, which then computes nothing.
    static bool isRunning(const engine::Node& node) {
        // The walk starts at the synth itself and goes up to the root, because a paused group
        // stops what is below it although the synth's own function is unchanged.
        for (const engine::Node* above = &node; above; above = above->mParent)
            if (above->mCalcFunc == engine::Node_PausedCalc)
                return false;
        return true;
    }

    EngineRig& mRig;
    std::set<std::string> mFaults;
    // Grows over all the trials of one run, in the order of computation, so two runs can be
    // compared sample by sample.
    Samples mOutputs;
};

class Trials {
public:
    // The block size seeds the generator, and nothing else does. Two Trials with the same unit and
    // block size therefore build the same definitions, buffers and inputs, which is what makes
    // their results comparable. Any extra draw that depended on the kernels would break this.
    Trials(std::string unit, int blockSize)
        : mUnit(std::move(unit)),
          mRandom(blockSize),
          mRig({.blockSize = blockSize, .options = "maxWireBufs=128\nnumBuffers=" + std::to_string(kBuffers)}),
          mBlocks(mRig) {}

    /// All that the synth has heard from the unit, then all that the unit has output.
    Samples run() {
        const size_t poolBefore = engine::World_Pool(mRig.world()).totalFree();
        for (int trial = 0; trial < kTrials; ++trial)
            runTrial();
        // The last trial has freed its synth and run a block since, so the pool must be back at
        // its first level. Whatever a unit allocated and did not return shows here.
        EXPECT_EQ(engine::World_Pool(mRig.world()).totalFree(), poolBefore) << "real-time memory has leaked";
        EXPECT_THAT(mBlocks.faults(), testing::IsEmpty());
        // Both parts are needed: a synth's output passes on the first output of the unit only,
        // while the second part has the values of all of them.
        Samples all = mHeard;
        all.insert(all.end(), mBlocks.outputs().begin(), mBlocks.outputs().end());
        return all;
    }

private:
    template <class T>
    T pick(std::initializer_list<T> choices) {
        // A choice listed several times is that much more likely. A pick takes exactly one draw,
        // however many choices there are.
        return choices.begin()[mRandom() % choices.size()];
    }

    float value(unsigned wildness) {
        // Wildness counts tenths: 0 gives tame values only, and 8 gives wild ones in eight draws
        // of ten. A second draw then chooses the place in the list.
        const Samples& values = mRandom() % 10 < wildness ? kWild : kTame;
        return values[mRandom() % values.size()];
    }

    Port input(Def& def, unsigned wildness) {
        using enum CalcRate;
        // Three inputs in seven are plain constants, two are control rate, and audio and demand
        // rate have one each.
        const CalcRate rate = pick({scalar, scalar, scalar, control, control, audio, demand});
        if (rate == scalar)
            return value(wildness);
        // The length is picked before the values are drawn. A feed can be a single value, or can
        // end long before the six blocks do.
        return def.feed(rate, tabulate(pick({1, 5, rate == audio ? 100 : 3}), [&](int) { return value(wildness); }));
    }

    /// Leaves each buffer empty, or gives it some shape from one frame upwards, of samples that differ from their
    /// neighbours, so that a kernel that reads a wrong point reads another value.
    void changeBuffers() {
        for (int number = 0; number < kBuffers; ++number) {
            // The channel count is drawn even if the buffer turns out to be freed, so a buffer
            // always takes two draws.
            const int channels = pick({1, 1, 1, 2, 3});
            // The samples climb from -0.75 to 0.75 in steps of 0.25 and start again every seven.
            if (const int frames = pick({0, 1, 2, 3, 8, 64, 100, 256}); frames > 0)
                mRig.fillBuffer(number, tabulate(frames * channels, [](int i) { return 0.25f * (i % 7) - 0.75f; }),
                                channels);
            else
                mRig.send("/b_free", number);
        }
    }

    // Builds one definition around the unit, with inputs, rate, outputs and special index all
    // drawn at random, and runs it for six blocks while the buffers change half way. Nothing here
    // judges the sound: PoisonedBlocks looks for unwritten outputs, and the heard samples are
    // stored for the comparison of the two kernels.
    void runTrial() {
        using enum CalcRate;
        Def def;
        // Gives a unit that reads the synth's controls something to find. The values differ so
        // that a wrong index gives another value.
        def.addControl("values", {1, 2, 3, 4});
        // One draw decides for all three: the definition has two of each or none, and units that
        // expect them must cope with both.
        def.localBuffers = def.localAudioBuses = def.localControlBuses = pick({0, 2});
        def.blockSize = pick({0, 0, 0, 0, 2, 128});
        def.resampleFactor = pick({1, 1, 1, 4});

        // One wildness holds for the whole trial. A quarter of the trials are thus entirely tame
        // and reach the ordinary paths, which a single NaN among the inputs could hide.
        const unsigned wildness = pick({0, 1, 3, 8});
        Ports inputs;
        // Many inputs that are not audio rate, which a kernel may hold as blocks all at once.
        for (int count = pick({0, 1, 2, 3, 4, 5, 6, 8, 10, 13, 21, 40}); count > 0; --count)
            inputs.push_back(input(def, wildness));
        // The last choice is a number that none of the rates named here has, as a damaged
        // definition might carry.
        const CalcRate rate = pick({audio, audio, audio, control, control, demand, demand, scalar, CalcRate{7}});
        // Zero outputs are possible as well, and 20 is more than many units know what to do with.
        const int outputs = pick({0, 1, 1, 1, 2, 2, 4, 20});
        // The final argument is the special index: mostly 0, sometimes -1, otherwise 0 to 53. The
        // number for that last choice is drawn even when it is not chosen, because the whole list
        // is evaluated first, so the count of draws stays the same.
        const Port port = def.unit(rate, mUnit, inputs, outputs, pick({0, 0, -1, static_cast<int>(mRandom() % 54)}));

        // A demand-rate unit is pulled and reset at every position of the block.
        const bool pulled = rate == demand && outputs > 0;
        // A demand-rate unit computes nothing until it is asked, so it is heard through a Demand
        // unit that pulls it on triggers. Other units go straight to the output.
        const Port heard = pulled ? def.ar("Demand", {def.audioFeed(mTriggers), def.audioFeed(mResets), port}) : port;

        // The buffers are set before the synth starts, so the unit's constructor already meets
        // empty, tiny and multichannel ones.
        changeBuffers();
        // A unit without outputs has nothing to connect, and a constant 0 takes its place so that
        // the synth still has one channel to hear.
        mRig.start(def, {outputs > 0 ? heard : Port(0)});
        const std::string what = mUnit + " with " + std::to_string(inputs.size()) + " inputs";
        for (int block = 0; block < 6; ++block) {
            // From the fourth block on the buffers have other shapes, or are gone, under a unit
            // that has been reading or writing them.
            if (block == 3)
                changeBuffers();
            // Node 1000 is the synth under test, and port.unit is the index of the unit in it,
            // which differs with the number of feeds added before it.
            const Samples samples = mBlocks.run(1000, port.unit, what)[0];
            mHeard.insert(mHeard.end(), samples.begin(), samples.end());
        }
        mRig.send("/g_freeAll", 0);
        // One more block after the command, so that the synth is gone before the next trial starts
        // and before run() measures the pool. With the node gone, this call finds nothing to
        // check.
        mBlocks.run(1000, port.unit, what);
    }

    // The distance of 3 shares no factor with block sizes that are powers of two, so the triggers
    // fall on other positions in the next block.
    const Samples mTriggers = tabulate(200, [](int i) { return i % 3 == 0; });
    // Resets come at samples 49, 99, 149 and 199. Of these, 99 is also a trigger, so one reset
    // coincides with a pull.
    const Samples mResets = tabulate(200, [](int i) { return i % 50 == 49; });
    std::string mUnit;
    // Declared before the rig, and drawn from only while the trials run.
    std::minstd_rand mRandom;
    EngineRig mRig;
    // Holds a reference to mRig, which is why it is declared after it and the class must not be
    // copied or moved to another place.
    PoisonedBlocks mBlocks;
    Samples mHeard;
};

std::string bits(float sample) {
    // Eight digits and the closing zero fit with room to spare. The hexadecimal form is needed
    // because different NaNs can look the same in decimal.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", std::bit_cast<uint32_t>(sample));
    return std::to_string(sample) + " (0x" + hex + ")";
}

/// The same bits, the sign of zero and the sign and payload of a NaN included: a unit that passes a NaN on must pass
/// the same one whichever kernel runs.
testing::AssertionResult sameBits(const Samples& actual, const Samples& expected) {
    // Checked first, as the loop reads both lists up to the size of the first one.
    if (actual.size() != expected.size())
        return testing::AssertionFailure() << actual.size() << " samples where " << expected.size() << " were expected";
    // Stops at the first difference, since a unit with feedback would go on to differ in
    // everything after it.
    for (size_t i = 0; i < actual.size(); ++i)
        if (std::bit_cast<uint32_t>(actual[i]) != std::bit_cast<uint32_t>(expected[i]))
            return testing::AssertionFailure()
                   << "sample " << i << " is " << bits(actual[i]) << " where " << bits(expected[i]) << " was expected";
    return testing::AssertionSuccess();
}

/// Every unit that a definition can name, from the families' lists.
const std::set<std::string> kUnits = {"A2K",
                                      "APF",
                                      "AllpassC",
                                      "AllpassL",
                                      "AllpassN",
                                      "AmpComp",
                                      "AmpCompA",
                                      "Amplitude",
                                      "AudioControl",
                                      "BAllPass",
                                      "BBandPass",
                                      "BBandStop",
                                      "BHiPass",
                                      "BHiShelf",
                                      "BLowPass",
                                      "BLowShelf",
                                      "BPF",
                                      "BPZ2",
                                      "BPeakEQ",
                                      "BRF",
                                      "BRZ2",
                                      "Balance2",
                                      "Ball",
                                      "BiPanB2",
                                      "BinaryOpUGen",
                                      "Blip",
                                      "BlockSize",
                                      "BrownNoise",
                                      "BufAllpassC",
                                      "BufAllpassL",
                                      "BufAllpassN",
                                      "BufChannels",
                                      "BufCombC",
                                      "BufCombL",
                                      "BufCombN",
                                      "BufDelayC",
                                      "BufDelayL",
                                      "BufDelayN",
                                      "BufDur",
                                      "BufFrames",
                                      "BufRateScale",
                                      "BufRd",
                                      "BufSampleRate",
                                      "BufSamples",
                                      "BufWr",
                                      "COsc",
                                      "CheckBadValues",
                                      "ClearBuf",
                                      "Clip",
                                      "ClipNoise",
                                      "CoinGate",
                                      "CombC",
                                      "CombL",
                                      "CombN",
                                      "Compander",
                                      "Control",
                                      "ControlDur",
                                      "ControlRate",
                                      "Crackle",
                                      "CrossoverDistortion",
                                      "DC",
                                      "Dbrown",
                                      "Dbufrd",
                                      "Dbufwr",
                                      "Dconst",
                                      "Ddup",
                                      "Decay",
                                      "Decay2",
                                      "Decimator",
                                      "DecodeB2",
                                      "DegreeToKey",
                                      "DelTapRd",
                                      "DelTapWr",
                                      "Delay1",
                                      "Delay2",
                                      "DelayC",
                                      "DelayL",
                                      "DelayN",
                                      "Demand",
                                      "DemandEnvGen",
                                      "DetectIndex",
                                      "DetectSilence",
                                      "Dgeom",
                                      "Dibrown",
                                      "Disintegrator",
                                      "Diwhite",
                                      "Done",
                                      "Dpoll",
                                      "Drand",
                                      "Dreset",
                                      "Dseq",
                                      "Dser",
                                      "Dseries",
                                      "Dshuf",
                                      "Dstutter",
                                      "Dswitch",
                                      "Dswitch1",
                                      "Dust",
                                      "Dust2",
                                      "Duty",
                                      "Dwhite",
                                      "Dwrand",
                                      "Dxrand",
                                      "EnvGen",
                                      "ExpRand",
                                      "FFT",
                                      "FFTTrigger",
                                      "FOS",
                                      "FSinOsc",
                                      "Flip",
                                      "Fold",
                                      "FoldIndex",
                                      "Formant",
                                      "Formlet",
                                      "Free",
                                      "FreeSelf",
                                      "FreeSelfWhenDone",
                                      "FreeVerb",
                                      "FreeVerb2",
                                      "FreqShift",
                                      "GVerb",
                                      "Gate",
                                      "Gendy1",
                                      "Gendy2",
                                      "Gendy3",
                                      "GrainBuf",
                                      "GrainFM",
                                      "GrainIn",
                                      "GrainSin",
                                      "GrainTap",
                                      "GrayNoise",
                                      "HPF",
                                      "HPZ1",
                                      "HPZ2",
                                      "Hasher",
                                      "Hilbert",
                                      "IEnvGen",
                                      "IFFT",
                                      "IRand",
                                      "Impulse",
                                      "In",
                                      "InFeedback",
                                      "InRange",
                                      "InRect",
                                      "InTrig",
                                      "Index",
                                      "IndexInBetween",
                                      "IndexL",
                                      "Integrator",
                                      "K2A",
                                      "Klang",
                                      "Klank",
                                      "LFClipNoise",
                                      "LFCub",
                                      "LFDClipNoise",
                                      "LFDNoise0",
                                      "LFDNoise1",
                                      "LFDNoise3",
                                      "LFGauss",
                                      "LFNoise0",
                                      "LFNoise1",
                                      "LFNoise2",
                                      "LFPar",
                                      "LFPulse",
                                      "LFSaw",
                                      "LFTri",
                                      "LPF",
                                      "LPZ1",
                                      "LPZ2",
                                      "Lag",
                                      "Lag2",
                                      "Lag2UD",
                                      "Lag3",
                                      "Lag3UD",
                                      "LagControl",
                                      "LagIn",
                                      "LagUD",
                                      "LastValue",
                                      "Latch",
                                      "LeakDC",
                                      "LeastChange",
                                      "Limiter",
                                      "LinExp",
                                      "LinPan2",
                                      "LinRand",
                                      "LinXFade2",
                                      "Line",
                                      "Linen",
                                      "LinkPhase",
                                      "LinkTempo",
                                      "LocalBuf",
                                      "LocalIn",
                                      "LocalOut",
                                      "Logistic",
                                      "MantissaMask",
                                      "MaxLocalBufs",
                                      "MdaPiano",
                                      "Median",
                                      "MidEQ",
                                      "ModDif",
                                      "MoogFF",
                                      "MostChange",
                                      "MulAdd",
                                      "NRand",
                                      "NodeID",
                                      "Normalizer",
                                      "NumAudioBuses",
                                      "NumBuffers",
                                      "NumControlBuses",
                                      "NumInputBuses",
                                      "NumOutputBuses",
                                      "NumRunningSynths",
                                      "OffsetOut",
                                      "OnePole",
                                      "OneZero",
                                      "Osc",
                                      "OscN",
                                      "Out",
                                      "PSinGrain",
                                      "PV_Add",
                                      "PV_BinScramble",
                                      "PV_BinShift",
                                      "PV_BinWipe",
                                      "PV_BrickWall",
                                      "PV_Conj",
                                      "PV_Copy",
                                      "PV_CopyPhase",
                                      "PV_Diffuser",
                                      "PV_Div",
                                      "PV_LocalMax",
                                      "PV_MagAbove",
                                      "PV_MagBelow",
                                      "PV_MagClip",
                                      "PV_MagDiv",
                                      "PV_MagFreeze",
                                      "PV_MagMul",
                                      "PV_MagNoise",
                                      "PV_MagShift",
                                      "PV_MagSmear",
                                      "PV_MagSquared",
                                      "PV_Max",
                                      "PV_Min",
                                      "PV_Mul",
                                      "PV_PhaseShift",
                                      "PV_PhaseShift270",
                                      "PV_PhaseShift90",
                                      "PV_RandComb",
                                      "PV_RandWipe",
                                      "PV_RectComb",
                                      "PV_RectComb2",
                                      "Pan2",
                                      "Pan4",
                                      "PanAz",
                                      "PanB",
                                      "PanB2",
                                      "PartConv",
                                      "Pause",
                                      "PauseSelf",
                                      "PauseSelfWhenDone",
                                      "Peak",
                                      "PeakFollower",
                                      "Phasor",
                                      "PinkNoise",
                                      "Pitch",
                                      "PitchShift",
                                      "PlayBuf",
                                      "Pluck",
                                      "Poll",
                                      "Pulse",
                                      "PulseCount",
                                      "PulseDivider",
                                      "RHPF",
                                      "RLPF",
                                      "RadiansPerSample",
                                      "Ramp",
                                      "Rand",
                                      "RandID",
                                      "RandSeed",
                                      "RecordBuf",
                                      "ReplaceOut",
                                      "Resonz",
                                      "Ringz",
                                      "Rotate2",
                                      "RunningMax",
                                      "RunningMin",
                                      "SOS",
                                      "SampleDur",
                                      "SampleRate",
                                      "Sanitize",
                                      "Saw",
                                      "Schmidt",
                                      "ScopeOut",
                                      "ScopeOut2",
                                      "Select",
                                      "SendPeakRMS",
                                      "SendReply",
                                      "SendTrig",
                                      "SetBuf",
                                      "SetResetFF",
                                      "Shaper",
                                      "SharedIn",
                                      "SharedOut",
                                      "SinOsc",
                                      "SinOscFB",
                                      "SineShaper",
                                      "Slew",
                                      "Slope",
                                      "SmoothDecimator",
                                      "Spring",
                                      "Stepper",
                                      "SubsampleOffset",
                                      "Sum3",
                                      "Sum4",
                                      "Sweep",
                                      "SyncSaw",
                                      "T2A",
                                      "T2K",
                                      "TBLimiter",
                                      "TBLimiter2",
                                      "TBall",
                                      "TDelay",
                                      "TDuty",
                                      "TExpRand",
                                      "TGrains",
                                      "TIRand",
                                      "TRand",
                                      "TWindex",
                                      "Timer",
                                      "ToggleFF",
                                      "Trig",
                                      "Trig1",
                                      "TrigControl",
                                      "TwoPole",
                                      "TwoZero",
                                      "UnaryOpUGen",
                                      "UnitCmdDemo",
                                      "Unwrap",
                                      "VOsc",
                                      "VOsc3",
                                      "VarLag",
                                      "VarSaw",
                                      "Vibrato",
                                      "Warp1",
                                      "WhiteNoise",
                                      "Wrap",
                                      "WrapIndex",
                                      "XFade2",
                                      "XLine",
                                      "XOut",
                                      "ZeroCrossing"};

TEST(Library, HasAllItsUnitsAndBufferGenerators) {
    EngineRig rig;
    const Lines names = rig.unitNames();
    // Reports both names that are missing and names that are too many. Going through a set drops
    // the order, so the library may register its units in any sequence.
    EXPECT_THAT(std::set<std::string>(names.begin(), names.end()), testing::ContainerEq(kUnits));
    // Fails when the list above changes without this number, so that adding or dropping a unit
    // takes two deliberate edits.
    EXPECT_EQ(kUnits.size(), 350u);
    EXPECT_EQ(rig.world().mHidden->mLibrary.bufGens.count(), 10u);
}

// The parameter is the shard's number, from 0 to kShards - 1.
class Sweep : public testing::TestWithParam<int> {};

TEST_P(Sweep, EveryUnitWritesItsOutputsInEveryBlockAndGivesTheSameBitsWithAndWithoutWideVectors) {
    // Without wide vectors the second run takes the plain kernels again, so it only checks that a run repeats.
    if (GetParam() == 0 && !platform::hasWideVectors())
        std::printf("This processor has no wide vectors: both runs take the plain kernels.\n");
    const Lines names = EngineRig().unitNames();
    // Shard 3 takes the names at 3, 11, 19 and so on. Together the shards cover each name once,
    // and neighbours in the list go to different shards.
    for (size_t i = GetParam(); i < names.size(); i += kShards) {
        if (onlyUnit() && names[i] != onlyUnit())
            continue;
        // A crash leaves no trace of its own.
        std::printf("%s\n", names[i].c_str());
        // Without the flush the name could still be in the output buffer when the process dies,
        // and the log would point to an earlier unit.
        std::fflush(stdout);
        for (const int blockSize : kBlockSizes) {
            SCOPED_TRACE(names[i] + " in blocks of " + std::to_string(blockSize));
            // The switch is global, so it is set before the Trials object exists: units are then
            // both constructed and run under one setting.
            units::gUseWideVectors = false;
            // The Trials object is a temporary, and its rig with all buffers and generators ends
            // with this statement. The second run starts from a fresh world, not from what this
            // one left.
            const Samples plain = Trials(names[i], blockSize).run();
            // Also restores the setting that the processor allows, so a test that runs later in
            // this process is not left on the plain kernels.
            units::gUseWideVectors = platform::hasWideVectors();
            EXPECT_TRUE(sameBits(Trials(names[i], blockSize).run(), plain));
        }
    }
}

// The end of Range is not included, so the shards are 0 to 7.
INSTANTIATE_TEST_SUITE_P(Shards, Sweep, testing::Range(0, kShards));

// The edges of an input that a client can send, one for each block: 0, negative, tiny and huge values, then NaN and
// infinities, then an ordinary value again for the rest of the run.
const Samples kFiniteEdges = {440, 0, -440, 1e-30f, -1e-30f, 1e9f, -1e9f, 3e38f, -3e38f, 440};
/// A filter's equations hold between 0 Hz and the Nyquist frequency, a lag's for times of 0 and above.
const Samples kAudible = {440, 0, 1, 20, 1000, 10000, 20000, 23000, 440};
// The first and last entries are the same ordinary time. checkEdges repeats the last one after the
// NaNs, so a list must end in a value from which the unit can recover.
const Samples kTimes = {0.01f, 0, 1e-30f, 1, 100, 1e9f, 3e38f, 0.01f};
// NaN comes both before and after the infinities, so a unit enters the recovery phase straight
// from a NaN.
const Samples kNonFinite = {NAN, INFINITY, -INFINITY, NAN};
// Must be larger than the longest recovery, or no block would be left to check. With a recovery of
// 4 blocks, 20 are still judged.
constexpr int kBlocksAfter = 24;

/// Stand-ins in a case's inputs: the input taken through its edges, and a sine of amplitude 1 at 1 kHz.
constexpr float kEdge = -123456;
constexpr float kSine = -654321;

struct EdgeCase {
    const char* unit;
    Samples inputs;
    int outputs = 1;
};

/// Units whose equations bound their output while their inputs are finite, with the bound, and the blocks after the
/// last NaN or infinity within which the output is finite and within the bound again. docs/units.md has the same table.
struct Family {
    const char* name;
    // Applies to the absolute value of a sample, and the bound itself is still allowed.
    float bound;
    // Counted in blocks after the last NaN: with 1, the first block of ordinary input is let off
    // and the second must be good.
    int recovery;
    // A reference, so it has to name a list that outlives the family, as the constants above do.
    const Samples& edges;
    std::vector<EdgeCase> cases;
    /// A filter at control rate runs at the control rate, whose half is below the frequencies of `kAudible`.
    bool audioRateOnly = false;
};

// A row puts kEdge in one input and keeps the others ordinary, so a failure points to that input;
// SinOsc has two rows, for its frequency and its phase. The bound belongs to the family, so a unit
// that needs more room needs a family of its own. The filters set the closing flag to true, which
// leaves out their control-rate runs.
const Family kFamilies[] = {
    {"oscillators",
     1.0f,
     1,
     kFiniteEdges,
     {{"SinOsc", {kEdge, 0}},
      {"SinOsc", {440, kEdge}},
      {"LFSaw", {kEdge, 0}},
      {"LFTri", {kEdge, 0}},
      {"LFPar", {kEdge, 0}},
      {"LFCub", {kEdge, 0}},
      {"LFPulse", {kEdge, 0, 0.5f}},
      {"VarSaw", {kEdge, 0, 0.5f}},
      {"Impulse", {kEdge, 0}},
      {"SyncSaw", {kEdge, 440}}}},
    {"band-limited oscillators", 1.5f, 1, kFiniteEdges, {{"Blip", {kEdge, 20}}}},
    // A train that stands still holds what it has summed, and one whose width comes in at a single sample, as at
    // control rate, starts off centre until the integrator's leak brings it back. At control rate the leak acts once
    // a block, and the edges, which alias far, bring the phase to the top of an impulse in three of ten blocks.
    {"integrated band-limited oscillators", 3.0f, 1, kFiniteEdges, {{"Saw", {kEdge}}, {"Pulse", {kEdge, 0.5f}}}},
    {"noise",
     1.0f,
     1,
     kFiniteEdges,
     {{"LFNoise0", {kEdge}},
      {"LFNoise1", {kEdge}},
      {"LFClipNoise", {kEdge}},
      {"LFDNoise0", {kEdge}},
      {"LFDNoise1", {kEdge}},
      {"LFDNoise3", {kEdge}},
      {"LFDClipNoise", {kEdge}},
      {"Dust", {kEdge}},
      {"Dust2", {kEdge}}}},
    {"panners",
     1.0f,
     1,
     kFiniteEdges,
     {{"Pan2", {kSine, kEdge, 1}, 2},
      {"Pan4", {kSine, kEdge, 0, 1}, 4},
      {"Balance2", {kSine, kSine, kEdge, 1}, 2},
      {"XFade2", {kSine, 0, kEdge, 1}},
      {"LinXFade2", {kSine, 0, kEdge}},
      {"PanAz", {kSine, kEdge, 1, 2, 0.5f}, 4}}},
    // A frequency that jumps between blocks makes the filter ring, well above the signal, but within bounds.
    {"stable filters",
     16.0f,
     4,
     kAudible,
     {{"LPF", {kSine, kEdge}},
      {"HPF", {kSine, kEdge}},
      {"BPF", {kSine, kEdge, 1}},
      {"BRF", {kSine, kEdge, 1}},
      {"RLPF", {kSine, kEdge, 1}},
      {"RHPF", {kSine, kEdge, 1}}},
     true},
    {"lags", 1.0f, 4, kTimes, {{"Lag", {kSine, kEdge}}}},
    {"delays",
     1.5f,
     4,
     kFiniteEdges,
     {{"DelayN", {kSine, 0.01f, kEdge}}, {"DelayL", {kSine, 0.01f, kEdge}}, {"DelayC", {kSine, 0.01f, kEdge}}}},
    {"envelopes",
     1.0f,
     1,
     kFiniteEdges,
     {{"Line", {0, 1, kEdge}},
      {"XLine", {0.5f, 1, kEdge}},
      {"Linen", {1, kEdge, 1, 0.1f}},
      {"EnvGen", {1, 1, 0, kEdge, 0, 0, 2, -99, -99, 1, 0.001f, 1, 0, 0.5f, 0.001f, 1, 0}}}},
};

/// What went wrong in one run, or nothing.
std::string checkEdges(const Family& family, const EdgeCase& edgeCase, CalcRate rate, CalcRate edgeRate) {
    // Plays the unit through one list of edges, a value for each block, and returns the first
    // sample outside the bound. The list is the family's own edges, then the NaNs and infinities,
    // then the family's last edge repeated: for the oscillators 10 + 4 + 24 = 38 blocks.
    EngineRig rig;
    const int blockSize = rig.blockSize();
    Samples edges = family.edges;
    edges.insert(edges.end(), kNonFinite.begin(), kNonFinite.end());
    edges.insert(edges.end(), kBlocksAfter, family.edges.back());
    const int blocks = static_cast<int>(edges.size());

    Def def;
    // Makes a feed at either rate hold one edge for exactly one block: 64 equal samples at audio
    // rate with the usual block size, or a single value at control rate.
    const int perBlock = edgeRate == CalcRate::audio ? blockSize : 1;
    const Port edge = def.feed(edgeRate, tabulate(blocks * perBlock, [&](int i) { return edges[i / perBlock]; }));
    // Generated for the whole run, so the sine does not stop early and leave the unit with a
    // constant input during the blocks that are judged.
    const Port sine =
        def.audioFeed(tabulate(blocks * blockSize, [](int i) { return std::sin(kRadiansPerHz * 1000 * i); }));
    Ports inputs;
    for (const float input : edgeCase.inputs)
        inputs.push_back(input == kEdge ? edge : input == kSine ? sine : Port(input));
    const Channels heard =
        rig.playAll(def, def.unit(rate, edgeCase.unit, inputs, edgeCase.outputs), blocks * blockSize);

    // Blocks are numbered from 0, so the count of finite edges is also the number of the first
    // block with a NaN.
    const int firstNonFinite = static_cast<int>(family.edges.size());
    // For the oscillators this is 10 + 4 + 1 = 15, so blocks 10 to 14 are not judged. For the
    // filters it is 9 + 4 + 4 = 17.
    const int backBy = firstNonFinite + static_cast<int>(kNonFinite.size()) + family.recovery;
    for (size_t output = 0; output < heard.size(); ++output) {
        // Worked out from the output itself, as a control-rate channel has one sample a block and
        // an audio-rate one has a whole block of them.
        const size_t samplesPerBlock = heard[output].size() / blocks;
        for (size_t i = 0; i < heard[output].size(); ++i) {
            const auto block = static_cast<int>(i / samplesPerBlock);
            const float sample = heard[output][i];
            // Written as a negated comparison on purpose: a NaN compares false with the bound, so
            // it is reported, whereas a plain test for greater would let it pass.
            if ((block < firstNonFinite || block >= backBy) && !(std::abs(sample) <= family.bound))
                return std::string(edgeCase.unit) + " output " + std::to_string(output) + " is " +
                       std::to_string(sample) + " in block " + std::to_string(block) + " of its input at " +
                       std::to_string(edges[block]);
        }
    }
    // An empty text stands for success, which the caller compares with "" so that a failure prints
    // the message itself.
    return {};
}

// Tries each case with the unit and its edge input at audio and at control rate, four runs in all,
// or two for a family limited to audio rate. Each run has a rig of its own, so a unit spoilt by a
// NaN cannot affect the next.
TEST(Edges, BoundedUnitsStayWithinTheirBoundsAndComeBackFromNaN) {
    using enum CalcRate;
    for (const Family& family : kFamilies) {
        for (const EdgeCase& edgeCase : family.cases) {
            // The string_view makes this a comparison of the text; two plain character pointers
            // would be compared by address.
            if (onlyUnit() && edgeCase.unit != std::string_view(onlyUnit()))
                continue;
            for (const CalcRate rate : {audio, control}) {
                if (rate == control && family.audioRateOnly)
                    continue;
                // The same edges arrive once as a single value for a block and once as a full
                // signal, because a unit may handle the two kinds of input in separate code.
                for (const CalcRate edgeRate : {control, audio})
                    EXPECT_EQ(checkEdges(family, edgeCase, rate, edgeRate), "")
                        << family.name << ", " << (rate == audio ? "audio" : "control") << " rate, the input at "
                        << (edgeRate == audio ? "audio" : "control") << " rate";
            }
        }
    }
}

} // namespace
} // namespace zelkor::test
