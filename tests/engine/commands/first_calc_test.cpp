// A synth whose units are not yet constructed: its first calc constructs them, and unit commands wait for that.
#include "engine/commands/command_rig.h"
#include "engine/commands/request.h"
#include "engine/graph.h"
#include "engine/graph_def_library.h"
#include "engine/graph_functions.h"
#include "engine/host_bridge.h"
#include "engine/node_functions.h"
#include "engine/rt_pool.h"
#include "engine/unit_interface_table.h"

#include <gmock/gmock.h>

#include <vector>

namespace zelkor::test {
namespace {

using namespace engine;

struct Counter : Unit {};

// The log is the record of these tests: construction, each "set" and each calc leave a line there,
// so the order of the lines is the order in which things ran.
void loadCounter(UnitInterfaceTable& table) {
    const auto ctor = [](Unit& unit) {
        unit.mWorld->mInterface->print(*unit.mWorld, "constructed");
        unit.mCalcFunc = [](Unit& self, int) {
            // Synth 5 is the one left to its first calc in these tests and logs a bare "calc";
            // others add their id, as in "calc 7".
            const int32_t id = self.mParent->mID;
            self.mWorld->mInterface->print(*self.mWorld, id == 5 ? "calc" : "calc %d", id);
        };
    };
    table.defineUnit(table, "TestCounter", sizeof(Counter), ctor, nullptr, Buffers::shared, kEveryOutput, kNoFolding,
                     SideBySide{});
    table.defineUnitCmd(table, "TestCounter", "set", [](Unit& unit, OscArgReader& arguments) {
        unit.mWorld->mInterface->print(*unit.mWorld, "set %d", arguments.getInt());
    });
    // The reply goes to the sender handed to the command, so a command that waited must have kept
    // its sender too.
    table.defineUnitCmdWithReply(table, "TestCounter", "answer",
                                 [](Unit&, OscArgReader& arguments, const ReplyTarget& sender) {
                                     SendReply(sender, "/answer", arguments.getInt());
                                 });
    // Performs a command on nodes, as a completion message would: "/u_cmd 5 0 perform /n_free 6".
    table.defineUnitCmdWithReply(table, "TestCounter", "perform",
                                 [](Unit& unit, OscArgReader& arguments, const ReplyTarget& sender) {
                                     // The command is put together again as text: the string
                                     // "/n_free" and the integer 6 become "/n_free 6". It is
                                     // performed while the unit command is still running, so the
                                     // tree can change under the synth that is being started.
                                     std::string command(arguments.getStringChecked().value_or(""));
                                     while (arguments.hasMore(4))
                                         command += " " + std::to_string(arguments.getInt());
                                     PerformCompletionMsg(*unit.mWorld, message(command), sender);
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

    // Graph_New and Group_AddTail are called directly, so nothing constructs the units before the
    // next block. Without a parent the synth goes to the tail of the top group.
    Graph& make(int32_t id, Group* parent = nullptr) {
        Graph* graph = nullptr;
        OscArgReader noControls;
        EXPECT_EQ(
            Graph_New(world(), *World_GetGraphDef(world(), "counting"), id, noControls, ControlArguments::pairs, graph),
            Error::none);
        Group_AddTail(parent ? *parent : *world().mTopGroup, *graph);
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
    // Nothing is logged before the block: the units are not constructed and all three commands are
    // waiting.
    EXPECT_EQ(rig.takeLog(), Lines());
    rig.process(64);
    // The waiting commands run after the constructor and before the first calc, in the order in
    // which they were sent.
    EXPECT_EQ(rig.takeLog(), (Lines{"constructed", "set 3", "set 4", "calc"}));
    EXPECT_EQ(rig.takeReplies(), Lines{"/answer 7"});
    EXPECT_EQ(synth.mCalcFunc, Graph_Calc);
    // From now on a command runs at once.
    EXPECT_EQ(rig.logOf("/u_cmd 5 0 set 5"), "set 5calc");
}

// A pause before the first block swaps the first calc for its paused form, which still constructs
// the units and runs the waiting commands but leaves out the calc.
TEST(FirstCalc, PausedBeforeItsFirstBlockItIsConstructedAndStaysPaused) {
    Unstarted rig;
    Graph& synth = rig.make(5);
    Node_SetRun(synth, false);
    // Neither a second pause nor the request to run below may replace the paused first calc, or
    // the units would not be constructed.
    Node_SetRun(synth, false);
    rig.sendPacket(message("/n_run 5 1"));
    EXPECT_EQ(synth.mCalcFunc, Graph_FirstCalcPaused);
    rig.sendPacket(message("/u_cmd 5 0 set 3"));
    rig.process(64);
    EXPECT_EQ(rig.takeLog(), (Lines{"constructed", "set 3"}));
    EXPECT_EQ(synth.mCalcFunc, Node_PausedCalc);
    // Once constructed, the synth can be resumed. The log then shows a calc and no second
    // construction.
    EXPECT_EQ(rig.ask("/n_run 5 1"), "");
    EXPECT_EQ(rig.takeLog(), Lines{"calc"});
}

TEST(FirstCalc, ACommandWithoutRoomToWaitIsDroppedWithALine) {
    Unstarted rig;
    rig.make(5);
    RTPool& pool = World_Pool(rig.world());
    std::vector<void*> filling;
    // Each turn takes just over half of the largest free block, for example 501 of 1000 bytes, so
    // few turns are needed. The size is at least 1, and the loop ends when even that cannot be
    // had.
    while (void* block = pool.alloc(std::max<size_t>(pool.largestFree(), 1) / 2 + 1))
        filling.push_back(block);
    rig.sendPacket(message("/u_cmd 5 0 set 3"));
    // The line appears when the command arrives, before any block has run.
    EXPECT_EQ(rig.takeLog(), Lines{"ERROR: could not queue unit command: RT alloc failed.\n"});
    for (void* block : filling)
        pool.free(block);
    // With the memory given back the synth starts as usual, and the dropped command is not tried
    // again.
    rig.process(64);
    EXPECT_EQ(rig.takeLog(), (Lines{"constructed", "calc"}));
}

TEST(FirstCalc, ACommandThatWaitedMayFreeTheNodesAfterItsSynthOrItsGroup) {
    // The block goes on with whatever follows in the tree as the command left it.
    const struct {
        // What synth 5 performs during its first calc, the lines logged in that block, and the
        // tree afterwards. The tree starts as "1(5 6) 7 8". After "/n_before 6 5" node 6 stands
        // ahead of the running synth and misses this block, while after "/n_after 6 8" it is
        // calculated last. Freeing group 1 also takes synth 5, so its own "calc" is missing.
        std::string_view command;
        std::string_view log;
        std::string_view tree;
    } cases[] = {
        {"/n_free 6", "constructed calc calc 7 calc 8", "1(5) 7 8"},
        {"/n_free 1", "constructed calc 7 calc 8", "7 8"},
        {"/g_freeAll 1", "constructed calc 7 calc 8", "1() 7 8"},
        {"/n_free 7", "constructed calc calc 6 calc 8", "1(5 6) 8"},
        {"/g_freeAll 0", "constructed", ""},
        {"/n_before 6 5", "constructed calc calc 7 calc 8", "1(6 5) 7 8"},
        {"/n_after 6 8", "constructed calc calc 7 calc 8 calc 6", "1(5) 7 8 6"},
    };
    for (const auto& [command, log, tree] : cases) {
        Unstarted rig;
        // The free memory before any node exists. The end of the loop compares with it to show
        // that nodes and waiting commands gave back all they took.
        const size_t before = World_Pool(rig.world()).totalFree();
        rig.sendPacket(message("/g_new 1 0 0"));
        Group& group = static_cast<Group&>(*World_GetNode(rig.world(), 1));
        // Only synth 5 is left unstarted. The others come from /s_new and are constructed before
        // the log is emptied below, so the one "constructed" in each expected log belongs to 5.
        rig.make(5, &group);
        for (const char* creation : {"/s_new counting 6 1 1", "/s_new counting 7 1 0", "/s_new counting 8 1 0"})
            rig.sendPacket(message(creation));
        rig.takeLog();
        rig.sendPacket(message("/u_cmd 5 0 perform " + std::string(command)));
        rig.process(64);
        std::string logged;
        for (const std::string& line : rig.takeLog())
            logged += (logged.empty() ? "" : " ") + line;
        EXPECT_EQ(logged, log) << command;
        EXPECT_EQ(rig.tree(), tree) << command;
        rig.sendPacket(message("/g_freeAll 0"));
        rig.process(64);
        EXPECT_EQ(World_Pool(rig.world()).totalFree(), before) << command;
    }
}

// Tracing and dumping walk the group while its synths run, so the group can vanish in the middle
// of its own printing. Synth 7 after it must still be reached.
TEST(FirstCalc, ACommandThatWaitedMayFreeTheGroupThatIsBeingTracedOrDumped) {
    for (const std::string_view printing : {"/n_trace 1", "/g_dumpTree 1 0"}) {
        Unstarted rig;
        rig.sendPacket(message("/g_new 1 0 0"));
        rig.make(5, static_cast<Group*>(World_GetNode(rig.world(), 1)));
        rig.sendPacket(message("/s_new counting 6 1 1"));
        rig.sendPacket(message("/s_new counting 7 1 0"));
        rig.sendPacket(message(printing));
        rig.sendPacket(message("/u_cmd 5 0 perform /n_free 1"));
        rig.takeLog();
        rig.process(64);
        // The printed lines are mixed with those of the units, so only the two that matter are
        // asked for.
        EXPECT_THAT(rig.takeLog(), testing::IsSupersetOf({"constructed", "calc 7"})) << printing;
        EXPECT_EQ(rig.tree(), "7") << printing;
    }
}

TEST(FirstCalc, ASynthFreedBeforeItsFirstBlockRunsNothingAndGivesItsCommandsBack) {
    Unstarted rig;
    const size_t before = World_Pool(rig.world()).totalFree();
    rig.make(5);
    rig.sendPacket(message("/u_cmd 5 0 set 3"));
    rig.sendPacket(message("/n_free 5"));
    rig.process(64);
    // There is no "constructed" either: a synth whose units were not made is removed without
    // running them.
    EXPECT_EQ(rig.takeLog(), Lines());
    // The memory of the waiting "set 3" must come back together with that of the synth.
    EXPECT_EQ(World_Pool(rig.world()).totalFree(), before);
}

} // namespace
} // namespace zelkor::test
