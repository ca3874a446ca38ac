// A synth whose units are not yet constructed: its first calc constructs them, and unit commands wait for that.
#include "engine/alloc_pool.h"
#include "engine/commands/command_rig.h"
#include "engine/graph.h"
#include "engine/graph_def_library.h"
#include "engine/unit_interface_table.h"

#include <gmock/gmock.h>

#include <vector>

namespace zelkor::test {
namespace {

using namespace engine;

struct Counter : Unit {};

void loadCounter(UnitInterfaceTable& table) {
    const auto ctor = [](Unit& unit) {
        unit.mWorld->mInterface->print(*unit.mWorld, "constructed");
        unit.mCalcFunc = [](Unit& self, int) { self.mWorld->mInterface->print(*self.mWorld, "calc"); };
    };
    table.defineUnit(table, "TestCounter", sizeof(Counter), ctor, nullptr, Buffers::shared, kEveryOutput);
    table.defineUnitCmd(table, "TestCounter", "set", [](Unit& unit, OscArgReader& arguments) {
        unit.mWorld->mInterface->print(*unit.mWorld, "set %d", arguments.getInt());
    });
    table.defineUnitCmdWithReply(table, "TestCounter", "answer",
                                 [](Unit&, OscArgReader& arguments, const ReplyTarget& sender) {
                                     SendReply(sender, "/answer", arguments.getInt());
                                 });
}

/// Makes synths as a creation command would, but leaves them to their first calc.
class Unstarted : public CommandRig {
public:
    Unstarted() : CommandRig({.families = {loadCounter}}) {
        Def def("counting");
        def.kr("TestCounter");
        load(def);
    }

    Graph& make(int32_t id) {
        Graph* graph = nullptr;
        OscArgReader noControls;
        EXPECT_EQ(
            Graph_New(world(), *World_GetGraphDef(world(), "counting"), id, noControls, ControlArguments::pairs, graph),
            Error::none);
        Group_AddTail(*world().mTopGroup, *graph);
        return *graph;
    }
};

TEST(FirstCalc, ConstructsTheUnitsAndThenRunsTheCommandsThatWaited) {
    Unstarted rig;
    Graph& synth = rig.make(5);
    EXPECT_EQ(synth.mCalcFunc, Graph_FirstCalc);
    rig.sendPacket(message("/u_cmd 5 0 set 3"));
    rig.sendPacket(message("/u_cmd 5 0 answer 7"));
    rig.sendPacket(message("/u_cmd 5 0 set 4"));
    EXPECT_EQ(rig.takeLog(), Lines());
    rig.process(64);
    EXPECT_EQ(rig.takeLog(), (Lines{"constructed", "set 3", "set 4", "calc"}));
    EXPECT_EQ(rig.takeReplies(), Lines{"/answer 7"});
    EXPECT_EQ(synth.mCalcFunc, Graph_Calc);
    // From now on a command runs at once.
    EXPECT_EQ(rig.logOf("/u_cmd 5 0 set 5"), "set 5calc");
}

TEST(FirstCalc, PausedBeforeItsFirstBlockItIsConstructedAndStaysPaused) {
    Unstarted rig;
    Graph& synth = rig.make(5);
    Node_SetRun(synth, false);
    Node_SetRun(synth, false);
    rig.sendPacket(message("/n_run 5 1"));
    EXPECT_EQ(synth.mCalcFunc, Graph_FirstCalcPaused);
    rig.sendPacket(message("/u_cmd 5 0 set 3"));
    rig.process(64);
    EXPECT_EQ(rig.takeLog(), (Lines{"constructed", "set 3"}));
    EXPECT_EQ(synth.mCalcFunc, Node_PausedCalc);
    EXPECT_EQ(rig.ask("/n_run 5 1"), "");
    EXPECT_EQ(rig.takeLog(), Lines{"calc"});
}

TEST(FirstCalc, ACommandWithoutRoomToWaitIsDroppedWithALine) {
    Unstarted rig;
    rig.make(5);
    AllocPool& pool = World_Pool(rig.world());
    std::vector<void*> filling;
    while (void* block = pool.alloc(std::max<size_t>(pool.largestFree(), 1) / 2 + 1))
        filling.push_back(block);
    rig.sendPacket(message("/u_cmd 5 0 set 3"));
    EXPECT_EQ(rig.takeLog(), Lines{"ERROR: could not queue unit command: RT alloc failed.\n"});
    for (void* block : filling)
        pool.free(block);
    rig.process(64);
    EXPECT_EQ(rig.takeLog(), (Lines{"constructed", "calc"}));
}

TEST(FirstCalc, ASynthFreedBeforeItsFirstBlockRunsNothingAndGivesItsCommandsBack) {
    Unstarted rig;
    const size_t before = World_Pool(rig.world()).totalFree();
    rig.make(5);
    rig.sendPacket(message("/u_cmd 5 0 set 3"));
    rig.sendPacket(message("/n_free 5"));
    rig.process(64);
    EXPECT_EQ(rig.takeLog(), Lines());
    EXPECT_EQ(World_Pool(rig.world()).totalFree(), before);
}

} // namespace
} // namespace zelkor::test
