// The engine as a host meets it.
#include "engine/hidden_world.h"
#include "engine/host_bridge.h"
#include "engine/node_functions.h"
#include "engine/unit_interface.h"
#include "engine/world_functions.h"
#include "support/engine_rig.h"
#include "support/heap_calls.h"
#include "units/families.h"
#include "units/kit/kit.h"

#include <gmock/gmock.h>

#include <map>
#include <set>

namespace zelkor::test {
namespace {

using namespace units;
using testing::Each;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

/// A host whose memory runs out after a given number of blocks.
struct MeanHost : TestHost {
    // The count goes down on a refused request too, so it falls below zero at the first refusal
    // and stays there. With two blocks left, two requests succeed and the third gets null and
    // leaves -1. The tests read blocksLeft >= 0 as "nothing was refused".
    void* alloc(size_t size) override { return blocksLeft-- > 0 ? *held.insert(TestHost::alloc(size)).first : nullptr; }
    void free(void* block) override {
        // A block must be found here exactly once, so a second free of it, or a free of a pointer
        // that this host never gave out, fails the test.
        EXPECT_EQ(held.erase(block), 1u);
        TestHost::free(block);
    }
    // The view owns nothing, so the text is copied to be compared after the call.
    void log(std::string_view text) override { lines.emplace_back(text); }
    void sendReply(uint32_t, Bytes) override { ++replies; }

