/*
 * Checks trigger, counter and peak units against short tables of samples, then the units that send
 * replies, write to the log, or free and pause nodes. The tables run through `build`, which turns
 * a row into a unit, at several block sizes so that state has to survive from one block to the
 * next. The reply and node tests share the `Replies` fixture, which asks for notifications first.
 * They depend on order: taking the replies or the log also empties it, so each check sees only
 * what came since the last one.
 */
#include "fixtures.h"

namespace zelkor::test {
namespace {

// One row of a table: the unit, its inputs in order and the output wanted. `expected` also sets
// how long the unit is played and may be longer than the inputs, whose last values are then held.
struct Case {
    const char* unit;
    std::vector<Samples> inputs; ///< One value is a constant.
    Samples expected;
};

// The unit's rate and its inputs' rate are separate, so that an audio-rate unit can be given
// control-rate inputs.
Port build(Def& def, const Case& row, CalcRate rate, CalcRate inputRate) {
    Ports inputs;
    for (const Samples& values : row.inputs)
        inputs.push_back(values.size() == 1 ? Port(values[0]) : def.feed(inputRate, values));
    return def.unit(rate, row.unit, inputs);
}

TEST(Triggers, FollowTheirRulesSampleBySample) {
    const Samples beats = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
    // Some rows, traced: `Trig1` ignores the beat at sample 2, as its two-frame pulse is only then
    // ending. `Timer` places the crossing from -1 to 3 a quarter of the way between the samples,
    // which makes 3.25 frames. In the second `Stepper` row the range is 1 to 4: the start value 6
    // wraps to 2, then 2 - 9 = -7 wraps to 1 and 1 - 9 = -8 wraps to 4, and the reset at sample 3
    // returns to 2.
    const Case cases[] = {
        {"Trig1", {beats, {2 * kFrame}}, {1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0}},
        {"Trig1", {{0, NAN, 1, 0, 1, 1}, {0}}, {0, 0, 0, 0, 1, 0}},
        {"Trig", {{0, 0.7, 0, 2, 0, 3, 0}, {3 * kFrame}}, {0, 0.7, 0.7, 0.7, 0, 3, 3, 3, 0}},
        {"Trig", {{5, 0}, {-1}}, {5, 0, 0}},
        {"TDelay", {beats, {3 * kFrame}}, {0, 0, 0, 1, 0, 0, 0, 1, 0}},
        {"TDelay", {{1, 1}, {0}}, {0, 1, 0, 0}},
        {"ToggleFF", {beats}, {1, 1, 0, 0, 1, 1}},
        {"SetResetFF", {beats, {0, 0, 1, 1, 1, 0, 0, 1}}, {1, 1, 0, 0, 1, 1, 1, 0, 1}},
        {"Latch", {{1, 2, 3, 4, 5}, {0, 1, 1, 0, 1}}, {0, 2, 2, 2, 5}},
        {"Gate", {{1, 2, 3, 4, 5}, {0, 1, 1, -1, 1}}, {0, 2, 3, 3, 5}},
        {"Schmidt", {{2, 3, 4, 1, 0, 3}, {1}, {3}}, {0, 0, 1, 1, 0, 0}},
        {"PulseDivider", {beats, {3}, {1.6}}, {1, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"PulseCount", {beats, {0, 0, 0, 0, 1, 1}}, {1, 1, 2, 2, 0, 0, 1}},
        {"PulseCount", {beats, {1}}, {1, 1, 2}},
        {"Stepper", {beats, {0}, {0}, {3}, {1}, {0}}, {1, 1, 2, 2, 3, 3, 0}},
        {"Stepper", {beats, {0, 0, 0, 1}, {1}, {4}, {-9}, {6}}, {1, 1, 4, 2, 1}},
        {"Stepper", {beats, {0}, {5}, {4}, {1}, {0}}, {5, 5, 5}},
        {"Stepper", {beats, {0}, {0}, {-2}, {-0x1p31f}, {0}}, {0, 0, 0}},
        {"ZeroCrossing",
         {{0, 0, 0, 0, 1, 0, 1, 0, -1, 1}},
         {0, 0, 0, 0, kEvenRate / 5, kEvenRate / 5, kEvenRate / 5, kEvenRate / 5, kEvenRate / 5, kEvenRate / 5.5}},
        {"Timer", {{0, 0, 1, 0, -1, 3}}, {0, 0, 2 * kFrame, 2 * kFrame, 2 * kFrame, 3.25 * kFrame}},
        {"Sweep", {{0, 0, -1, 3}, {kEvenRate}}, {0, 1, 2, 0.25, 1.25}},
        {"Sweep", {{1}, {kEvenRate, 2 * kEvenRate, 0}}, {0, 1, 3, 3}},
        {"Phasor", {{0, 0}, {0.25}, {0}, {1}}, {0, 0.25, 0.5, 0.75, 0}},
        {"Phasor", {{0, 0}, {-7, 1}, {1}, {4}}, {1, 3, 1, 2}},
        {"Phasor", {{0, -1, 1}, {2}, {0}, {99}, {10}}, {0, 2, 13, 15}},
        {"Phasor", {{0}, {1}, {2}, {2}}, {2, 2, 2}},
        {"RunningMax", {{-3, 2, NAN, 1, 0, 4}, {0, 0, 0, 1}}, {-3, 2, 2, 2, 1, 4}},
        {"RunningMin", {{1, 2, 3, 4, 0}, {0, 0, 1}}, {1, 1, 1, 3, 0}},
        {"Peak", {{0.5, -0.8, 0.3}, {1}}, {0.5, 0.8, 0.8, 0.8}},
        {"PeakFollower", {{-1, 0, 0, 2}, {0.5}}, {1, 0.5, 0.25, 2}},
        {"MostChange", {{1, 5, 6, 6}, {-1, 0, 1, 3}}, {-1, 5, 6, 3}},
        {"LeastChange", {{1, 5, 6, 6}, {-1, 0, 1, 3}}, {1, 0, 1, 6}},
        {"LastValue", {{1, 1.5, 2, 2.5, 0}, {1}}, {1, 1, 1, 1, 2}},
    };
    // Blocks of one and three samples put block borders between the events of a row, so a unit
    // that forgets its last trigger, count or level at a border gives a wrong value.
    for (const int blockSize : {1, 3, 64}) {
        EngineRig rig({.blockSize = blockSize, .sampleRate = kEvenRate});
        for (const CalcRate rate : {CalcRate::audio, CalcRate::control}) {
            // In blocks of one sample the two rates are the same.
            if (rate == CalcRate::control && blockSize > 1)
                continue;
            for (const Case& row : cases) {
                Def def;
                const Port port = build(def, row, rate, rate);
                EXPECT_TRUE(near(rig.play(def, port, row.expected.size()), row.expected))
                    << row.unit << ", row " << &row - cases << ", in blocks of " << blockSize;
            }
        }
    }
}

TEST(Triggers, HoldAControlInputForTheBlock) {
    // Each fed value lasts for a block of two samples, and a trigger may count only at the first
    // of them. `PulseDivider` by 1 fires at samples 0 and 4, not at 1 and 5. `Phasor` jumps to 7
    // at sample 2, and then 8 wraps to 0.
    const Case cases[] = {
        {"Trig1", {{0, 1, 1}, {3 * kFrame}}, {0, 0, 1, 1, 1, 0, 0, 0}},
        {"TDelay", {{1, 0}, {3 * kFrame}}, {0, 0, 0, 1, 0, 0}},
        {"PulseCount", {{1, 0, 1}}, {1, 1, 1, 1, 2, 2}},
        {"PulseDivider", {{1, 0, 1}, {1}}, {1, 0, 0, 0, 1, 0}},
        {"Gate", {{1, 2, 3}, {0, 1, 0}}, {0, 0, 2, 2, 2, 2}},
        {"Sweep", {{0, 0, 1}, {kEvenRate}}, {0, 1, 2, 3, 0, 1, 2}},
        {"Phasor", {{0, 1}, {1}, {0}, {8}, {7}}, {0, 1, 7, 0, 1}},
        {"LastValue", {{1, 2, 3}, {0}}, {1, 1, 1, 1, 2, 2}},
    };
    EngineRig rig({.blockSize = 2, .sampleRate = kEvenRate});
    for (const Case& row : cases) {
        Def def;
        const Port port = build(def, row, CalcRate::audio, CalcRate::control);
        EXPECT_TRUE(near(rig.play(def, port, row.expected.size()), row.expected)) << row.unit;
    }
}

TEST(Peak, RestartsWhereItsRatesSay) {
    EngineRig rig({.blockSize = 3});
    Def def;
    const Port in = def.audioFeed({1, -9, 2, 5, -7, 3, 1});
    const Port held = def.controlFeed({0, 1});
    const Port exact = def.audioFeed({0, 0, 1});
    rig.start(def, {def.ar("Peak", {in, held}), def.kr("Peak", {in, held}), def.kr("Peak", {in, exact})});
    // With a control-rate trigger the audio-rate `Peak` holds 9 through the block where it rises
    // and starts again from that block's last sample, 3. At control rate that same block already
    // reports its own peak, 7. The audio-rate trigger at sample 2 leaves the 9 in its block's
    // report and clears it for the next.
    EXPECT_EQ(rig.run(9), (Channels{{1, 9, 9, 9, 9, 9, 3, 3, 3}, {9, 7, 7}, {9, 7, 7}}));
}

TEST(PeakFollower, RampsToANewDecayWithoutOvershoot) {
    Def def;
    const Port port = def.ar(
        "PeakFollower", {def.audioFeed(tabulate(65, [](int i) { return i < 64; })), def.controlFeed({0.9, 0.999})});
    double level = 1;
    // The lambda keeps `level` between calls, so it has to be called once for each sample, in
    // order. The decay moves in a line over the second block: 0.9 at sample 64, 0.9495 at sample
    // 96, and from sample 128 on `std::min` holds it at 0.999. Going past 0.999 would be the
    // overshoot.
    const auto expected = [&](int i) { return i < 64 ? 1 : level *= 0.9 + 0.099 * std::min((i - 64) / 64.0, 1.0); };
    EXPECT_TRUE(near(EngineRig().play(def, port, 256), tabulate(256, expected), 1e-5));
}

TEST(PeakFollower, LetsGoOfANaNAtTheEndOfTheBlock) {
    // A NaN sample, and then a NaN decay for one block; each spoils no more than its block.
    const Samples in = tabulate(256, [](int i) { return i == 10 ? NAN : 0.5 * (i % 2); });
    Def def;
    const Port port = def.ar("PeakFollower", {def.audioFeed(in), def.controlFeed({0.5, 0.5, NAN, 0.5})});
    const Samples out = EngineRig({.blockSize = 64, .sampleRate = kEvenRate}).play(def, port, 256);
    // From a level of 0, each falling sample halves the distance to 0.
    const Samples recovered = tabulate(64, [](int i) { return i % 2 ? 0.5 : i == 0 ? 0 : 0.25; });
    // Had the level come from a 0.5 before it, the first sample of the block would be 0.25; it is
    // 0 because the spoiled level was put back to 0. The blocks that hold the NaNs are not
    // compared.
    EXPECT_TRUE(near(Samples(out.begin() + 64, out.begin() + 128), recovered));
    EXPECT_TRUE(near(Samples(out.begin() + 192, out.end()), recovered));
}

class Replies : public testing::Test {
protected:
    // The body runs after `rig` is constructed. Without this message no replies or node events
    // would be recorded for the tests.
    Replies() { rig.send("/notify", 1); }

    EngineRig rig{{.blockSize = 16, .sampleRate = kEvenRate}};
    Def def;
};

TEST_F(Replies, CarryTheValuesAtEachTrigger) {
    // The trigger rises at samples 0 and 3, so the values sent are 10 and 13. The second 1 is no
    // new rise.
    const Port trigger = def.audioFeed({1, 1, 0, 1});
    const Port value = def.audioFeed({10, 11, 12, 13});
    def.ar("SendTrig", {trigger, 7, value}, 0);
    def.ar("Poll", withText({trigger, value, 8}, "loud"), 0);
    def.kr("Poll", withText({1, 0.5, -1}, "quiet"), 0);
    def.ar("SendReply", withText({trigger, 9}, "/r", {value, 2}), 0);
    rig.start(def);
    // Replies to setting up are dropped here, so the list below holds only what the run produces.
    rig.takeReplies();
    rig.run(64);
    // Each unit finishes its block before the next one runs, so the replies are grouped by unit
    // and not by sample. The `Poll` with id -1 writes to the log but sends no `/tr`.
    EXPECT_EQ(rig.takeReplies(), (Lines{"/tr 1000 7 10.0", "/tr 1000 7 13.0", "/tr 1000 8 10.0", "/tr 1000 8 13.0",
                                        "/r 1000 9 10.0 2.0", "/r 1000 9 13.0 2.0", "/n_go 1000 0 -1 -1 0"}));
    EXPECT_EQ(rig.takeLog(), (Lines{"loud: 10\n", "loud: 13\n", "quiet: 0.5\n"}));
}

TEST_F(Replies, AreDroppedWhenTooLongOrAddressedToTheHost) {
    def.kr("SendReply", withText({1, 0}, "/zuzarader/asset/released"), 0);
    def.kr("SendReply", withText({1, 0}, "/zuzarade", Ports(3000, 1)), 0);
    rig.start(def);
    rig.run(64);
    // Both commands begin with this prefix, so either reply would be found. The second one carries
    // 3000 values.
    EXPECT_EQ(repliesTo(rig, "/zuzarade"), Lines{});
    EXPECT_FALSE(rig.takeLog().empty());
}

TEST_F(Replies, AreRefusedWhenTheInputsFallShort) {
    // Several of these units read a count from an input and then as many further inputs. The rows
    // give no text length, a length of 2 with one character, a length of -1, and a channel count
    // of 3e9, which does not fit an `int`. Reading on would pass the end of the inputs, so the
    // unit has to check first.
    const std::tuple<const char*, Ports, std::string> cases[] = {
        {"SendReply", {1, 0}, "SendReply_Ctor"},
        {"SendReply", {1, 0, 2, 'a'}, "SendReply_Ctor"},
        {"Poll", {1, 0, 0, -1}, "Poll_Ctor"},
        {"SendPeakRMS", {1, 0, 0, 1, 0}, "SendPeakRMS"},
        {"SendPeakRMS", {1, 0, 0, 3e9, 0}, "SendPeakRMS"},
        {"Dpoll", {0, 0, 0, 1}, "Dpoll_Ctor"},
        {"Dwrand", {1, 2, 1}, "Dwrand_Ctor"},
        {"Demand", {1, 0}, "Demand_Ctor"},
    };
    for (const auto& [unit, inputs, name] : cases) {
        Def broken;
        // A refused unit counts as done from the start, so `Done` gives 1 in its first block.
        EXPECT_EQ(rig.play(broken, broken.kr("Done", {broken.kr(unit, inputs)}), 16), Samples{1}) << unit;
        EXPECT_EQ(rig.takeLog(),
                  Lines{name + ": the SynthDef gives this unit fewer inputs than it reads, so it is silent\n"});
    }
}

TEST_F(Replies, MeterEachTickOfAudio) {
    // Ticks of 24 frames: the first ends inside a block, the second with one.
    const Port in = def.audioFeed(tabulate(25, [](int i) { return i == 24 ? 1 : i < 6 ? -4 : 0; }));
    // A rate of `kEvenRate / 24.5` is cut to ticks of 24 whole frames. In the first, six samples
    // of -4 give a peak of 4 and an RMS of sqrt(6 * 16 / 24) = 2. The second holds only ones. It
    // ends with the third block, so its reply comes with the block after.
    def.ar("SendPeakRMS", withText({kEvenRate / 24.5, 0, 3, 1, in}, "/m"), 0);
    rig.start(def);
    rig.run(48);
    EXPECT_EQ(repliesTo(rig, "/m"), Lines{"/m 1000 3 4.0 2.0"});
    rig.run(16);
    EXPECT_EQ(repliesTo(rig, "/m"), Lines{"/m 1000 3 1.0 1.0"});
}

TEST_F(Replies, MeterAtControlRateWithALaggingPeak) {
    // A tick in every block, each reporting the block before; the lag takes a peak to a thousandth in one tick.
    const Ports channels = {def.audioFeed(tabulate(17, [](int i) { return i < 16 ? 1000 : 0; })),
                            def.controlFeed({-3})};
    def.kr("SendPeakRMS", withText({kEvenRate / 16, 16 * kFrame, 0, 2, channels[0], channels[1]}, "/m"), 0);
    rig.start(def);
    rig.run(48);
    // Each channel gives its peak and then its RMS. After the loud block the RMS falls to 0 at
    // once, while the peak falls to 1000 * 0.001 = 1. The control-rate channel counts as a steady
    // level of 3.
    EXPECT_EQ(repliesTo(rig, "/m"),
              (Lines{"/m 1000 0 0.0 0.0 0.0 0.0", "/m 1000 0 1000.0 1000.0 3.0 3.0", "/m 1000 0 1.0 0.0 3.0 3.0"}));
}

using NodeControl = Replies;

TEST_F(NodeControl, EndsOrPausesItsOwnSynthOnce) {
    for (const std::string unit : {"FreeSelf", "PauseSelf", "FreeSelfWhenDone", "PauseSelfWhenDone"}) {
        SCOPED_TRACE(unit);
        // The source is done, or the trigger high, from construction on.
        Def own;
        // `Demand` without inputs is refused and therefore done at once, which gives the
        // `WhenDone` units a finished source.
        own.kr(unit, {unit.ends_with("Done") ? own.kr("Demand") : Port(1)});
        rig.start(own);
        rig.takeReplies();
        rig.run(48);
        const bool frees = unit.starts_with("Free");
        EXPECT_EQ(rig.hasNode(1000), !frees);
        // Taking these replies empties the list, so the check for `/n_off` further down sees only
        // what follows `/n_run`.
        EXPECT_EQ(repliesTo(rig, frees ? "/n_end" : "/n_off").size(), 1u);
        // This resumes a paused synth while its trigger is still high. The unit acts only once, so
        // it must not pause the synth again.
        rig.send("/n_run", 1000, 1);
        rig.run(48);
        EXPECT_EQ(repliesTo(rig, "/n_off"), Lines{});
        rig.send("/g_freeAll", 0);
        rig.run(16);
    }
}

TEST_F(NodeControl, ReachesOtherNodesButNotTheRoot) {
    // Makes groups 1 and 2, the targets for pausing and freeing.
    rig.send("/g_new", 1, 0, 0, 2, 0, 0);
    def.kr("Pause", {def.controlFeed({1, 0, 0, 1}), 1});
    // The root and a node that does not exist are both triggered from the start; neither may cause
    // an event.
    def.kr("Free", {1, 0});
    def.kr("Free", {1, 77});
    // `Free` passes its trigger on as output, which is 3 from the fifth block, at sample 64.
    // `FreeSelfWhenDone` on a constant has no unit that could be done, so the synth stays.
    rig.start(def, {def.ar("Free", {def.controlFeed({0, 0, 0, 0, 3}), 2}), def.kr("FreeSelfWhenDone", {1})});
    rig.takeReplies();
    const Channels outputs = rig.run(7 * 16);
    EXPECT_TRUE(follows(outputs[0], [](int i) { return i < 64 ? 0 : 3; }));
    EXPECT_EQ(outputs[1], Samples(7, 0));
    Lines events = rig.takeReplies();
    std::erase_if(events, [](const std::string& event) { return event.starts_with("/n_go"); });
    // Keeps the command and the first digit of the node's id. That is enough for groups 1 and 2,
    // but longer ids would be cut short.
    for (std::string& event : events)
        event.resize(event.find(' ') + 2);
    EXPECT_EQ(events, (Lines{"/n_off 1", "/n_on 1", "/n_end 2"}));
}

} // namespace
} // namespace zelkor::test
