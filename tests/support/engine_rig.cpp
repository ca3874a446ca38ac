/*
 * Runs an engine inside the test, on a clock that moves only as blocks are processed. Signals
 * enter through `TestFeed` units and leave through `TestProbe` units, which `start` appends to a
 * copy of the definition. While `process` runs the blocks, the probes append to the rig's vectors,
 * and `run` then takes those away. Replies and log lines pile up through the host callbacks until
 * a test takes them. The free functions at the end compare and measure the samples.
 */
#include "support/engine_rig.h"

#include "engine/hidden_world.h"
#include "engine/node_functions.h"
#include "engine/unit_library.h"
#include "units/kit/demand.h"
#include "units/kit/kit.h"

#include <bit>
#include <complex>

namespace zelkor::test {

using namespace units;

/// The two units through which a test feeds signals in and takes them out.
struct TestUnits {
    // The unit functions get no rig as an argument and find it here. The constructor, `process`
    // and `start` set it, so probes write into the rig that was set last.
    static inline EngineRig* rig = nullptr;

    /// Its inputs are the values.
    struct Feed : Unit {
        uint32_t mPosition;
    };

    static void Feed_next(Feed& unit, int n) {
        // The position runs on past the end while the index stops at the last input: from position
        // 0, inputs {1, 2, 3} give 1, 2, 3, 3 over four samples.
        for (int i = 0; i < n; ++i)
            unit.out()[i] = unit.in0(std::min(unit.mPosition++, unit.mNumInputs - 1));
    }

    // Position 0 is a reset, which rewinds and writes no output; any other position is a pull.
    static void Feed_demand(Feed& unit, int position) {
        if (position == 0)
            unit.mPosition = 0;
        else
            unit.out0() = unit.mPosition < unit.mNumInputs ? unit.in0(unit.mPosition++) : kNaN;
    }

    static void Feed_Ctor(Feed& unit) {
        // The position does not move here, so the first value comes again in the first
        // calculation.
        unit.out0() = unit.in0(0);
        unit.mCalcRate == CalcRate::demand ? setDemandCalc<Feed_demand>(unit) : setCalc<Feed_next>(unit);
    }

    static void Probe_next(Unit& unit, int n) {
        // Pulls count from 1, because position 0 would reset a demand unit instead of asking it
        // for a value.
        for (int i = 0; i < n; ++i)
            rig->mProbed[unit.mSpecialIndex].push_back(Unit_PullInput(unit, 0, i + 1));
    }

    static void Probe_Ctor(Unit& unit) {
        rig->mFirstSamples[unit.mSpecialIndex] = unit.in0(0);
        setCalc<Probe_next>(unit);
    }