    // Practically unlimited, until a test sets a smaller budget.
    int blocksLeft = INT32_MAX;
    int replies = 0;
    // The blocks given out and not yet returned. Empty after an instance has gone means that it
    // leaked nothing.
    std::set<void*> held;
    Lines lines;
};

Def sine() {
    Def def("sine");
    def.out(0, {def.ar("SinOsc", {def.control("freq", 440), 0})});
    return def;
}

// Raises the host's budget by one block per round until the build succeeds, so that each single
// allocation of the build is once the one that fails. After each failure nothing may be left
// behind.
TEST(Instance, IsBuiltWholeOrNotAtAll) {
    uint32_t mirror[64];
    // The small pool and the single unit family keep the build, and with it the number of rounds,
    // short. The pool's 64 stands for 64 * 1024 = 65536 bytes, the number in one of the messages
    // expected below.
    const DspConfig config{.nodeTreeRegion = {reinterpret_cast<uint8_t*>(mirror), sizeof mirror},
                           .optionText = "realTimeMemorySize=64\nnumAudioBusChannels=4",
                           .unitFamilies = allFamilies().first(1)};
    std::set<std::string> errors;
    for (int blocks = 0;; ++blocks) {
        MeanHost host;
        host.blocksLeft = blocks;
        std::string error;
        // The instance is a temporary that dies at the end of this statement, so the host must
        // have all its blocks back on the next line, in the round that succeeds as well as in
        // those that fail.
        const bool built = EngineCore_New(config, host, error) != nullptr;
        EXPECT_THAT(host.held, IsEmpty());
        // Success and a refused block exclude each other: the build may neither go on without
        // memory it asked for nor fail while it got everything. Stopping here on a mismatch also
        // keeps the open-ended loop from running on.
        ASSERT_EQ(built, host.blocksLeft >= 0) << blocks;
        if (built)
            break;
        // Cut to 48 characters, which leaves out the later part of the longer messages. The
        // expected texts below are cut at the same place.
        errors.insert(error.substr(0, 48));
    }
    // A superset, so further messages are allowed, but each of these stages of the build must have
    // failed at least once with its own text.
    EXPECT_THAT(errors, testing::IsSupersetOf({"out of memory: the guest's bulk memory cannot ho", "bad allocation",
                                               "World_New: no memory for the World's tables",
                                               "World_New: RT pool of 65536 bytes was asked for ",
                                               "bus-touched arrays not allocated", "wire buffer allocation failed"}));
}

TEST(Instance, BuildsItsWorldInStepsThatCanBeTakenApart) {
    MeanHost host;
    std::string error;
    const EngineCorePtr core = EngineCore_New({.blockSize = 64, .numOutputs = 2}, host, error);
    ASSERT_TRUE(core);

    // A second World of the same instance, built, given its rate and started as `World_Create` does.
    WorldOptions options;
    options.numOutputs = 2;
    options.maxWireBufs = 3;
    // This World comes as a plain pointer and uses the memory of the core's host. It has to be
    // given back with World_Cleanup while the core is still alive.
    World* world = World_New(options, *core, error);
    ASSERT_TRUE(world) << error;
    // Before the start the World has its locks but no wire buffers, and it does not count as
    // running.
    EXPECT_FALSE(world->mRunning);
    EXPECT_EQ(world->mWireBufSpace, nullptr);
    EXPECT_TRUE(world->mNonRealTimeLock && world->mWorldLock);

    // The rates have to be known before the start. Control rate is 48000 / 64 = 750, and a block
    // of 64 samples makes 21 filter loops of three samples with one sample left over.
    World_SetSampleRate(*world, 48000);
    EXPECT_EQ(world->mControlRate.sampleRate, 750);
    EXPECT_EQ(world->mAudioRate.filterLoops, 21);
    EXPECT_EQ(world->mAudioRate.filterRemain, 1);

    // What is queued before the start is never sent.
    HiddenWorld& hidden = *world->mHidden;
    // With a client registered, a trigger that survived the start would reach the host as a reply.
    // Without one, the check for zero replies would prove nothing.
    hidden.mClients.add(-1);
    ASSERT_TRUE(hidden.mMessages.mTriggers.push({1, 2, 3.f}));
    // A value that the start has to overwrite, so that the UINT32_MAX found below is known to come
    // from World_Start.
    world->mAudioBusTouched[0] = 7;
    World_Start(*world);
    EXPECT_TRUE(world->mRunning);
    EXPECT_EQ(world->mMaxWireBufs, 3u);
    EXPECT_TRUE(world->mWireBufSpace && world->mZeroWire && world->mScratchBuffer);
    const Wire& zero = *world->mZeroWire;
    EXPECT_EQ(zero.mScalarValue, 0.f);
    EXPECT_EQ(zero.mCalcRate, 0);
    EXPECT_EQ(zero.mFromUnit, nullptr);
    // Three wire buffers of 64 samples were asked for, and this looks at 192 samples from the zero
    // wire's buffer on.
    EXPECT_THAT(std::span(zero.mBuffer, 3 * 64), Each(0.f));
    EXPECT_EQ(world->mAudioBusTouched[0], UINT32_MAX);
    // Taken while the second World still holds its memory. After the cleanup the count must be
    // lower, though not zero, because the core keeps its own blocks.
    const size_t before = host.held.size();
    World_FlushMessages(*world);
    EXPECT_EQ(host.replies, 0);

    // Units may take the lock; there is no other thread to post to.
    World_LockNonRealTime(*world);
    World_UnlockNonRealTime(*world);
    // The refusal is told by the return value alone: the host's log must still be empty at the
    // end.
    EXPECT_FALSE(World_PostMessage(*world, {}));
    World_Cleanup(*world);
    EXPECT_LT(host.held.size(), before);
    EXPECT_THAT(host.lines, IsEmpty());
}

// Without a host there is nobody to take the reply to /status, and the engine must still process
// it and play.
TEST(Instance, RunsWithoutAHostOnTheProcessHeap) {
    std::string error;
    EngineCorePtr core = EngineCore_New({.numOutputs = 2}, nullptr, error);
    ASSERT_TRUE(core) << error;
    // Left without values on purpose: the zero found after the block must have been written by the
    // engine.
    float left[64], right[64];
    float* outputs[] = {left, right};
    // In OSC the time 1 means at once, so the command does not wait for a later block.
    EngineCore_Send(core.get(), buildOscMessage("/status"), 1, 0, 0);
    EngineCore_Process(core.get(), {}, outputs, 64, 0);
    EXPECT_EQ(left[0], 0.f);
}

TEST(Instance, ChecksItsOptionsAgainstTheHost) {
    MeanHost host;
    std::string error;
    // Too few channels are no reason to refuse: 2 in + 8 out need 10, so the 8 asked for are
    // raised and the host gets a line about it.
    EXPECT_TRUE(EngineCore_New({.numInputs = 2, .numOutputs = 8, .optionText = "numAudioBusChannels=8"}, host, error));
    EXPECT_FALSE(EngineCore_New({.optionText = "colour=3"}, host, error));
    // Has to come before the next build, which overwrites the error. At this point it still holds
    // the message about the unknown option, which must have been logged word for word as well as
    // returned.
    EXPECT_THAT(host.lines, ElementsAre("numAudioBusChannels 8 is narrower than the host's 2 in + 8 out: the bus is "
                                        "widened to 10",
                                        error));
    EXPECT_FALSE(EngineCore_New({.optionText = "realTimeMemorySize=1"}, host, error));
    EXPECT_EQ(error, "FAILURE IN SERVER: HashTable allocation failed: out of memory!\n");
    EXPECT_THAT(host.held, IsEmpty());
}

TEST(Instance, GivesBackAllThatCommandsTookEvenWhenMemoryRunsOut) {
    Def large = sine();
    // With the 3000 values added here and the one of "freq", the definition has 3001 controls,
    // which is why the variant below brings 3001 values.
    large.addControl("many", Samples(3000));
    large.addVariant("other", Samples(3001));
    // One bundle, so that a single send runs all the commands and a refused block in an early one
    // is followed by the others under the same shortage.
    const Packet work = oscBundle(1, {buildOscMessage("/d_recv", Def::encodeAll({large, Def("empty")})),
                                      buildOscMessage("/s_new", "other", 1, 0, 0), buildOscMessage("/d_free", "sine"),
                                      buildOscMessage("/b_alloc", 3, 100)});
    for (int blocks = 0; blocks < 10; ++blocks) {
        MeanHost host;
        std::string error;
        EngineCorePtr core = EngineCore_New({.unitFamilies = allFamilies()}, host, error);
        // Set only after the build, which thus had all the memory it wanted. The budget counts
        // just the blocks taken by the commands.
        host.blocksLeft = blocks;
        EngineCore_Send(core.get(), work, 1, 0, 0);
        // The instance goes right after the send, with no block played, so whatever the commands
        // began must be given back by the teardown itself.
        core.reset();
        EXPECT_THAT(host.held, IsEmpty());
        // The log speaks exactly when a block was refused: no shortage passes in silence, and none
        // is reported when there was enough.
        EXPECT_EQ(host.lines.empty(), host.blocksLeft >= 0);
        // The last round, with nine blocks, must be enough for all commands. If they come to need
        // more, this fails and the loop's bound has to grow, or the later allocations would go
        // untested.
        EXPECT_TRUE(blocks < 9 || host.blocksLeft >= 0);
    }
}

TEST(Instance, ASynthIsOnePoolBlockAndNothingTouchesTheHeap) {
    struct QuietRig : EngineRig {
        using EngineRig::EngineRig;
        // Only counts, because keeping the replies would itself allocate and spoil the count of
        // heap calls.
        void sendReply(uint32_t, Bytes) override { ++replies; }
        int replies = 0;
    };
    // The pool lies in memory that the test owns, sized by the engine for default options. This
    // lets the synth's address be checked against its bounds below.
    std::vector<uint8_t> fastMemory(EngineCore_FastMemoryBytes("")), mirror(4096);
    // Compared with the count after the setup, which must be higher. This shows that the counter
    // works, so that an unchanged count later means something.
    const size_t callsAtFirst = heapCallsOfThisThread();
    QuietRig rig({.areas = {.nodeTreeRegion = mirror, .fastMemory = fastMemory}});
    rig.send("/d_recv", sine().encode());
    rig.send("/notify", 1);
    // Both packets are built before the counting starts, since building them may allocate.
    const Packet make = buildOscMessage("/s_new", "sine", 1, 0, 0, "freq", 220), free = buildOscMessage("/n_free", 1);
    const RTPool& pool = World_Pool(rig.world());
    const size_t freeBefore = pool.totalFree(), callsBefore = heapCallsOfThisThread();
    ASSERT_GT(callsBefore, callsAtFirst);

    rig.sendPacket(make);
    const Node* const synth = World_GetNode(rig.world(), 1);
    const size_t taken = freeBefore - pool.totalFree();
    // The whole synth costs one pool block: its size plus 32 bytes, rounded up to a multiple of
    // 64. A size of 200 would give 232 and so 256.
    EXPECT_EQ(taken, alignUp(synth->mDef->mAllocSize + 32, 64));
    // An address below the area gives a negative distance, which becomes a huge number as size_t,
    // so one comparison covers both ends.
    EXPECT_LT(size_t(reinterpret_cast<const uint8_t*>(synth) - fastMemory.data()), fastMemory.size());
    EngineCore_Process(rig.core(), {}, {}, 64, 0);
    // The block played after this lets the freed synth go back to the pool before the totals are
    // compared.
    rig.sendPacket(free);
    EngineCore_Process(rig.core(), {}, {}, 64, 0);

    EXPECT_EQ(heapCallsOfThisThread(), callsBefore);
    EXPECT_EQ(pool.totalFree(), freeBefore);
    // Counted since the rig was built, so the answers to loading and to /notify are among them,
    // along with the news that the synth came and went.
    EXPECT_EQ(rig.replies, 4);
}

TEST(Instance, PlacesAPacketAtItsSample) {
    EngineRig rig;
    // Times have whole seconds in the upper 32 bits and the fraction in the lower, so the block
    // starts at second 5.
    const uint64_t start = uint64_t{5} << 32;
    // The signed cast lets negative distances work: at(-9.25) lies before the block's start.
    const auto at = [&](double samples) { return start + static_cast<int64_t>(samples / kSampleRate * 0x1p32); };
    // The fraction is the time less the sample it is performed at; packets that are late or too early have none.
    const std::tuple<uint64_t, int, float> cases[] = {{at(3.2), 3, 0.2}, {at(3.7), 4, -0.3},  {at(-9.25), 0, 0},
                                                      {at(100), 63, 0},  {at(63.4), 63, 0.4}, {1, 0, 0},
                                                      {0, 0, 0},         {INT64_MAX, 63, 0}};
    // A time goes to the nearest sample, so 3.7 gives sample 4 and -0.3. Sample 100 lies beyond a
    // block of 64 and is held at 63, the last one, with no fraction.
    for (const auto& [time, offset, fraction] : cases) {
        EngineCore_Send(rig.core(), buildOscMessage("/none"), time, 0, start);
        EXPECT_EQ(rig.world().mSampleOffset, offset);
        // The time was cut to whole units of 2^-32 second and the fraction is a float, so it
        // cannot match exactly.
        EXPECT_NEAR(rig.world().mSubsampleOffset, fraction, 1e-4);
    }
}

TEST(Instance, CopiesTheChannelsBothHaveAndSilencesTheRest) {
    EngineRig rig({.blockSize = 4, .inputs = 1});
    Def through;
    // The outputs take the first two buses, so bus 2 is the input's and bus 1 the second output's.
    through.out(1, {through.ar("In", {2})});
    rig.start(through);

    const Samples input = {1, 2, 3, 4};
    // Filled with nines, so that both the copied input and the silence must have been written by
    // the engine.
    Samples second(4, 9), third(4, 9);
    // The host offers two inputs to an engine that has one, and the second is left unread.
    const float* const inputs[] = {input.data(), input.data()};
    // The three ways to meet an output: a null one is passed over, the second gets its bus, and
    // the third, which the engine does not have, gets silence.
    float* const outputs[] = {nullptr, second.data(), third.data()};
    // A second is 2^32, so 7 * 2^31 is 3.5 seconds, the host time read back below.
    EngineCore_Process(rig.core(), inputs, outputs, 4, uint64_t{7} << 31);
    EXPECT_EQ(second, input);
    EXPECT_THAT(third, Each(0));
    EXPECT_EQ(World_HostTime(rig.world()), 3.5);

    // Without inputs the engine's input bus must fall silent rather than repeat the last block.
    // Without an engine the outputs must still be silenced.
    for (EngineCore* core : {rig.core(), static_cast<EngineCore*>(nullptr)}) {
        second = input;
        EngineCore_Process(core, {}, outputs, 4, 0);
        EXPECT_THAT(second, Each(0));
    }
}

/// A command, sent before a block at a sample of it.
struct Timed {
    int block;
    Packet packet;
    int offset = 0;
};

void sendDue(EngineRig& rig, const std::vector<Timed>& commands, int block) {
    // Must run before the same block is processed. Commands due in one block go out in the order
    // of the list.
    for (const auto& [due, packet, offset] : commands)
        if (due == block)
            rig.sendPacket(packet, offset);
}

/// Blocks of two inputs that change now and then, with writers on the inputs' buses that come and go: told which inputs
/// changed, the engine must play what it plays when it copies every input in every block.
Channels playChangingInputs(bool saysWhatChanged) {
    constexpr int kBlock = 4;
    constexpr int kBlocks = 21;
    // Two outputs and two inputs, so buses 0 and 1 are heard and buses 2 and 3 are filled from the
    // lanes.
    EngineRig rig({.blockSize = kBlock, .inputs = 2});
    Def through;
    // Plays the input buses as they stand when it runs. The writers below are added at the head of
    // the root group (action 0), ahead of it, so what they put on those buses is heard in the same
    // block.
    const Port heard = through.ar("In", {2}, 2);
    through.out(0, {heard[0], heard[1]});
    rig.start(through);
    Def onto("onto");
    onto.out(3, {onto.ar("SinOsc", {1000, 0})});
    rig.load(onto);
    Def offset("offset");
    offset.ar("OffsetOut", {2, offset.ar("SinOsc", {3000, 0})}, 0);
    rig.load(offset);
    Def across("across");
    across.out(1, {across.ar("SinOsc", {2000, 0}), across.ar("SinOsc", {500, 0})});
    rig.load(across);
    Def moving("moving");
    moving.out(moving.control("bus", 0), {moving.ar("SinOsc", {700, 0})});
    rig.load(moving);
    const std::vector<Timed> commands = {
        {2, buildOscMessage("/s_new", "onto", 2001, 0, 0)},
        {5, buildOscMessage("/n_free", 2001)},
        {8, buildOscMessage("/s_new", "offset", 2002, 0, 0), 2},
        // Paused, it writes on the bus only as it goes, with the last samples that it saved.
        {9, buildOscMessage("/n_run", 2002, 0)},
        {10, buildOscMessage("/n_free", 2002)},
        // From a fixed bus among the outputs' on, its second channel lands on the first input's bus.
        {13, buildOscMessage("/s_new", "across", 2003, 0, 0)},
        {15, buildOscMessage("/n_free", 2003)},
        // Its bus moves from an output's onto the second input's.
        {16, buildOscMessage("/s_new", "moving", 2004, 0, 0)},
        {17, buildOscMessage("/n_set", 2004, "bus", 3)},
        {19, buildOscMessage("/n_free", 2004)},
    };

    // Kept from block to block: a lane that does not change still holds its old samples, as the
    // engine is told in one run and finds by copying in the other.
    Channels lanes(2, Samples(kBlock));
    Channels played(2);
    for (int block = 0; block < kBlocks; ++block) {
        // One bit for each lane, starting at zero in every block, so that a change is told only
        // for the block it happens in.
        uint64_t changed = 0;
        // The first lane changes in blocks 0, 4 and 12, the second in blocks 0 and 7.
        for (const auto& [lane, changesIn] : {std::pair{0, std::vector{0, 4, 12}}, {1, std::vector{0, 7}}}) {
            if (std::ranges::find(changesIn, block) == changesIn.end())
                continue;
            changed |= uint64_t{1} << lane;
            // Each sample says where it comes from: lane 1 filled in block 7 has 100 + 70 + 1 =
            // 171 at sample 1. A stale copy therefore differs from a fresh one.
            for (int i = 0; i < kBlock; ++i)
                lanes[lane][i] = static_cast<float>(100 * lane + 10 * block + i);
        }
        sendDue(rig, commands, block);

        Channels out(2, Samples(kBlock));
        const float* const inputs[] = {lanes[0].data(), lanes[1].data()};
        float* const outputs[] = {out[0].data(), out[1].data()};
        // Both runs get the same lanes and commands and differ only in this argument. The empty
        // one makes the engine copy every input.
        EngineCore_Process(rig.core(), inputs, outputs, kBlock, 0,
                           saysWhatChanged ? InputChanges(&changed, 1) : InputChanges());
        // Blocks are strung together, so sample i of block b is found at 4 * b + i.
        for (int channel = 0; channel < 2; ++channel)
            played[channel].insert(played[channel].end(), out[channel].begin(), out[channel].end());
    }
    return played;
}

TEST(Instance, CopiesOnlyTheInputsThatChangedOrThatAUnitWroteOver) {
    const Channels copyingAll = playChangingInputs(false);
    ASSERT_TRUE(sameBits(playChangingInputs(true), copyingAll));
    // The lanes and the writers were heard, so the comparison sees them.
    EXPECT_EQ(copyingAll[0][1], 1);
    // Block 8 still plays lane 1 as filled in block 7, since the writer of that block is on the
    // other input's bus.
    EXPECT_EQ(copyingAll[1][4 * 8 + 1], 171);
    // 101 is what lane 1 alone would give in block 3, so the writer started in block 2 must have
    // been added to it.
    EXPECT_NE(copyingAll[1][4 * 3 + 1], 101);
    // Lane 0 was last filled in block 4, hence 43. The writer starts at sample 2 of block 8, so
    // its sound is looked for at sample 3.
    EXPECT_NE(copyingAll[0][4 * 8 + 3], 43);
    EXPECT_NE(copyingAll[0][4 * 14 + 1], 121);
    // By block 18 the moved writer has reached the second input's bus, where lane 1 alone would
    // give 171.
    EXPECT_NE(copyingAll[1][4 * 18 + 1], 171);
}

/// Blocks of three outputs, with writers on them that come and go and a host that writes into one of them now and
/// then: keeping the marks of the outputs that hold silence, the engine must play what it plays when it writes every
/// output in every block.
Channels playWithSilentMarks(bool keepsMarks) {
    constexpr int kBlock = 4;
    constexpr int kBlocks = 14;
    EngineRig rig({.blockSize = kBlock, .outputs = 3});
    Def tone("tone");
    tone.out(1, {tone.ar("SinOsc", {1000, 0})});
    rig.load(tone);
    Def offset("offset");
    offset.ar("OffsetOut", {2, offset.ar("SinOsc", {3000, 0})}, 0);
    rig.load(offset);
    const std::vector<Timed> commands = {
        {2, buildOscMessage("/s_new", "tone", 2001, 0, 0)},
        {5, buildOscMessage("/n_free", 2001)},
        {7, buildOscMessage("/s_new", "offset", 2002, 0, 0), 2},
        {9, buildOscMessage("/n_run", 2002, 0)},
        {10, buildOscMessage("/n_free", 2002)},
    };

    // No output is marked at first, because they hold 0.5 and not silence. The first block has to
    // write them all.
    uint64_t silent = 0;
    // Made once for all blocks, unlike fresh buffers for each block: an output that is wrongly
    // skipped keeps its old samples and shows up in the comparison.
    Channels out(3, Samples(kBlock, 0.5f));
    Channels played(3);
    for (int block = 0; block < kBlocks; ++block) {
        sendDue(rig, commands, block);
        if (block == 4 || block == 11) { // the host writes into the first output, and says so
            std::ranges::fill(out[0], 0.25f);
            // Without taking the mark back, the engine would take the output for silent and leave
            // the 0.25 in it.
            silent &= ~uint64_t{1};
        }

        float* const outputs[] = {out[0].data(), out[1].data(), out[2].data()};
        // The marks go back in with each block. Nothing in this loop sets them, so it is the
        // engine that marks an output it has silenced and unmarks one that it plays into.
        EngineCore_Process(rig.core(), {}, outputs, kBlock, 0, {},
                           keepsMarks ? SilentOutputs(&silent, 1) : SilentOutputs());
        for (int channel = 0; channel < 3; ++channel)
            played[channel].insert(played[channel].end(), out[channel].begin(), out[channel].end());
    }
    return played;
}

TEST(Instance, WritesSilenceOnlyIntoOutputsThatMayHoldSomethingElse) {
    const Channels writingAll = playWithSilentMarks(false);
    ASSERT_TRUE(sameBits(playWithSilentMarks(true), writingAll));
    // The writers were heard, so the comparison sees them.
    EXPECT_NE(writingAll[1][4 * 3 + 1], 0);
    // Block 8 is the first that this writer fills whole, as it started at sample 2 of block 7.
    EXPECT_NE(writingAll[2][4 * 8 + 1], 0);
}

void Halve_next(Unit& unit) { unit.out0() = unit.in0(0) / 2; }

TEST(Instance, FlushesDenormalsOnlyWhileItIsCalled) {
    EngineRig rig(
        {.families = {[](UnitInterfaceTable& table) { defineUnit<Unit, start<Halve_next>>(table, "Halve"); }}});
    // Volatile, so that the halving at the end is really done at run time, under the
    // floating-point mode in force there.
    volatile float smallest = std::numeric_limits<float>::min();
    Def def;
    // Half of the smallest normal float is a denormal, which must come out as zero inside the
    // engine.
    EXPECT_THAT(rig.play(def, def.kr("Halve", {float{smallest}}), 64), ElementsAre(0));
    EXPECT_THAT(rig.firstSamples(), ElementsAre(0));
    // The same halving outside the engine keeps its denormal: the caller's floating-point mode is
    // as it was before.
    EXPECT_GT(smallest / 2, 0);
}

TEST(Instance, CarriesTheNotifySwitchToTheNextInstance) {
    uint32_t region[3] = {0x4B564E32, 7, 1};
    // Outlives all three rigs, which share it. It is the only thing that passes from one instance
    // to the next.
    const RigSettings settings{.areas = {.notifyRegion = {reinterpret_cast<uint8_t*>(region), sizeof region}}};
    {
        EngineRig rig(settings);
        // The first instance takes nothing over from the 7 and the 1 and sets both to zero. The 2
        // and 1 that it writes after /notify are what the second one takes up.
        EXPECT_THAT(region, ElementsAre(0x4B564E32, 0, 0));
        rig.sendPacket(oscBundle(1, {buildOscMessage("/notify", 1, 5)}));
        EXPECT_THAT(rig.takeReplies(), ElementsAre("/done /notify 5 32"));
        EXPECT_THAT(region, ElementsAre(0x4B564E32, 2, 1));
    }
    {
        EngineRig rig(settings);
        rig.send("/g_new", 1, 0, 0);
        rig.process(64);
        // Ends on 0, so the region is left switched off for the third instance.
        for (const int on : {0, 1, 0})
            rig.send("/notify", on);
        // The first line was not asked for: the instance registers the client by itself, which is
        // why the new group is reported. The other three /done lines answer the messages for off,
        // on and off.
        EXPECT_THAT(rig.takeReplies(), ElementsAre("/done /notify 0 32", "/n_go 1 0 -1 -1 1 -1 -1", "/done /notify",
                                                   "/done /notify 1 32", "/done /notify"));
    }
    EngineRig rig(settings);
    rig.send("/g_new", 1, 0, 0);
    rig.process(64);
    EXPECT_THAT(rig.takeReplies(), IsEmpty());
}

TEST(Instance, CommitsFramesInPlaceAndGaugesThem) {
    struct GaugedRig : EngineRig {
        using EngineRig::EngineRig;
        // Keeps the latest value of each gauge, so an empty map means that none has been set yet.
        void setGauge(Gauge gauge, uint32_t value) override { gauges[static_cast<int>(gauge)] = value; }
        std::map<int, uint32_t> gauges;
    };
    // One sample more than 3 * 1000 frames need, so that the area less its first byte is still
    // long enough and can be refused only for its alignment. The other samples have the right size
    // but lie outside the assets' area.
    Samples assets(3001), elsewhere(3000);
    const auto bytesOf = [](Samples& samples) {
        return MutableBytes(reinterpret_cast<uint8_t*>(samples.data()), 4 * samples.size());
    };
    const MutableBytes area = bytesOf(assets);
    GaugedRig rig({.areas = {.assetsArea = area}});
    // Puts a buffer of another origin in slot 1, which a commit must not replace.
    rig.fillBuffer(1, Samples(10));

    using enum CommitResult;
    constexpr AssetKind frames = AssetKind::frames, definitions = AssetKind::definitions;
    const auto asset = [](uint32_t id, AssetKind kind, MutableBytes data, uint32_t channels = 0, uint32_t count = 0,
                          float rate = 0) {
        return AssetCommitRecord{
            .id = id, .kind = kind, .data = data, .channels = channels, .frames = count, .sampleRate = rate};
    };
    AssetCommitRecord shortRecord = asset(0, frames, area, 1, 1, 44100);
    // Everything else in this record is as in the first one that is committed below, so only its
    // size can be the reason for the refusal.
    shortRecord.recordSize = 39;
    // The two good commits come last and go to the same slot, which shows that committed frames
    // may be replaced by others. 65536 * 65536 is 2^32, which would be zero in 32 bits, and must
    // be refused as too large.
    const std::pair<AssetCommitRecord, CommitResult> cases[] = {
        {shortRecord, noInstance},
        {asset(0, AssetKind{2}, area), badKind},
        {asset(0xFFFFF, definitions, area), badKind},
        {asset(1024, frames, area, 3, 1000, 8000), noSuchBuffer},
        {asset(1, frames, area, 3, 1000, 8000), bufferInUse},
        {asset(0, frames, area, 0, 1000, 8000), badFormat},
        {asset(0, frames, area, 3, 1000, NAN), badFormat},
        {asset(0, frames, area, 3, 1001, 8000), framesRefused},
        {asset(0, frames, area, 65536, 65536, 8000), framesRefused},
        {asset(0, frames, area.subspan(1), 3, 1000, 8000), framesRefused},
        {asset(0, frames, bytesOf(elsewhere), 3, 1000, 8000), framesRefused},
        {asset(0x100000, definitions, {}), noBytes},
        {asset(0x100000, definitions, area), noDefinition},
        {asset(0, frames, area, 1, 1, 44100), committed},
        {asset(0, frames, area, 3, 1000, 8000), committed},
    };
    for (const auto& test : cases)
        EXPECT_EQ(EngineCore_CommitAsset(rig.core(), test.first), test.second) << &test - cases;
    // The data pointer is that of the assets, so nothing was copied. The masks come from 2048, the
    // largest power of two within 3000 samples: 2048 - 1 and 2048 - 2.
    EXPECT_THAT(rig.world().mBuffers[0],
                testing::FieldsAre(8000, 1 / 8000.0, assets.data(), 3, 3000, 1000, 2047, 2046, Coord::none));

    rig.load(sine());
    // Stops one block short of 4800 samples, where the gauges are first set.
    rig.process(4800 - 64);
    EXPECT_THAT(rig.gauges, IsEmpty());
    rig.process(64);
    // The last value counts the bytes of both buffers: 3000 committed samples and the 10 filled in
    // before, at 4 bytes each, make 12040.
    EXPECT_THAT(rig.gauges, ElementsAre(Pair(8, 1), Pair(9, 2), Pair(10, 4 * 3010)));
}

TEST(Instance, SeedsItsGeneratorsInTurnAndRunsAtAWholeRate) {
    EngineRig rig({.sampleRate = 44099.7, .options = "randomSeed=5\nnumRGens=3"});
    // The generators take the seeds 5, 6 and 7, each mixed by the 32-bit hash and set apart by three keys; the words
    // and the first draw of the last were worked out with Python from those formulas.
    const std::array<std::array<uint32_t, 3>, 3> words = {{{0xbf1a8911, 0x4d6737a4, 0x999d2b79},
                                                           {0xdb860c67, 0x29fbb2d2, 0xfd01ae0f},
                                                           {0xf7e53f35, 0x05988180, 0xd1629d5d}}};
    for (size_t k = 0; k < words.size(); ++k) {
        const RGen& generator = rig.world().mRGens[k];
        // The extra parentheses keep the macro from splitting its arguments at the commas within
        // the braces.
        EXPECT_EQ((std::array{generator.s1, generator.s2, generator.s3}), words[k]) << k;
    }
    // Drawn only after the words were compared, since a draw moves the generator on.
    EXPECT_EQ(RGen_NextBits(rig.world().mRGens[2]), 0x30d01cc7u);
    EXPECT_EQ(World_RandomSeed(rig.world()), 8u);
    // 44099.7 is rounded to 44100 before it is divided by the block size.
    EXPECT_EQ(rig.world().mControlRate.sampleRate, 44100 / 64.0);
}

} // namespace
} // namespace zelkor::test
