// An engine in the test's own process, with all unit families, driven through its instance interface:
//
//     Def def;
//     const Samples tone = EngineRig().play(def, def.ar("SinOsc", {440, 0}), 256);
//     EXPECT_TRUE(follows(tone, [](int i) { return std::sin(kRadiansPerHz * 440 * i); }, 1e-3));
#pragma once

#include "engine/engine_core.h"
#include "support/def_builder.h"
#include "support/osc_text.h"
#include "support/test_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace zelkor::engine {
struct World;
}

namespace zelkor::test {

inline constexpr double kSampleRate = 48000;
inline constexpr double kRadiansPerHz = 2 * std::numbers::pi / kSampleRate;
/// One sample, the usual length, and one that is no multiple of any vector.
inline constexpr int kBlockSizes[] = {1, 64, 37};

using Channels = std::vector<Samples>;
using Lines = std::vector<std::string>;

struct RigSettings {
    int blockSize = 64;
    double sampleRate = kSampleRate;
    int inputs = 0;
    int outputs = 2;
    std::string options{};                      ///< "name=value" lines. The random seed is 1 unless they set it.
    std::vector<engine::UnitFamily> families{}; ///< Units of the test's own.
    engine::DspConfig areas{};                  ///< Its areas, regions and tempo state are handed to the engine.
};

/// It is the engine's host, so a test that needs more of a host overrides that. One rig may run at a time.
class EngineRig : public TestHost {
public:
    explicit EngineRig(const RigSettings& settings = {});
    ~EngineRig() override;

    template <class... Arguments>
    void send(std::string_view address, const Arguments&... arguments) {
        sendPacket(buildOscMessage(address, arguments...));
    }
    /// Performs a packet at sample `offset` of the coming block.
    void sendPacket(Bytes packet, int offset = 0, uint32_t source = 0);

    /// Loads a definition; the test fails when it is refused. Its "/done" is not kept among the replies.
    void load(const Def& def, int version = 3);
    /// Gives a buffer these interleaved samples.
    void fillBuffer(int number, const Samples& samples, int channels = 1);
    Samples buffer(int number);

    /// Runs whole blocks until `frames` are done, and returns that many of each hardware output.
    Channels process(int frames, const Channels& inputs = {});

    /// Loads the definition and starts a synth of it at the tail of the root group, with a probe on each port.
    void start(const Def& def, const Ports& probes = {}, int id = 1000);
    /// Runs on, and returns what each probe has seen since the last call: `frames` samples of an audio-rate port, and
    /// one value for each block of any other. A demand-rate port is pulled once in each block.
    Channels run(int frames);
    /// What the probes saw when their synth was constructed.
    const Samples& firstSamples() const { return mFirstSamples; }

    /// `start`, `run` and "/n_free" in one, for one port or for all outputs of its unit.
    Samples play(const Def& def, Port port, int frames);
    Channels playAll(const Def& def, Port port, int frames);

    /// What has arrived since the last call. Replies are in the form of `oscText`.
    Lines takeReplies();
    Lines takeLog();

    bool hasNode(int id);
    int blockSize() const { return mSettings.blockSize; }
    engine::EngineCore* core() { return mCore.get(); }
    engine::World& world() { return *mWorld; }
    /// The units that the server itself has, in alphabetical order.
    Lines unitNames();

    void sendReply(uint32_t target, Bytes message) override;
    void log(std::string_view text) override;

protected:
    /// A rig that overrides callbacks calls this in its destructor, while they still work.
    void shutDown() { mCore.reset(); }

private:
    friend struct TestUnits;

    uint64_t timeOf(double frame) const;

    RigSettings mSettings;
    Lines mReplies;
    Lines mLog;
    Channels mProbed;
    Samples mFirstSamples;
    std::vector<bool> mProbeIsAudio;
    uint64_t mFramesDone = 0;
    engine::World* mWorld = nullptr;
    engine::EngineCorePtr mCore;
};

/// The name of voice `voice`'s definition: one for all, so that synths of it may run side by side, or, `apart`, one of
/// its own, alike in all but the name, so that none runs beside another.
std::string voiceDefinition(bool apart, int voice);
/// Each output's samples over `blocks` blocks of `blockSize` frames, with `beforeBlock(block)` called before each.
Channels processBlocks(EngineRig& rig, int blocks, int blockSize, const std::function<void(int)>& beforeBlock);
/// For `ASSERT_TRUE`: the same channels, sample for sample in their bits; where not, the first that differ.
testing::AssertionResult sameBits(const Channels& together, const Channels& apart);

/// `value(i)` for i from 0 to `count` - 1.
Samples tabulate(int count, const std::function<double(int)>& value);

/// For `EXPECT_TRUE`: as many samples, and none further off than `tolerance`. NaN matches NaN.
testing::AssertionResult near(const Samples& actual, const Samples& expected, double tolerance = 0);
/// The same against a formula. No samples at all is a failure.
testing::AssertionResult follows(const Samples& actual, const std::function<double(int)>& expected,
                                 double tolerance = 0);

double rms(std::span<const float> samples);
double peak(std::span<const float> samples);
/// The amplitude of the component at `hertz`; exact over a whole number of its cycles.
double amplitudeAt(std::span<const float> samples, double hertz, double sampleRate = kSampleRate);

} // namespace zelkor::test
