// Reading definitions, and their life in the table.
#include "engine/graph.h"
#include "engine/graph_def_library.h"
#include "engine/host_bridge.h"
#include "engine/node_functions.h"
#include "support/engine_rig.h"
#include "units/kit/kit.h"

#include <gmock/gmock.h>

namespace zelkor::test {
namespace {

using namespace units;
using testing::ElementsAre;
using testing::IsEmpty;

// Reads a sample before it writes the one at the same index, so the result stays right when input
// and output are the same buffer.
void AddOne_next(Unit& unit, int n) {
    for (int i = 0; i < n; ++i)
        unit.out()[i] = unit.signal(0)[i] + 1;
}

/// Takes every input as a block before it reads any, and outputs their sum.
void SumBlocks_next(Unit& unit, int n) {
    // Inputs past the 64th are ignored, which keeps the array in bounds for a definition with
    // more.
    std::array<const float*, 64> blocks{};
    for (uint32_t input = 0; input < std::min<uint32_t>(unit.mNumInputs, blocks.size()); ++input)
        blocks[input] = unit.in(input);
    for (int i = 0; i < n; ++i) {
        float sum = 0;
        for (uint32_t input = 0; input < std::min<uint32_t>(unit.mNumInputs, blocks.size()); ++input)
            sum += blocks[input][i];
        unit.out()[i] = sum;
    }
}

// The first two kinds run the same code and differ only in whether an output may share a buffer
// with an input, so a difference between them comes from how buffers are handed out.
void loadAdders(UnitInterfaceTable& table) {
    defineUnit<Unit, start<AddOne_next>>(table, "TestAddOne");
    defineUnit<Unit, start<AddOne_next>>(table, "TestAddOneApart", Buffers::separate);
    defineUnit<Unit, start<SumBlocks_next>>(table, "TestSumBlocks");
}

/// Plays its control "level" plus one on the first output.
Def level(std::string name, float value) {
    Def def(std::move(name));
    def.out(0, {def.ar("TestAddOne", {def.control("level", value)})});
    return def;
}

// The table holds only five definitions, few enough to fill in a test. The constructor asks for
// notifications and throws away the answer, so a test finds only the replies that it caused
// itself.
class Definitions : public testing::Test, public EngineRig {
protected:
    Definitions() : EngineRig({.options = "maxGraphDefs=5", .families = {loadAdders}}) {
        send("/notify", 1);
        takeReplies();
    }

    // Takes off what commit added, so tests can name files by the same small stamps on both sides.
    void releaseAsset(uint32_t id) override { released.push_back(id - kFirstDefinitionStamp); }

    CommitResult commit(uint32_t stamp, const std::vector<Def>& defs) {
        Packet file = Def::encodeAll(defs);
        return EngineCore_CommitAsset(core(), {.id = kFirstDefinitionStamp + stamp, .data = file});
    }

    /// The level that a new synth of this name plays, or -1.
    float hear(const char* name) {
        send("/s_new", name, -1, 0, 0);
        const float sample = process(1)[0][0];
        send("/g_freeAll", 0);
        return sample - 1;
    }

    // Reads the file and frees the result without installing it, so nothing is left in the table.
    // An empty text means that the file was accepted.
    std::string refusal(Bytes file) {
        DefinitionError error;
        GraphDef_FreeList(world(), GraphDef_Recv(world(), file, error));
        return error.data();
    }

    // Installs the definition, so it replaces an earlier one of the same name and can be heard
    // afterwards.
    uint32_t wireBuffersOf(const Def& def) {
        load(def);
        return World_GetGraphDef(world(), def.name)->mNumWireBufs;
    }

