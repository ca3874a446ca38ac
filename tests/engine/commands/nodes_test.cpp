// The commands that build, order, control and show the node tree.
#include "engine/commands/command_rig.h"
#include "engine/node_functions.h"
#include "engine/unit_interface.h"

#include <sstream>

namespace zelkor::test {
namespace {

/// Its tree is "1(10 2(20) 11) 12".
struct TreeRig : CommandRig {
    // The tree grows in steps: 1(2), 1(10 2), 1(10 2 11), then 20 inside 2, then 12 after 1. The
    // registration for notifications comes last, so the creations are not answered and later
    // replies belong to the case under test.
    explicit TreeRig(const RigSettings& settings = {}) : CommandRig(settings) {
        expect({{"/g_new 1 0 0 2 0 1"},
                {"/s_new pad 10 0 1"},
                {"/s_new pad 11 1 1"},
                {"/s_new pad 20 0 2"},
                {"/s_new pad 12 3 1"},
                {"/notify 1", "/done /notify 0 32"}});
    }
};

constexpr std::string_view kUnchanged = "1(10 2(20) 11) 12";

struct TreeCase {
    std::string_view request;
    std::string_view tree;
    std::string_view replies = "";
};

// Each case gets a fresh rig, so it starts from the same tree. A case without replies asserts that
// none came.
void expectEach(std::initializer_list<TreeCase> cases) {
    for (const TreeCase& each : cases) {
        TreeRig rig;
        rig.expect({{each.request, each.replies}});
        EXPECT_EQ(rig.tree(), each.tree) << "after " << each.request;
    }
}

// The number after the new id chooses the place: 0 head of a group, 1 tail of a group, 2 before a
// node, 3 after a node, 4 in place of a node.
TEST(NodeCommands, PutNewNodesInPlace) {
    // A notification lists the id, the parent, the previous and the next node, with -1 for none,
    // then 1 for a group, followed by its head and tail. Letters walk from the node after them:
    // "hhn 0" goes from 0 to its head 1, to the head 10, to the next node 2, and "tp 1" goes to 11
    // and back to 2. The duplicate id 1 ends its /g_new: group 5 stays, but 6 is not made.
    expectEach({
        {"/s_new pad 5 0 2", "1(10 2(5 20) 11) 12", "/n_go 5 2 -1 20 0"},
        {"/s_new pad 5 1 u 20", "1(10 2(20 5) 11) 12", "/n_go 5 2 20 -1 0"},
        {"/s_newargs pad 5 2 hhn 0", "1(10 5 2(20) 11) 12", "/n_go 5 1 10 2 0"},
        {"/s_new pad -1 3 -1", "1(10 2(20) 11) 12 -16"},
        {"/s_new pad 5 4 tp 1", "1(10 5 11) 12",
         "/n_end 20 -1 -1 -1 0 | /n_end 2 -1 -1 -1 1 -1 -1 | /n_go 5 1 10 11 0"},
        {"/g_new 5", "5() 1(10 2(20) 11) 12", "/n_go 5 0 -1 1 1 -1 -1"},
        {"/p_new 5 4 12 6 1 5", "1(10 2(20) 11) 5(6())",
         "/n_end 12 -1 -1 -1 0 | /n_go 5 0 1 -1 1 -1 -1 | /n_go 6 5 -1 -1 1 -1 -1"},
        {"/g_new 5 1 0 1 0 0 6 0 0", "1(10 2(20) 11) 12 5()",
         "/fail /g_new duplicate node ID | /n_go 5 0 12 -1 1 -1 -1 | /zelkor/node/refused 1 /g_new duplicate node ID"},
        {"/s_new 5", kUnchanged, "/fail /s_new wrong argument type"},
        {"/s_new pad -2", kUnchanged, "/fail /s_new negative node IDs are reserved"},
    });
}

TEST(NodeCommands, RefuseANewNodeWithoutAPlace) {
    // Each request asks for node 5, with the reason for its refusal beside it.
    const std::pair<std::string, std::string> cases[] = {
        {"/s_new nothing 5 9 9", "SynthDef not found"},
        {"/s_new pad 5 0 12", "Group 12 not found"},
        {"/s_newargs pad 5 2 9", "Node 9 not found"},
        {"/s_new pad 5 3 h 12", "Node 12 not found"},
        {"/s_new pad 5 3 0", "failed"},
        {"/s_new pad 5 -1 0", "failed"},
        {"/s_new pad 5 4 0", "can't replace group 0"},
        {"/g_new 5 2 9", "target Node 9 not found"},
        {"/g_new 5 2 0", "failed"},
        {"/p_new 5 5 1", "failed"},
        {"/p_new 5 1 u 0", "Group 0 not found"},
    };
    // One rig serves all cases, because a refused command must leave the tree as it was; the last
    // check confirms this for all of them together.
    TreeRig rig;
    for (const auto& [request, reason] : cases) {
        // The substring keeps the space after the command, so "/g_new 5 2 0" with "failed" gives
        // "/g_new failed".
        const std::string failure = request.substr(0, request.find(' ') + 1) + reason;
        // A refusal is told twice: as a general /fail, and with the id of the node that was not
        // made.
        rig.expect({{request, "/fail " + failure + " | /zelkor/node/refused 5 " + failure}});
        EXPECT_FALSE(rig.hasNode(5)) << request;
    }
    EXPECT_EQ(rig.tree(), kUnchanged);
}

// A missing node ends a list: the second 10 fails, so 11 is not freed, and the node freed before
// it is notified after the failure. /g_deepFree takes the synths at any depth and keeps the
// groups. /n_run notifies changes only, so the second pause of 20 and the run of 12, which is
// running already, are silent. /s_noid gives 20 the id -16 and passes over the group 1 and the
// missing 9.
TEST(NodeCommands, FreePauseAndQuery) {
    expectEach({
        {"/n_free 0 10 10 11", "1(2(20) 11) 12", "/fail /n_free Node 10 not found | /n_end 10 1 -1 2 0"},
        {"/g_freeAll 2 12 1", "1(10 2() 11) 12", "/fail /g_freeAll Group 12 not found | /n_end 20 -1 -1 -1 0"},
        {"/g_deepFree 1", "1(2()) 12", "/n_end 10 -1 -1 -1 0 | /n_end 20 -1 -1 -1 0 | /n_end 11 -1 -1 -1 0"},
        {"/n_run 20 0 20 0 20 5 12 1", kUnchanged, "/n_off 20 2 -1 -1 0 | /n_on 20 2 -1 -1 0"},
        {"/n_query 1 12", kUnchanged, "/n_info 1 0 -1 12 1 10 11 | /n_info 12 0 1 -1 0"},
        {"/s_noid 1 9 20", "1(10 2(-16) 11) 12", "/n_end 20 2 -1 -1 0"},
    });
}

// /g_head and /g_tail report a move that cannot be made, while /n_before and /n_after skip it in
// silence. The long /n_after holds the pairs 9 10, 10 9, 10 10, 0 10, 10 0 and 1 20: missing
// nodes, a node beside itself, the root, and a group below itself. "/n_after 10 20 10 12" moves 10
// twice but notifies only its final place.
TEST(NodeCommands, MoveNodesButNeverBelowThemselves) {
    expectEach({
        {"/g_head 2 12 1 10", "1(10 2(12 20) 11)", "/n_move 12 2 -1 20 0 | /n_move 10 1 -1 2 0"},
        {"/g_tail 0 2", "1(10 11) 12 2(20)", "/n_move 2 0 12 -1 1 20 20"},
        {"/g_head 2 1", kUnchanged, "/fail /g_head failed"},
        {"/g_head 2 2", kUnchanged, "/fail /g_head failed"},
        {"/g_tail 0 0", kUnchanged, "/fail /g_tail failed"},
        {"/g_tail 12 10", kUnchanged, "/fail /g_tail Group 12 not found"},
        {"/g_tail 1 9", kUnchanged, "/fail /g_tail Node 9 not found"},
        {"/n_before 12 20", "1(10 2(12 20) 11)", "/n_move 12 2 -1 20 0"},
        {"/n_after 10 20 10 12", "1(2(20) 11) 12 10", "/n_move 10 0 12 -1 0"},
        {"/n_after 9 10 10 9 10 10 0 10 10 0 1 20", kUnchanged},
        {"/n_order 1 2 9 12 9 1 12 10", "1(2(20 12 10) 11)", "/n_move 12 2 20 -1 0 | /n_move 10 2 12 -1 0"},
        {"/n_order 2 10 11", "1(11 10 2(20)) 12", "/n_move 11 1 -1 10 0"},
        {"/n_order 0 1 11", "1(11 10 2(20)) 12"},
        {"/n_order 0 1 9", kUnchanged, "/fail /n_order Node 9 not found"},
        {"/n_order 0 12 10", kUnchanged, "/fail /n_order Group 12 not found"},
        {"/n_order 3 9 10", kUnchanged, "/fail /n_order target Node 9 not found"},
        {"/n_order 3 0 10", kUnchanged, "/fail /n_order failed"},
        {"/n_order 3 20 1", kUnchanged, "/fail /n_order failed"},
        {"/n_order 4 12 10", kUnchanged, "/fail /n_order failed"},
    });

    // The first move makes the second, which was possible when it was read, a move of 3 below itself.
    TreeRig rig;
    // This adds 3(4) at the end of the tree. Moving 2 behind 4 gives 3(4 2(20)), so 20 is now
    // inside 3 and "3 after 20" has to be dropped, or the tree would hold a loop.
    rig.ask("/g_new 3 1 0 4 0 3");
    rig.expect({{"/n_after 2 4 3 20", "/n_move 2 3 4 -1 1 20 20"}});
}

// An /n_order to the head of a group sends no /n_move, so the mirror is the only place outside the
// tree where this move can be seen.
TEST(NodeCommands, AMoveWithoutANotificationStillReachesTheMirror) {
    // The region has 16 bytes in front of 8 entries of 96 bytes. It is aligned because the entries
    // are read in place below, and it is declared before the rig so that it outlives the engine
    // that writes to it.
    alignas(8) uint8_t region[16 + 96 * 8] = {};
    RigSettings settings;
    settings.areas.nodeTreeRegion = region;
    TreeRig rig(settings);
    rig.expect({{"/n_order 0 1 11"}});
    const std::span entries(reinterpret_cast<const engine::MirrorEntry*>(region + 16), 8);
    EXPECT_EQ(std::ranges::find(entries, 1, &engine::MirrorEntry::nodeID)->headID, 11);
}

// Each request stands beside the values it must leave in synth 20, for the control indices 0 to 3:
// gain, then the three of chord.
TEST(ControlCommands, SetAndMapEachInItsOwnGrammar) {
    // Indices and names that do not exist are passed over, and values that run past the last
    // control are cut off. In "/n_fill 20 -1 3 0 c10" the indices are -1, 0 and 1 and the bus
    // rises with each: c10 falls before the first control, leaving c11 and c12. Mapping to -1, or
    // to a bare "a", removes the mapping and shows the stored value again. A request to a group
    // reaches the synths at any depth below it.
    const std::pair<std::string, std::string> cases[] = {
        {"/n_set 20 gain 5 3 0.5 4 9 nothing 9", "5.0 2.0 3.0 0.5"},
        {"/n_set 1 chord [ 7 c5 a2 9 ] 0 6", "6.0 7.0 c5 a2"},
        {"/n_set 20 0 [ x 5.0d 6 ]", "6.0 2.0 3.0 4.0"},
        {"/n_set 20 0 c5 1 c5 2 c5 0 a 1 8 2 c99999", "1.0 8.0 c5 4.0"},
        {"/n_setn 20 0 3 5.0d x c1 chord 2147483647 6", "5.0 6.0 c1 4.0"},
        {"/n_fill 20 -2 4 0.5 3 2147483647 9", "0.5 0.5 3.0 9.0"},
        {"/n_fill 0 chord 2147483647 0 c10", "1.0 c10 c11 c12"},
        {"/n_fill 20 -1 3 0 c10", "c11 c12 3.0 4.0"},
        {"/n_map 20 chord 4 0 4 0 -1", "1.0 c4 3.0 4.0"},
        {"/n_mapa 2 3 6", "1.0 2.0 3.0 a6"},
        {"/n_mapn 1 0 4 2147483647 1 -1 2", "c4 2.0 3.0 c7"},
        {"/n_mapan 20 chord 8 2 0 2147483647 4", "1.0 a8 a9 4.0"},
    };
    for (const auto& [request, values] : cases) {
        std::istringstream words(values);
        // The reply names group 2 with its one child: node 20, where -1 marks a synth, its
        // definition and its 4 controls. The later elements of chord go by index, as only the
        // first has the name.
        std::string expected = "/g_queryTree.reply 1 2 1 20 -1 pad 4";
        // The comma reads the next expected value before it is appended, so the first case ends in
        // "gain 5.0 chord 2.0 2 3.0 3 0.5".
        for (std::string word; const char* control : {" gain ", " chord ", " 2 ", " 3 "})
            expected += control + (words >> word, word);
        TreeRig rig;
        rig.expect({{request}});
        EXPECT_EQ(rig.ask("/g_queryTree 2 1"), expected) << "after " << request;

        const std::string command = request.substr(0, request.find(' '));
        // No node 9 exists, so each of these commands must name itself in its failure.
        rig.expect({{command + " 9 0 0 0", "/fail " + command + " Node 9 not found"}});
    }
}

// "h 0" finds synth 5 at the head of the root and "t 0" synth 6 at its tail. Unknown controls read
// as 0.0, and so does the part of a run past the end: four values from chord are 5.0 6.0 4.0 and a
// 0.0. A count of 5, above the number of controls, is refused instead. A mapped gain reads as its
// stored 1.0, not as the bus.
TEST(ControlCommands, ReadBackStoredValues) {
    CommandRig rig;
    rig.expect({
        {"/s_new pad 5 0 0 chord [ 7 8 ] gain c3"},
        {"/s_newargs pad 6 1 0 1 2 5 6 gain 1 0.5"},
        {"/s_get h 0 gain 2 nothing 4 -1", "/n_set 5 gain 1.0 2 8.0 nothing 0.0 4 0.0 -1 0.0"},
        {"/s_getn t 0 0 4 chord 4 2147483647 2 1 0",
         "/n_setn 6 0 4 0.5 5.0 6.0 4.0 chord 4 5.0 6.0 4.0 0.0 2147483647 2 0.0 0.0 1 0"},
        {"/s_getn 5 0 5", "/fail /s_getn index out of range"},
        {"/s_getn 5 0 -1", "/fail /s_getn index out of range"},
        {"/s_get 0 0", "/fail /s_get Node 0 not found"},
    });
}

TEST(Inspection, QueriesAndDumpsListTheTreeDepthFirst) {
    TreeRig rig;
    // The arguments are pairs of a group and a flag for controls. Each group is answered by
    // itself, and 12 fails as it is a synth.
    rig.expect(
        {{"/g_queryTree 0 0 2 0 12 0", "/g_queryTree.reply 0 0 2 1 3 10 -1 pad 2 1 20 -1 pad 11 -1 pad 12 -1 pad | "
                                       "/g_queryTree.reply 0 2 1 20 -1 pad | /fail /g_queryTree Group 12 not found"}});
    // Group 2 is asked for as well but shows only once, inside the dump of group 1.
    EXPECT_EQ(rig.logOf("/g_dumpTree 2 0 1 0"),
              "NODE TREE Group 1\n   10 pad\n   2 group\n      20 pad\n   11 pad\nEND NODE TREE Group 1\n");
    rig.ask("/n_set 20 gain c3 chord [ 0.1 a2 ]");
    // Each line reaches the log in one piece, as the log makes a line of every piece.
    rig.takeLog();
    rig.ask("/g_dumpTree 2 1");
    EXPECT_THAT(rig.takeLog(),
                testing::ElementsAre("NODE TREE Group 2\n", "   20 pad\n",
                                     "     gain: c3 chord: 0.10000000149012 a2 4\n", "END NODE TREE Group 2\n"));

    // A paused group does not print its own dump, and a trace of its parent names it without its
    // children. Resuming it does not bring out what was asked meanwhile.
    rig.ask("/n_run 2 0");
    EXPECT_EQ(rig.logOf("/g_dumpTree 2 0"), "");
    EXPECT_EQ(rig.logOf("/n_trace 2 1"), "TRACE Group 1\n   10 pad\n   2 group\n   11 pad\n");
    EXPECT_EQ(rig.logOf("/n_run 2 1"), "");
}

TEST(Inspection, ATracedSynthStillPlays) {
    CommandRig rig;
    Def def;
    def.out(0, {def.audioFeed({0.5f})});
    // Half the engine's block of 64, so the synth calculates twice in each block and the trace
    // shows two ticks.
    def.blockSize = 32;
    rig.start(def, {}, 5);
    rig.send("/n_trace", 5);
    rig.send("/g_dumpTree", 0, 0);
    // Printing replaces the usual way through the synth for this block, and the audio must come
    // out the same.
    EXPECT_EQ(rig.process(64)[0], Samples(64, 0.5f));
    // Each print is one whole line, as the log makes a line of every print.
    rig.takeLog();
    rig.send("/n_trace", 5);
    rig.process(64);
    const auto isOneLine = [](const std::string& text) { return text.find('\n') == text.size() - 1; };
    // An empty line, the header, and two ticks of seven lines each make 16.
    EXPECT_THAT(rig.takeLog(), testing::AllOf(testing::SizeIs(16), testing::Each(testing::Truly(isOneLine))));
    EXPECT_THAT(rig.logOf("/n_trace 5"),
                testing::MatchesRegex("\nTRACE 5  test    #units: 2, block size: 32, sr: 48000\n"
                                      "(tick [12] of 2:\n  unit 0 [A-Za-z]+\n    in [^\n]*\n    out 0.5\n"
                                      "  unit 1 Out\n    in  0 0.5\n    out\n){2}"));
    // A trace lasts for one block, so the next one prints nothing.
    EXPECT_EQ(rig.logOf("/none"), "");
}

/// Carries out the done action that its special index names.
void loadFinisher(engine::UnitInterfaceTable& table) {
    using engine::Unit;
    // The action is taken in the calc, so the node ends while the tree is being walked.
    const auto construct = [](Unit& unit) {
        unit.mCalcFunc = [](Unit& running, int) { Unit_DoneAction(running.mSpecialIndex, running); };
    };
    DefineUnit(table, "TestFinisher", sizeof(Unit), construct, nullptr, engine::Buffers::shared);
}

TEST(Inspection, ANodeThatEndsWhileItPrintsIsFreed) {
    // Action 2 frees the synth alone and leaves "1()"; action 14 frees the group around it as well
    // and leaves nothing.
    const std::tuple<int, const char*, const char*> cases[] = {
        {2, "/n_trace 5", "1()"}, {14, "/n_trace 1", ""}, {14, "/g_dumpTree 0 1", ""}};
    for (const auto& [doneAction, request, tree] : cases) {
        CommandRig rig({.families = {loadFinisher}});
        Def def;
        def.kr("TestFinisher", {}, 0, doneAction);
        rig.load(def);
        // One bundle holds the creation and the request to print, so the printing is already asked
        // for when the synth first runs.
        rig.sendPacket(oscBundle(1, {message("/g_new 1"), message("/s_new test 5 0 1"), message(request)}));
        rig.process(2 * rig.blockSize());
        EXPECT_EQ(rig.tree(), tree) << request;
    }
}

// With 200000 groups inside each other, a walk that called itself for each level could run out of
// stack. The trace, the query and the fill all have to cope with that depth.
TEST(Inspection, AnyDepthOfTreeIsSafe) {
    constexpr int kDepth = 200000;
    CommandRig rig({.options = "maxNodes=300000\nrealTimeMemorySize=40000"});
    for (int id = 1; id <= kDepth; ++id) {
        // Each group goes to the head of the one made before it, and the first to the root, as its
        // id - 1 is 0.
        rig.send("/g_new", id, 0, id - 1);
        rig.send("/n_trace", id);
    }
    EXPECT_THAT(rig.logOf("/none"), testing::HasSubstr("TRACE Group 1024\n"));
    // All groups were told to trace, but nothing is left over to be printed in a second block.
    EXPECT_EQ(rig.logOf("/none"), "");
    // A reply that does not fit is refused whole. The /n_fill walks from the root through all
    // groups and finds no synth to set.
    rig.expect({{"/g_queryTree 0 0 200000 0", "/fail /g_queryTree buffer overflow"}, {"/n_fill 0 0 9 1"}});
}

} // namespace
} // namespace zelkor::test