    static void load(UnitInterfaceTable& table) {
        // The rig learns its world here, while the engine is being made, so `world()` can be used
        // only after that.
        rig->mWorld = table.world;
        defineUnit<Feed, Feed_Ctor>(table, "TestFeed");
        defineUnit<Unit, Probe_Ctor>(table, "TestProbe");
    }
};

EngineRig::EngineRig(const RigSettings& settings) : mSettings(settings) {
    std::vector<UnitFamily> families(allFamilies().begin(), allFamilies().end());
    families.push_back(TestUnits::load);
    families.insert(families.end(), settings.families.begin(), settings.families.end());
    // The default seed comes first, so that a later line in the settings can replace it.
    const std::string options = "randomSeed=1\n" + settings.options;

    // The fields assigned below win over the same fields in `areas`.
    DspConfig config = settings.areas;
    config.sampleRate = settings.sampleRate;
    config.blockSize = settings.blockSize;
    config.numInputs = settings.inputs;
    config.numOutputs = settings.outputs;
    config.optionText = options;
    config.unitFamilies = families;

    // Has to come before the engine is made, as `TestUnits::load` writes through this pointer.
    TestUnits::rig = this;
    std::string error;
    mCore = EngineCore_New(config, *this, error);
    if (!mCore)
        throw std::runtime_error(error);
}

// Drops the engine while this class's callbacks and the vectors they fill still exist.
EngineRig::~EngineRig() { shutDown(); }

uint64_t EngineRig::timeOf(double frame) const {
    // Times are seconds in 32.32 fixed point, starting at second 1000, far from the special tag 1.
    // At 48000 Hz, frame 24000 adds half a second, 0x80000000.
    constexpr uint64_t kStart = uint64_t{1000} << 32;
    return kStart + static_cast<uint64_t>(frame / mSettings.sampleRate * 0x1p32);
}

void EngineRig::sendPacket(Bytes packet, int offset, uint32_t source) {
    // Tag 1 means "at once" in OSC. With 64 frames done, an offset of 10 gives the time of frame
    // 74.
    EngineCore_Send(core(), packet, offset == 0 ? 1 : timeOf(mFramesDone + offset), source, timeOf(mFramesDone));
}

void EngineRig::load(const Def& def, int version) {
    send("/d_recv", def.encode(version));
    if (mReplies.empty() || mReplies.back() != "/done /d_recv")
        ADD_FAILURE() << "definition refused: " << testing::PrintToString(mReplies);
    else
        mReplies.pop_back();
}

void EngineRig::fillBuffer(int number, const Samples& samples, int channels) {
    // 8 samples in 2 channels make 4 frames. The number of samples has to be a multiple of
    // `channels`, since the copy below writes them all.
    send("/b_alloc", number, static_cast<int>(samples.size()) / channels, channels);
    // A failed assertion returns from here, before anything is copied into the buffer.
    ASSERT_EQ(mReplies.back(), "/done /b_alloc " + std::to_string(number));
    mReplies.pop_back();
    std::ranges::copy(samples, world().mBuffers[number].data);
}

Samples EngineRig::buffer(int number) {
    const SndBuf& slot = world().mBuffers[number];
    return {slot.data, slot.data + slot.samples};
}

Channels EngineRig::process(int frames, const Channels& inputs) {
    // Rounds up to whole blocks: 100 frames in blocks of 64 become 128. The clock moves on by 128
    // too, though only 100 frames are returned.
    const int padded = (frames + blockSize() - 1) / blockSize() * blockSize();
    Channels paddedInputs = inputs;
    // A shorter input is filled up with silence and a longer one is cut.
    for (Samples& channel : paddedInputs)
        channel.resize(padded);
    Channels outputs(mSettings.outputs, Samples(padded));

    TestUnits::rig = this;
    std::vector<const float*> in(inputs.size());
    std::vector<float*> out(outputs.size());
    for (int at = 0; at < padded; at += blockSize(), mFramesDone += blockSize()) {
        std::ranges::transform(paddedInputs, in.begin(), [=](Samples& channel) { return &channel[at]; });
        std::ranges::transform(outputs, out.begin(), [=](Samples& channel) { return &channel[at]; });
        EngineCore_Process(core(), in, out, blockSize(), timeOf(mFramesDone));
    }
    for (Samples& channel : outputs)
        channel.resize(frames);
    return outputs;
}

void EngineRig::start(const Def& unprobed, const Ports& probes, int id) {
    // The probes go into a copy, so the caller can play the same definition again without them.
    Def def = unprobed;
    // Without new probes the old records stay, so a further synth can be started while an earlier
    // one is still being probed.
    if (!probes.empty()) {
        mProbed.assign(probes.size(), {});
        mFirstSamples.assign(probes.size(), 0);
        mProbeIsAudio.clear();
    }
    for (int index = 0; const Port& port : probes) {
        mProbeIsAudio.push_back(def.rateOf(port) == CalcRate::audio);
        // The special number tells a probe which entry of `mProbed` is its own. Ports of scalar
        // and demand rate are probed at control rate.
        def.unit(mProbeIsAudio.back() ? CalcRate::audio : CalcRate::control, "TestProbe", {port}, 0, index++);
    }
    load(def);
    TestUnits::rig = this;
    send("/s_new", def.name, id, 1, 0);
}

Channels EngineRig::run(int frames) {
    process(frames);
    // Leaves as many empty vectors behind, because probes that are still running go on writing by
    // index.
    Channels probed = std::exchange(mProbed, Channels(mProbed.size()));
    // For 100 frames in blocks of 64 this is 28; the outer remainder makes it 0 rather than 64
    // when the blocks fit exactly.
    const size_t surplus = (blockSize() - frames % blockSize()) % blockSize();
    // Only a probe that ran through every block is cut. One whose synth ended early keeps the
    // samples it has.
    for (size_t i = 0; i < probed.size(); ++i)
        if (mProbeIsAudio[i] && probed[i].size() == frames + surplus)
            probed[i].resize(frames);
    return probed;
}

Samples EngineRig::play(const Def& def, Port port, int frames) { return playAll(def, port, frames)[port.output]; }

Channels EngineRig::playAll(const Def& def, Port port, int frames) {
    constexpr int kID = 1000;
    Ports probes;
    // A constant is passed as it is, since `port[i]` would lose its value.
    for (int i = 0; i < def.outputCount(port); ++i)
        probes.push_back(port.unit < 0 ? port : port[i]);
    start(def, probes, kID);
    Channels probed = run(frames);
    // The synth may have freed itself during the run.
    if (hasNode(kID))
        send("/n_free", kID);
    return probed;
}

Lines EngineRig::takeReplies() { return std::exchange(mReplies, {}); }
Lines EngineRig::takeLog() { return std::exchange(mLog, {}); }
bool EngineRig::hasNode(int id) { return World_GetNode(world(), id) != nullptr; }
void EngineRig::sendReply(uint32_t, Bytes message) { mReplies.push_back(oscText(message)); }
void EngineRig::log(std::string_view text) { mLog.emplace_back(text); }

Lines EngineRig::unitNames() {
    Lines names;
    // Leaves out `TestFeed` and `TestProbe`, and also a test's own units if their names start with
    // "Test".
    for (const UnitDef* def : world().mHidden->mLibrary.unitDefs.items())
        if (!std::string_view(def->mName).starts_with("Test"))
            names.push_back(def->mName);
    std::ranges::sort(names);
    return names;
}

std::string voiceDefinition(bool apart, int voice) { return apart ? "voice" + std::to_string(voice) : "voice"; }

Channels processBlocks(EngineRig& rig, int blocks, int blockSize, const std::function<void(int)>& beforeBlock) {
    Channels heard;
    for (int block = 0; block < blocks; ++block) {
        beforeBlock(block);
        // `blockSize` should be the rig's own; otherwise each call runs padded blocks and drops
        // the surplus.
        const Channels channels = rig.process(blockSize);
        heard.resize(channels.size());
        for (size_t channel = 0; channel < channels.size(); ++channel)
            heard[channel].insert(heard[channel].end(), channels[channel].begin(), channels[channel].end());
    }
    return heard;
}

testing::AssertionResult sameBits(const Channels& together, const Channels& apart) {
    if (together.size() != apart.size())
        return testing::AssertionFailure() << together.size() << " channels against " << apart.size();
    for (size_t channel = 0; channel < apart.size(); ++channel) {
        if (together[channel].size() != apart[channel].size())
            return testing::AssertionFailure() << "channel " << channel << " has " << together[channel].size()
                                               << " samples against " << apart[channel].size();
        // Comparing bits tells 0 from -0 and lets a NaN match itself, which `==` would not.
        for (size_t i = 0; i < apart[channel].size(); ++i)
            if (std::bit_cast<uint32_t>(together[channel][i]) != std::bit_cast<uint32_t>(apart[channel][i]))
                return testing::AssertionFailure() << "channel " << channel << ", sample " << i << ": "
                                                   << together[channel][i] << " against " << apart[channel][i];
    }
    return testing::AssertionSuccess();
}

Samples tabulate(int count, const std::function<double(int)>& value) {
    Samples samples(count);
    for (int i = 0; i < count; ++i)
        samples[i] = static_cast<float>(value(i));
    return samples;
}

testing::AssertionResult near(const Samples& actual, const Samples& expected, double tolerance) {
    if (actual.size() != expected.size())
        return testing::AssertionFailure() << actual.size() << " samples, expected " << expected.size();
    for (size_t i = 0; i < actual.size(); ++i) {
        const double a = actual[i], b = expected[i];
        // The test for equality lets equal infinities pass, whose difference is NaN. A NaN on one
        // side only makes every part false and so fails.
        if (!(a == b || std::abs(a - b) <= tolerance || (std::isnan(a) && std::isnan(b))))
            return testing::AssertionFailure() << "sample " << i << " is " << a << ", expected " << b;
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult follows(const Samples& actual, const std::function<double(int)>& expected, double tolerance) {
    // `near` would accept two empty lists.
    if (actual.empty())
        return testing::AssertionFailure() << "no samples";
    return near(actual, tabulate(static_cast<int>(actual.size()), expected), tolerance);
}

double rms(std::span<const float> samples) {
    double sum = 0;
    for (const double sample : samples)
        sum += sample * sample;
    // No samples at all give 0 / 0, which is NaN.
    return std::sqrt(sum / samples.size());
}

double peak(std::span<const float> samples) {
    double largest = 0;
    // Once `largest` is NaN it stays so, because `std::max` returns its first argument when the
    // comparison is false. Swapping the arguments would lose it.
    for (const double sample : samples)
        largest = std::isnan(sample) ? sample : std::max(largest, std::abs(sample));
    return largest;
}

double amplitudeAt(std::span<const float> samples, double hertz, double sampleRate) {
    std::complex<double> sum = 0;
    for (size_t i = 0; i < samples.size(); ++i)
        sum += static_cast<double>(samples[i]) * std::polar(1.0, -2 * std::numbers::pi * hertz * i / sampleRate);
    // A real sine puts half its amplitude at the negative frequency, hence the 2. At 0 hertz the
    // result is therefore twice the size of the mean.
    return 2 * std::abs(sum) / samples.size();
}

} // namespace zelkor::test