    std::vector<uint32_t> released;
};

TEST_F(Definitions, EveryVersionIsHeardOnTheOutputs) {
    send("/g_new", 1, 0, 0);
    for (int version = 0; version <= 3; ++version) {
        // The levels are 10, 40, 160 and 640. Each sounds one higher, and since no two subsets of
        // them have the same sum, a missing version could be told from the total.
        const Def def = level("v" + std::to_string(version), 10 << 2 * version);
        sendPacket(buildOscMessage("/d_recv", def.encode(version)));
        send("/s_new", def.name, 10 + version, 1, 1);
    }
    const Channels outputs = process(128);
    EXPECT_THAT(outputs[0], testing::Each(11 + 41 + 161 + 641));
    EXPECT_THAT(outputs[1], testing::Each(0));
    EXPECT_THAT(takeReplies(), ElementsAre("/done /d_recv", "/done /d_recv", "/done /d_recv", "/done /d_recv",
                                           "/n_go 1 0 -1 -1 1 -1 -1", "/n_go 10 1 -1 -1 0", "/n_go 11 1 10 -1 0",
                                           "/n_go 12 1 11 -1 0", "/n_go 13 1 12 -1 0"));
}

TEST_F(Definitions, EachFaultHasItsText) {
    using namespace std::literals;
    // Version 1: one constant, one control named "c", and two units of which the second reads the first.
    const std::string sound = "KVgf\0\0\0\1\0\1\1d"                       // 0
                              "\0\1....\0\1....\0\1\1c\0\0\0\2"           // 12
                              "\12TestAddOne\2\0\1\0\1\0\0\377\377\0\0\2" // 32
                              "\12TestAddOne\2\0\1\0\1\0\0\0\0\0\0\2"     // 55
                              "\0\0"s;                                    // 78
    // Each case is an offset, the byte to put there and the text expected. Most counts are two
    // bytes, high byte first, so 0xff in the high byte turns 1 into -255. The claimed numbers are
    // just too large: after offset 14, 66 of the 80 bytes follow, which hold 16 constants of four
    // bytes but not 17.
    const std::tuple<size_t, char, const char*> cases[] = {
        {4, '\x80', ""},
        {0, 'k', "not a synthdef"},
        {7, 4, "version 4 not supported"},
        {7, 3, "wrong synthdef size"},
        {8, '\xff', "bad synthdef count -255"},
        {9, 2, "too little data"},
        {13, 17, "SynthDef: 17 constants claimed, but only 66 bytes follow."},
        {18, '\xff', "SynthDef: -255 controls claimed, but only 60 bytes follow."},
        {25, 19, "SynthDef: 19 control names claimed, but only 54 bytes follow."},
        {26, 32, "name too long (> 31 chars): c"},
        {29, 1, "SynthDef 'd': control name 'c' is at control 1, but the def has 1 controls."},
        {31, 7, "SynthDef: 7 units claimed, but only 48 bytes follow."},
        {33, 'B', "UGen 'BestAddOne' not installed."},
        {45, 8, "SynthDef: 8 unit inputs claimed, but only 30 bytes follow."},
        {47, 27, "SynthDef: 27 unit outputs claimed, but only 26 bytes follow."},
        {53, 1, "SynthDef 'd': unit 0 input 0 reads constant 1, which does not exist."},
        {54, 1, "buffer coloring error."},
        {74, 1, "SynthDef 'd': unit 1 input 0 reads output 0 of unit 1, which is not an earlier unit's output."},
        {76, 1, "SynthDef 'd': unit 1 input 0 reads output 1 of unit 0, which is not an earlier unit's output."},
        {78, '\xff', "bad variant count -256"},
        {79, 1, "too little data"},
    };
    for (const auto& [offset, byte, text] : cases) {
        // A new copy for each case, so that faults do not add up and hide one another.
        std::string file = sound;
        file.at(offset) = byte;
        EXPECT_EQ(refusal(asBytes(file)), text) << offset;
    }
    // The last line belongs to the last case, which claims one variant where the file has ended.
    EXPECT_EQ(takeLog().back(), "exception in GraphDef_Recv: too little data\n");

    Def greedy;
    // 65537 would turn into 1 if it were cut to 16 bits, and so pass a check made too late.
    greedy.localControlBuses = 65537;
    EXPECT_EQ(refusal(greedy.encode()), "bad local buffer or bus count");
}

TEST_F(Definitions, VersionThreeSkipsWhatItDoesNotKnow) {
    Packet file = Def::encodeAll({level("a", 1), level("b", 2)});
    // Four bytes of magic, four of version and two of count come before the first definition, so
    // its size is at byte 10.
    const auto size = loadBig<int32_t>(&file[10]);
    // Seven unknown bytes go in behind the first definition and its size is raised to cover them.
    // "b" can be found only by a reader that goes on from the size and not from the last byte it
    // understood.
    file.insert(file.begin() + 10 + size, 7, 0xff);
    storeBig(&file[10], size + 7);
    send("/d_recv", file);
    EXPECT_EQ(hear("a"), 1);
    EXPECT_EQ(hear("b"), 2);
}

TEST_F(Definitions, CutOrChangedAtAnyByteIsRefusedOrRuns) {
    Def def = level("d", 1);
    // Together with "level" this makes three controls, the number of values that the variant
    // brings. The lines below add the remaining optional parts, so that the loop gets to change
    // bytes in them too.
    def.addControl("list", {2, 4});
    def.out(1, {def.ar("TestAddOneApart", {def.ar("In", {0}, 2)[1]}), def.ar("LocalIn", {0})});
    def.addVariant("v", {3, 2, 1});
    def.blockSize = 16;
    def.resampleFactor = 2;
    def.localBuffers = def.localAudioBuses = def.localControlBuses = 1;

    for (int version = 0; version <= 3; ++version) {
        const Packet whole = def.encode(version);
        ASSERT_EQ(refusal(whole), "");
        for (size_t at = 0; at < whole.size(); ++at) {
            // Every shorter beginning has to be refused, from the empty file to the one that lacks
            // only its last byte.
            EXPECT_NE(refusal(Packet(whole.begin(), whole.begin() + at)), "") << at;
            // Small counts, both sides of the sign bit, all bits set, and one more than the byte
            // that was there. The cast below wraps 255 + 1 to 0.
            for (const int byte : {0, 1, 2, 3, 0x7f, 0x80, 0xff, whole[at] + 1}) {
                Packet changed = whole;
                changed[at] = static_cast<uint8_t>(byte);
                send("/d_recv", changed);
                // A changed byte may leave a file that is still valid, perhaps under another name,
                // so synths are started only from names that are in the table.
                for (const char* name : {"d", "v"})
                    if (World_GetGraphDef(world(), name))
                        send("/s_new", name, -1, 0, 0, "list", 8);
                process(128);
                // The definitions go first, while their synths still play, so each round also
                // tries a definition that is kept only by its synths.
                send("/d_freeAll");
                send("/g_freeAll", 0);
            }
        }
    }
    // Units left over from any of the changed files would still be counted here.
    EXPECT_EQ(world().mNumUnits, 0u);
}

TEST_F(Definitions, EachSynthHasItsOwnWiresForItsConstantsAndOutputs) {
    Def def("wired");
    const Port tone = def.ar("SinOsc", {440, 0.5});
    const Port level = def.kr("DC", {0.25});
    def.out(0, {def.ar("BinaryOpUGen", {tone, level}, 1, 2)});
    load(def);
    send("/s_new", "wired", 1, 0, 0);
    send("/s_new", "wired", 2, 0, 0);
    const Graph& first = *World_GetGraph(world(), 1);
    const Graph& second = *World_GetGraph(world(), 2);
    ASSERT_EQ(first.mWire.size(), second.mWire.size());
    EXPECT_NE(first.mWire.data(), second.mWire.data());

    // The constants come first; their samples are the definition's, which every synth of it reads.
    const auto& shape = static_cast<const GraphDef&>(*first.mDef);
    // Wire k belongs to constant k, so the same index serves for both. A constant has rate 0 and
    // no unit behind it.
    for (size_t k = 0; k < shape.mConstants.size(); ++k) {
        const Wire& wire = first.mWire[k];
        EXPECT_EQ(wire.mScalarValue, shape.mConstants[k]);
        EXPECT_EQ(wire.mCalcRate, 0);
        EXPECT_EQ(wire.mFromUnit, nullptr);
        EXPECT_EQ(wire.mBuffer, &shape.mConstants[k]);
        EXPECT_EQ(second.mWire[k].mBuffer, wire.mBuffer);
    }
    // Then each unit's outputs in order, and an input is the wire of what feeds it.
    size_t next = shape.mConstants.size();
    // next carries on from the constants through all units, so a gap or a wire out of order shows
    // at once, and at the end it has to equal the number of wires.
    for (Unit* unit : first.mUnits) {
        for (uint32_t j = 0; j < unit->mNumOutputs; ++j, ++next) {
            const Wire& wire = first.mWire[next];
            EXPECT_EQ(unit->outputWire(j), &wire);
            EXPECT_EQ(wire.mFromUnit, unit);
            EXPECT_EQ(wire.mCalcRate, static_cast<int32_t>(unit->mCalcRate));
            EXPECT_EQ(unit->mOutBuf[j], wire.mBuffer);
            if (unit->isAudio()) {
                EXPECT_GE(wire.mBuffer, world().mWireBufSpace);
                // The pool is mMaxWireBufs blocks of mBlockSize samples. The first factor is
                // widened before the multiplication so that the product cannot overflow 32 bits.
                EXPECT_LT(wire.mBuffer, world().mWireBufSpace + size_t{world().mMaxWireBufs} * world().mBlockSize);
            } else { // one float of the synth's own block
                const auto* block = reinterpret_cast<const char*>(&first);
                EXPECT_GE(reinterpret_cast<const char*>(wire.mBuffer), block);
                EXPECT_LT(reinterpret_cast<const char*>(wire.mBuffer), block + shape.mAllocSize);
                // Such an output lies in the synth's own memory, so two synths must not have the
                // same address for it, unlike the constants above.
                EXPECT_NE(wire.mBuffer, second.mWire[next].mBuffer);
            }
        }
        for (uint32_t i = 0; i < unit->mNumInputs; ++i)
            EXPECT_EQ(unit->mInBuf[i], unit->mInput[i]->mBuffer);
    }
    EXPECT_EQ(next, first.mWire.size());
    // The multiplication reads the oscillator's wire and DC's.
    const Unit& times = *first.mUnits[2];
    EXPECT_EQ(times.mInput[0]->mFromUnit, first.mUnits[0]);
    EXPECT_EQ(times.mInput[1]->mFromUnit, first.mUnits[1]);
    run(64);
    // The last wire is the product's, as the writer after it has no outputs, so the one before it
    // is DC's.
    EXPECT_EQ(*first.mWire[next - 2].mBuffer, 0.25f) << "DC's output";
}

TEST_F(Definitions, ASynthTakesFromThePoolWhatItsUnitsAndWiresNeedAndFactorsOnlyWhereSomethingIsFolded) {
    // Of the kinds that may take factors, the sine on its phase and `Out` on its channels, only a unit that a product
    // is folded into has them: two pointers for each of its inputs. Input 1 is the sine's phase and `Out`'s channel.
    struct Case {
        const char* what;
        std::function<int(Def&)> build; ///< Returns the unit that the product is folded into, or -1.
        float factor = 0;               ///< The product's constant.
    };
    const Case cases[] = {
        {"nothing folded",
         [](Def& def) {
             def.out(0, {def.ar("SinOsc", {def.control("frequency", 440), 0})});
             return -1;
         }},
        {"a depth folded into the phase",
         [](Def& def) {
             // The product of the inner sine and 0.5 feeds only the phase of the outer sine. The
             // outer sine is therefore the unit that takes the factor, and its index is returned.
             const Port depth = def.ar("BinaryOpUGen", {def.ar("SinOsc", {3, 0}), 0.5f}, 1, 2);
             const Port sine = def.ar("SinOsc", {440, depth});
             def.out(0, {sine});
             return sine.unit;
         },
         0.5f},
        {"a level folded into the writer",
         [](Def& def) {
             def.out(0, {def.ar("BinaryOpUGen", {def.ar("SinOsc", {440, 0}), 0.25f}, 1, 2)});
             return 2; // after the sine and the product
         },
         0.25f},
        {"a product read twice, not folded",
         [](Def& def) {
             // Both channels of the writer read this product, so it stays a unit that runs.
             const Port level = def.ar("BinaryOpUGen", {def.ar("SinOsc", {440, 0}), 0.25f}, 1, 2);
             def.out(0, {level, level});
             return -1;
         }},
    };
    // Rounds up to the next multiple: 45 bytes to 8 make 48, and 48 stay 48.
    const auto align = [](size_t bytes, size_t to) { return (bytes + to - 1) / to * to; };
    for (int id = 1; const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Def def(c.what);
        const int foldedInto = c.build(def);
        load(def);
        const auto& shape = static_cast<const GraphDef&>(*World_GetGraphDef(world(), def.name));
        // Counts the products that were folded away, at most one in each case.
        EXPECT_EQ(std::ranges::count(shape.mUnitSpecs, true, &UnitSpec::mFolded), foldedInto >= 0 ? 1 : 0);

        // The synth's record, its controls, two lists of its units, each unit's record with a pointer for each of its
        // inputs and outputs (and a value for each output of a unit that is not audio rate), its wires, and for each
        // input and output a pointer to its wire; each piece at a multiple of 8 bytes.
        size_t bytes = sizeof(Graph) + align(shape.mInitialControlValues.size() * sizeof(Control), 8) +
                       2 * sizeof(Unit*) * shape.mUnitSpecs.size() + align(shape.mNumWires * sizeof(Wire), 8);
        for (int u = 0; const UnitSpec& unit : shape.mUnitSpecs) {
            const size_t ends = unit.mInputs.size() + unit.mOutputs.size();
            // Two pointers for each input and output, one to its buffer and one to its wire.
            bytes += align(unit.mUnitDef->mAllocSize, 8) + 2 * sizeof(void*) * ends;
            bytes += unit.mCalcRate == CalcRate::audio ? 0 : align(sizeof(float) * unit.mOutputs.size(), 8);
            // u is raised for every unit, also for those that add nothing here, and so stays equal
            // to the unit's index.
            bytes += u++ == foldedInto ? 2 * sizeof(void*) * unit.mInputs.size() : 0;
        }
        EXPECT_EQ(shape.mAllocSize, bytes);

        // The pool's chunks are multiples of 64 bytes, at least 128, with a head of 32 bytes.
        const size_t freeBefore = World_TotalFreeMemory(world());
        send("/s_new", def.name, id, 0, 0);
        // A synth of 500 bytes would take 532 with the head and so 576 from the pool. A very small
        // one would take 128.
        EXPECT_EQ(freeBefore - World_TotalFreeMemory(world()), std::max<size_t>(128, align(bytes + 32, 64)));

        // The factor reaches its reader, and the product does not run.
        const Graph& graph = *World_GetGraph(world(), id++);
        for (int u = 0; const Unit* unit : graph.mUnits) {
            const bool into = u++ == foldedInto;
            SCOPED_TRACE(unit->mUnitDef->mName);
            EXPECT_EQ(unit->hasFactors(), into);
            if (!unit->mUnitDef->mFolding.takesFactors())
                continue;
            // Asked only of the kinds that can take factors. A null pointer means that this input
            // has none.
            const float* factor = inputFactor(*unit, 1);
            ASSERT_EQ(factor != nullptr, into);
            if (factor) {
                EXPECT_EQ(*factor, c.factor);
            }
            EXPECT_EQ(inputSignalFactor(*unit, 1), nullptr);
        }
        if (foldedInto >= 0) {
            // The folded product is still the source of the wire and still among the synth's
            // units; it is only left out of the list of units to run.
            const Unit* product = graph.mUnits[foldedInto]->mInput[1]->mFromUnit;
            EXPECT_THAT(graph.mCalcUnits, testing::Not(testing::Contains(product)));
        }
        // Folding must not cost the sound, so the synth has to be heard as well.
        EXPECT_GT(peak(process(128)[0]), 0.1);
        send("/n_free", graph.mID);
        // Getting back to the starting amount shows that the whole chunk was returned, and it
        // gives the next case the same conditions.
        EXPECT_EQ(World_TotalFreeMemory(world()), freeBefore);
    }
}

TEST_F(Definitions, WireBuffersAreSharedWhereThatIsSafe) {
    const auto chain = [](const char* unit, int length) {
        Def def;
        Port signal = 0;
        for (int i = 0; i < length; ++i)
            signal = def.ar(unit, {signal});
        def.out(0, {signal});
        return def;
    };
    // Each unit writes over its own input, so one buffer is enough for the whole chain. Its last
    // output is 200, of which hear takes off 1.
    EXPECT_EQ(wireBuffersOf(chain("TestAddOne", 200)), 1u);
    EXPECT_EQ(hear("test"), 199);
    // When input and output must differ, two buffers take turns along the chain.
    EXPECT_EQ(wireBuffersOf(chain("TestAddOneApart", 200)), 2u);
    EXPECT_EQ(hear("test"), 199);

    // The first signal is read when its reader pulls it, which is not tied to the reader's place
    // in the order. Its buffer must therefore not go to the last unit, and two are needed.
    Def pulled;
    pulled.dr("TestAddOne", {pulled.ar("TestAddOne", {0})});
    pulled.ar("TestAddOne", {0});
    EXPECT_EQ(wireBuffersOf(pulled), 2u);

    // More readers than 16 bits can count.
    Def popular("popular");
    // A 16-bit count of 65538 readers would come out as 2, and the buffer would be given away too
    // early. The unit that adds 1 to 5 could then write 6 into it before the writer reads it, and
    // hear would return 5 instead of 0.
    const Port source = popular.ar("TestAddOne", {0});
    popular.ar("TestAddOneApart", Ports(65537, source));
    popular.ar("TestAddOne", {5});
    popular.out(0, {source});
    EXPECT_EQ(commit(0, {popular}), CommitResult::committed);
    EXPECT_EQ(hear("popular"), 0);

    // All outputs of one unit are live at once, so 64 of them need 64 buffers. That many are
    // accepted and one more is refused.
    for (const auto& [outputs, text] : {std::pair{64, ""}, {65, "exceeded number of interconnect buffers."}}) {
        Def wide;
        wide.ar("In", {0}, outputs);
        EXPECT_EQ(refusal(wide.encode()), text);
    }
}

TEST_F(Definitions, AnOutputThatAUnitDoesNotComputeIsSilent) {
    struct Case {
        const char* unit;
        std::function<Ports(Port, Port)> inputs; ///< Of two sines, whose buffers the unit's outputs take over.
        int special = 0;
    };
    const Case cases[] = {
        {"BinaryOpUGen",
         [](Port a, Port b) {
             return Ports{a, b};
         },
         2},
        {"MulAdd",
         [](Port a, Port b) {
             return Ports{a, b, 0.5f};
         }},
        {"UnaryOpUGen", [](Port a, Port) { return Ports{a}; }},
        {"SinOsc",
         [](Port a, Port b) {
             return Ports{a, b};
         }},
        {"Sum3",
         [](Port a, Port b) {
             return Ports{a, b, 1};
         }},
        {"Sum4",
         [](Port a, Port b) {
             return Ports{a, b, 1, 2};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        const auto played = [&](int outputs) {
            Def def;
            // The two sines differ in frequency and are both loud, so samples left in a buffer
            // that an extra output took over could not pass for silence.
            const Ports inputs = c.inputs(def.ar("SinOsc", {440, 0}), def.ar("SinOsc", {1000, 0}));
            return playAll(def, def.ar(c.unit, inputs, outputs, c.special), 3 * blockSize());
        };
        const Channels alone = played(1);
        const Channels more = played(3);
        ASSERT_EQ(more.size(), 3u);
        // The extra outputs must not change the first one either, so it is compared with the same
        // unit played with a single output.
        EXPECT_TRUE(near(more[0], alone[0]));
        EXPECT_GT(peak(more[0]), 0.1);
        EXPECT_EQ(peak(more[1]), 0);
        EXPECT_EQ(peak(more[2]), 0);
    }

    // Such outputs take no buffer.
    Def def;
    // Of five outputs only the first is computed, so one buffer is enough.
    def.ar("SinOsc", {0, 0}, 5);
    EXPECT_EQ(wireBuffersOf(def), 1u);
}

TEST_F(Definitions, AUnitMayHoldTheBlocksOfAllItsInputsAtOnce) {
    for (const CalcRate rate : {CalcRate::scalar, CalcRate::control}) {
        Def def;
        Ports inputs;
        // Every input is a different power of two, so the sum is 1048575 only if each is counted
        // once. If all inputs shared one block, the last value would be added 20 times and give
        // 10485760. Floats hold these whole numbers exactly.
        for (int k = 0; k < 20; ++k)
            inputs.push_back(rate == CalcRate::scalar ? Port(1 << k) : def.controlFeed({static_cast<float>(1 << k)}));
        const Samples sum = play(def, def.ar("TestSumBlocks", inputs), 2 * blockSize());
        EXPECT_TRUE(follows(sum, [](int) { return (1 << 20) - 1; }));
    }
}

TEST_F(Definitions, ANameCoversTheControlsUpToTheNextName) {
    Def def;
    def.addControl("pair", {0, 0});
    // The same name again for one more control. The lookup finds the first "pair", which starts at
    // 0 and ends after two controls where the second one begins, and "rest" starts at 3.
    def.addControl("pair", {0});
    def.addControl("rest", {0, 0, 0});
    load(def);
    const GraphDef& read = *World_GetGraphDef(world(), def.name);
    EXPECT_THAT(*GraphDef_FindControl(read, "pair"), testing::FieldsAre(testing::_, testing::_, 0, 2));
    EXPECT_THAT(*GraphDef_FindControl(read, "rest"), testing::FieldsAre(testing::_, testing::_, 3, 3));
    // A beginning of a name does not match it.
    EXPECT_FALSE(GraphDef_FindControl(read, "res"));
}

TEST_F(Definitions, AVariantsSynthKeepsTheOwnerAlive) {
    Def piano = level("piano", 1);
    piano.addVariant("soft", {5});
    // Three ways to lose the owner: by its name, with all the others, and by a new definition that
    // takes its place.
    const std::function<void()> removals[] = {[&] { send("/d_free", "piano"); }, [&] { send("/d_freeAll"); },
                                              [&] { load(level("piano", 2)); }};
    for (const auto& remove : removals) {
        load(piano);
        send("/s_new", "soft", -1, 0, 0);
        remove();
        EXPECT_FALSE(World_GetGraphDef(world(), "soft"));
        EXPECT_EQ(process(64)[0][63], 6);
        // The removal is not announced while the variant's synth still plays. Once that synth is
        // freed the message comes, and it names the owner and not the variant.
        EXPECT_THAT(takeReplies(), IsEmpty());
        send("/n_free", -1);
        EXPECT_THAT(takeReplies(), ElementsAre("/d_removed piano"));
    }

    load(piano);
    // Freeing a variant by its own name leaves the owner in the table.
    send("/d_free", "soft");
    EXPECT_EQ(hear("piano"), 1);
}

TEST_F(Definitions, AFileThatDoesNotFitInstallsNothing) {
    Def a = level("a", 1);
    a.addVariant("a2", {2});
    // A variant takes a place like any other definition, so a, a2, b, c and d fill all five.
    ASSERT_EQ(commit(1, {a, level("b", 1), level("c", 1), level("d", 1)}), CommitResult::committed);

    // "b" alone could be replaced, but "e" finds no place, and the file is installed as a whole or
    // not at all. That is why "b" still plays 1 below.
    const std::vector tooMany = {level("e", 7), level("b", 7)};
    EXPECT_EQ(commit(2, tooMany), CommitResult::nothingInstalled);
    send("/d_recv", Def::encodeAll(tooMany));
    EXPECT_THAT(takeReplies(), ElementsAre("/fail /d_recv failed to load synthdef"));
    EXPECT_THAT(takeLog().front(), testing::StartsWith("ERROR: Could not add SynthDef e.\n"));
    EXPECT_EQ(hear("b"), 1);

    // Replacing needs no room, and the variant that goes makes some.
    EXPECT_EQ(commit(2, {level("e", 7), level("a", 7)}), CommitResult::committed);
    EXPECT_EQ(hear("e"), 7);
}

TEST_F(Definitions, AnAssetIsReleasedWithItsLastDefinition) {
    // The file has "a" twice, and the first one counts.
    ASSERT_EQ(commit(5, {level("a", 1), level("a", 2)}), CommitResult::committed);
    EXPECT_EQ(hear("a"), 1);
    // A lower stamp does not replace a definition from a higher one, so this file has nothing to
    // install. In the next commit "b" and "c" go in and "a" stays with file 5.
    EXPECT_EQ(commit(4, {level("a", 3)}), CommitResult::nothingInstalled);
    EXPECT_EQ(commit(4, {level("a", 3), level("b", 3), level("c", 3)}), CommitResult::committed);
    // An equal stamp does replace, and file 5 is not released by it, since its new "a" still needs
    // it.
    EXPECT_EQ(commit(5, {level("a", 4)}), CommitResult::committed);
    EXPECT_EQ(hear("a"), 4);
    send("/d_free", "b");
    EXPECT_THAT(released, IsEmpty());

    // "b" is gone already, and replacing "c" removes the last definition of file 4, which is
    // released now.
    load(level("c", 0));
    EXPECT_THAT(released, ElementsAre(4));
    commit(6, {level("x", 0), level("y", 0)});
    send("/d_freeAll");
    // File 6 had two definitions and is still released only once. The order in which 5 and 6 go is
    // left open.
    EXPECT_THAT(released, testing::UnorderedElementsAre(4, 5, 6));

    // The host commits its assets again after a rebuild, so the end of the instance must not release them.
    commit(7, {level("x", 0)});
    shutDown();
    // File 7 was still in use at the end and was not added to the three.
    EXPECT_EQ(released.size(), 3u);
}

} // namespace
} // namespace zelkor::test
