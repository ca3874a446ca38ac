// The node tree, what it tells the clients, and its mirror.
#include "engine/graph.h"
#include "engine/hidden_world.h"
#include "engine/host_bridge.h"
#include "engine/node_functions.h"
#include "engine/node_mirror.h"
#include "engine/rt_pool.h"
#include "engine/world_functions.h"
#include "support/engine_rig.h"

#include <gmock/gmock.h>

#include <random>

namespace zelkor::test {
namespace {

using namespace engine;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// The values are sent as numbers in /s_new and /g_new, so their order must stay as it is.
enum AddAction { kHead, kTail, kBefore, kAfter, kReplace };

/// The ids below a group, such as "1 2[3] 4p", where p marks a paused node.
std::string outline(const Group& group) {
    // Calls itself for each nested group, so it suits shallow trees only. A node without a
    // predecessor gets no space before it, and an empty group shows as "1[]".
    std::string text;
    for (const Node* node = group.mHead; node; node = node->mNext) {
        text += (node->mPrev ? " " : "") + std::to_string(node->mID) + (node->mCalcFunc == Node_PausedCalc ? "p" : "");
        if (node->mIsGroup)
            text += "[" + outline(static_cast<const Group&>(*node)) + "]";
    }
    return text;
}

class Tree : public EngineRig {
public:
    explicit Tree(std::string options = "", MutableBytes mirror = {})
        : EngineRig({.options = std::move(options), .areas = {.nodeTreeRegion = mirror}}) {
        // The one control gives the synth a unit, which finish() needs to act on, and gives /n_set
        // something to set.
        Def def(kSynth);
        def.control("level", 0);
        load(def);
        // Without a registered client no node notifications would be sent. The answer is taken
        // away at once, so that tests see only what they cause themselves.
        send("/notify", 1);
        takeReplies();
    }

    void synth(int id, int target = 0, AddAction action = kTail) { send("/s_new", kSynth, id, int{action}, target); }
    void group(int id, int target = 0, AddAction action = kTail) { send("/g_new", id, int{action}, target); }
    // The node must exist, as the pointer is followed unchecked. Tests ask hasNode() where it may
    // be gone.
    Node& node(int id) { return *World_GetNode(world(), id); }
    // Stands for a unit that ends its synth, by calling the done action on the first unit
    // directly. The ID must be that of a synth that still exists.
    void finish(int id, int action) { Unit_DoneAction(action, *World_GetGraph(world(), id)->mUnits[0]); }

    // Plays one block, in which pending endings are carried out and queued notifications go out,
    // and returns what was sent.
    Lines afterBlock() {
        process(blockSize());
        return takeReplies();
    }

    static constexpr const char* kSynth = "a name of forty characters, to be cut off";
};

TEST(NodeTree, AutomaticIDsGoRoundAndPassOverThoseInUse) {
    Tree tree;
    tree.synth(-1);
    // Automatic IDs go down in steps of 8. From here the next is INT32_MIN, then the count starts
    // again at -8, and -16 is passed over because the first synth has it, which leaves -24.
    tree.world().mHidden->mLastAutomaticID = INT32_MIN + 8;
    for (int i = 0; i < 3; ++i)
        tree.synth(-1);
    EXPECT_EQ(outline(*tree.world().mTopGroup), "-16 -2147483648 -8 -24");
}

TEST(NodeTree, DoneActions) {
    const std::tuple<int, const char*, const char*> cases[] = {
        // The action of synth 5, and what is left of it between synths and between groups.
        {0, "1[3 4 5 6 7]", "1[3 4[40 41[42]] 5 6[60 61[62]] 7]"},
        {16, "1[3 4 5 6 7]", "1[3 4[40 41[42]] 5 6[60 61[62]] 7]"},
        {1, "1[3 4 5p 6 7]", "1[3 4[40 41[42]] 5p 6[60 61[62]] 7]"},
        {2, "1[3 4 6 7]", "1[3 4[40 41[42]] 6[60 61[62]] 7]"},
        {3, "1[3 6 7]", "1[3 6[60 61[62]] 7]"},
        {4, "1[3 4 7]", "1[3 4[40 41[42]] 7]"},
        {5, "1[3 6 7]", "1[3 4[] 6[60 61[62]] 7]"},
        {6, "1[3 4 7]", "1[3 4[40 41[42]] 6[] 7]"},
        {7, "1[6 7]", "1[6[60 61[62]] 7]"},
        {8, "1[3 4]", "1[3 4[40 41[42]]]"},
        {9, "1[3 4p 6 7]", "1[3 4p[40 41[42]] 6[60 61[62]] 7]"},
        {10, "1[3 4 6p 7]", "1[3 4[40 41[42]] 6p[60 61[62]] 7]"},
        {11, "1[3 6 7]", "1[3 4[41[]] 6[60 61[62]] 7]"},
        {12, "1[3 4 7]", "1[3 4[40 41[42]] 6[61[]] 7]"},
        {13, "1[]", "1[]"},
        {14, "", ""},
        {15, "1[3 4 6 7]", "1[3 4[40 41[42]] 6[60 61[62]] 7]"},
    };
    Tree tree;
    for (const auto& [action, amongSynths, amongGroups] : cases) {
        for (const bool groups : {false, true}) {
            // Empties the root group, so that each round can use the same IDs again.
            tree.send("/g_freeAll", 0);
            tree.group(1);
            for (int id = 3; id <= 7; ++id) {
                // In the second layout the even neighbours are groups with something nested: 4
                // becomes 4[40 41[42]]. This tells actions that free a neighbour from those that
                // empty it (5 and 6) or free only the synths within it (11 and 12).
                if (groups && id % 2 == 0) {
                    tree.group(id, 1);
                    tree.synth(10 * id, id);
                    tree.group(10 * id + 1, id);
                    tree.synth(10 * id + 2, 10 * id + 1);
                } else {
                    tree.synth(id, 1);
                }
            }
            // Action 15 lets the next node run again, so node 6 is paused for it beforehand and
            // must come out without the "p". For the other actions this changes nothing.
            tree.send("/n_run", 6, int{action != 15});
            tree.finish(5, action);
            tree.afterBlock();
            EXPECT_EQ(outline(*tree.world().mTopGroup), groups ? amongGroups : amongSynths) << action;
        }

        // Alone in the root group there are no neighbours, and the root must go on.
        tree.send("/g_freeAll", 0);
        tree.synth(5);
        tree.finish(5, action);
        // The root is asked to end as well and must ignore it, or the next round would have
        // nothing to build on.
        Node_End(tree.node(0));
        tree.afterBlock();
        // Actions 2 to 15 all free the synth itself, even with no neighbour to act on. 0, 1 and
        // the unknown 16 leave it.
        EXPECT_EQ(tree.hasNode(5), action < 2 || action > 15) << action;
    }
}

TEST(NodeTree, EndingIsFinal) {
    Tree tree;
    tree.synth(1);
    tree.afterBlock();
    tree.finish(1, 2);
    // The ended synth is still found by its ID, because it goes only in the next block. Neither
    // this pause nor the /n_run after it may add an /n_off or /n_on to the one /n_end.
    tree.finish(1, 1);
    tree.send("/n_run", 1, 0, 1, 1);
    EXPECT_THAT(tree.afterBlock(), ElementsAre("/n_end 1 0 -1 -1 0"));
}

TEST(NodeTree, NotificationsCarryTheLinksOfTheirMoment) {
    Tree tree;
    // Builds 1 2[3[4] 5] 6 under the root.
    tree.synth(1);
    tree.group(2);
    tree.group(3, 2);
    tree.synth(4, 3);
    tree.synth(5, 2);
    tree.synth(6);
    tree.afterBlock();

    tree.send("/n_query", 2);
    // Off, off again, on: the second off changes nothing and must send nothing.
    tree.send("/n_run", 2, 0, 2, 0, 2, 1);
    // Freeing the group reports its contents first, from the inside out: 4, 3, 5 and then 2. The
    // contents are reported without links, while 2 still names its neighbours 1 and 6.
    tree.send("/n_free", 2);
    tree.synth(7, 1, kReplace);
    tree.send("/n_after", 7, 6);
    // Queued last but sent first: triggers go ahead of replies, and both ahead of the node
    // notifications.
    Node_SendReply(tree.node(6), 8, "/reply", Samples{1, 2});
    Node_SendTrigger(tree.node(6), 9, 0.5);
    // After the ID come parent, previous, next and whether it is a group, with head and tail for
    // groups. Node 7 thus starts before 6 in /n_go and follows it in /n_move, although both are
    // sent in the same block.
    EXPECT_THAT(tree.afterBlock(),
                testing::ElementsAreArray({"/tr 6 9 0.5", "/reply 6 8 1.0 2.0", "/n_info 2 0 1 6 1 3 5",
                                           "/n_off 2 0 1 6 1 3 5", "/n_on 2 0 1 6 1 3 5", "/n_end 4 -1 -1 -1 0",
                                           "/n_end 3 -1 -1 -1 1 -1 -1", "/n_end 5 -1 -1 -1 0", "/n_end 2 0 1 6 1 -1 -1",
                                           "/n_end 1 -1 -1 -1 0", "/n_go 7 0 -1 6 0", "/n_move 7 0 6 -1 0"}));
}

TEST(NodeTree, IDsAreGivenAndRefused) {
    // The root counts as one of the five, so four more nodes fit.
    Tree tree("maxNodes=5");
    tree.synth(-1);
    tree.group(-1);
    // As a target, -1 names the last automatic ID, here the group -24.
    tree.synth(1, -1);
    tree.synth(-2);
    tree.synth(1);
    // Turns synth 1 into -32 where it stands, which sets the ID free for the next synth. Clients
    // see this as the end of 1.
    tree.send("/s_noid", 1);
    tree.synth(1);
    tree.group(2);
    EXPECT_EQ(outline(*tree.world().mTopGroup), "-16 -24[-32] 1");
    // The /fail replies go ahead of the queued notifications, while each refused notice keeps its
    // place among them. Nodes with automatic IDs are not announced, and the reserved ID -2 gets
    // only its /fail.
    EXPECT_THAT(tree.afterBlock(),
                ElementsAre("/fail /s_new negative node IDs are reserved", "/fail /s_new duplicate node ID",
                            "/fail /g_new too many nodes", "/n_go 1 -24 -1 -1 0",
                            "/zelkor/node/refused 1 /s_new duplicate node ID", "/n_end 1 -24 -1 -1 0",
                            "/n_go 1 0 -24 -1 0", "/zelkor/node/refused 2 /g_new too many nodes"));
}

TEST(NodeTree, DepthCostsNoStack) {
    constexpr int kDepth = 300000;
    // Room for the root, 300000 groups and one synth.
    Tree tree("maxNodes=300002\nrealTimeMemorySize=65536");
    for (int id = 1; id <= kDepth; ++id) {
        Group* group;
        ASSERT_EQ(Group_New(tree.world(), id, group), Error::none);
        // Each group goes into the one made just before, with the root as 0, so the tree is a
        // single chain.
        Group_AddHead(static_cast<Group&>(tree.node(id - 1)), *group);
    }
    tree.synth(kDepth + 1, kDepth);
    // The synth ends at the very bottom, so the block has to walk the whole chain to reach it. A
    // walk that called itself for each level would need 300000 nested calls.
    tree.finish(kDepth + 1, 2);
    tree.afterBlock();
    EXPECT_EQ(tree.world().mNumGraphs, 0u);
    // Setting, deep freeing and freeing each go down the chain by themselves and must also do
    // without nested calls.
    tree.send("/n_set", 0, "level", 1);
    tree.send("/g_deepFree", 0);
    tree.send("/n_free", 1);
    EXPECT_EQ(tree.world().mNumGroups, 1u);
}

TEST(NodeMessages, OverflowIsReportedAtOnceAndThenOnceASecond) {
    Tree tree;
    const auto flood = [&](int count) {
        for (int i = 0; i < count; ++i)
            Node_SendTrigger(tree.node(0), i, 0);
        // The queue holds 1023 entries, so this many go out however many more were asked for.
        EXPECT_EQ(tree.afterBlock().size(), 1023u);
    };
    flood(1024);
    EXPECT_THAT(tree.takeLog(),
                ElementsAre("ERROR: 1 node notification dropped: more than 1023 in one block (1 since start)"));
    // The two dropped here wait for a full second since the first report. This flood's own block
    // and 48000 - 128 more samples make 48000 - 64, and one last block completes it.
    flood(1025);
    tree.process(48000 - 128);
    EXPECT_THAT(tree.takeLog(), IsEmpty());
    tree.process(64);
    EXPECT_THAT(tree.takeLog(),
                ElementsAre("ERROR: 2 node notifications dropped: more than 1023 in one block (3 since start)"));
}

TEST(NodeMessages, RepliesThatCannotGoAreDroppedAndFreed) {
    Tree tree;
    // The pool must get back to this level, so a reply that is dropped may not keep its memory.
    const size_t free = World_Pool(tree.world()).totalFree();
    Node& node = tree.node(0);
    Node_SendReply(node, 0, "/zuzarader/asset/released", {});
    // Fits into the queue but not into a reply, so it is dropped only when the block sends it.
    // That is why its line comes last in the log.
    Node_SendReply(node, 0, "/long", Samples(1700));
    // 4194304 floats of 4 bytes and 8 bytes more make the 16777224 that the pool cannot give.
    Node_SendReply(node, 0, "/huge", Samples(1 << 22));
    for (int i = 0; i < 1100; ++i)
        Node_SendReply(node, i, "/many", {});

    // /long took one of the 1023 places, so 1022 of the 1100 fit. Of the 78 that did not, only the
    // first five are logged.
    EXPECT_EQ(tree.afterBlock().size(), 1022u);
    const auto full = testing::Eq("[Node_SendReply] ERROR: mNodeMsgs FIFO full — dropped /many for node 0");
    EXPECT_THAT(tree.takeLog(), ElementsAre(HasSubstr("reserved address"), HasSubstr("World_Alloc(16777224) failed"),
                                            full, full, full, full, full, HasSubstr("buffer overflow")));
    EXPECT_EQ(World_Pool(tree.world()).totalFree(), free);
}

TEST(NodeMessages, RefusedRepliesDoNotFloodTheLog) {
    Tree tree;
    for (int i = 0; i < 2500; ++i)
        Node_SendReply(tree.node(0), i, "/zuzarader/asset/released", {});
    EXPECT_THAT(tree.afterBlock(), IsEmpty());
    EXPECT_THAT(tree.takeLog(), testing::SizeIs(5 + 2)); // the first five, the 1000th and the 2000th
}

// The layout of the mirror: the header and then as many entries as fit. The engine is given only
// the bytes, so their number has to tell it the capacity.
template <size_t Capacity>
struct MirrorRegion {
    MirrorHeader header;
    MirrorEntry entries[Capacity];

    MutableBytes bytes() { return {reinterpret_cast<uint8_t*>(this), sizeof *this}; }
};

TEST(NodeMirror, FollowsRandomChangesOfTheTree) {
    MirrorRegion<64> region;
    // Filled with rubbish, so that the engine must set up each entry and the header itself.
    std::ranges::fill(region.bytes(), 0xee);
    Tree tree("maxNodes=64", region.bytes());
    // A constant seed, so that a failure comes back at the same step.
    std::mt19937 random(4);
    // Few IDs, so that they often collide and name existing nodes. 0 is the root, which gets its
    // share of commands too.
    const auto anyID = [&] { return static_cast<int>(random() % 24); };

    for (int step = 0; step < 5000; ++step) {
        const int id = anyID(), target = anyID();
        const auto action = static_cast<AddAction>(random() % 5);
        static constexpr const char* kOnOne[] = {"/n_free", "/g_freeAll", "/g_deepFree", "/s_noid"};
        static constexpr const char* kOnTwo[] = {"/n_before", "/n_after", "/g_head", "/g_tail"};
        // Of seven draws, one frees or renames, two move, two make synths and two make groups.
        // Many are refused, and the mirror must be right after those as well.
        switch (random() % 7) {
        case 0: tree.send(kOnOne[random() % 4], id); break;
        case 1:
        case 2: tree.send(kOnTwo[random() % 4], id, target); break;
        case 3:
        case 4: tree.synth(id, target, action); break;
        default: tree.group(id, target, action); break;
        }

        uint32_t count = 0;
        for (const MirrorEntry& entry : region.entries) {
            if (entry.nodeID == kNoNode)
                continue;
            ++count;
            // Each entry must name a living node, and the count must equal the number of nodes in
            // the tree, so that neither stale nor missing entries pass.
            ASSERT_TRUE(tree.hasNode(entry.nodeID)) << step;
            const NodePlace place = Node_Place(tree.node(entry.nodeID));
            ASSERT_EQ(std::tie(entry.parentID, entry.prevID, entry.nextID, entry.headID),
                      std::tie(place.parent, place.prev, place.next, place.head))
                << step;
            ASSERT_EQ(entry.isGroup, place.isGroup);
            // Names are cut to 31 characters and a closing zero.
            ASSERT_STREQ(entry.defName, place.isGroup ? "group" : "a name of forty characters, to ");
        }
        ASSERT_EQ(count, tree.world().mNumGraphs + tree.world().mNumGroups);
        ASSERT_EQ(count, region.header.nodeCount);
        // Odd would tell a reader that an update is still being written.
        ASSERT_EQ(region.header.changeCount % 2, 0u) << step;
    }
    // Makes sure that the run was not mostly refused commands: with two counts for each update,
    // more than 1000 updates took place.
    EXPECT_GT(region.header.changeCount, 2000u);
}

TEST(NodeMirror, CountsTheNodesItHasNoRoomFor) {
    MirrorRegion<2> region{};
    Tree tree("", region.bytes());
    const auto counts = [&] {
        return std::array{region.header.changeCount, region.header.nodeCount, region.header.droppedCount};
    };
    for (const int id : {1, 2, 3})
        tree.synth(id);
    // Only the root and synth 1 have entries. Node 2 has none, so its move finds nothing to write.
    tree.send("/g_head", 0, 2);
    // Each update moves the change count by two: odd while it is written, even once it is whole.
    EXPECT_THAT(counts(), ElementsAre(4, 2, 2));
    // A node without an entry goes: only the dropped count falls, and there is no update for
    // readers to notice.
    tree.send("/n_free", 3);
    EXPECT_THAT(counts(), ElementsAre(4, 2, 1));
    tree.send("/n_free", 1);
    // With 1 gone there is room, and 2, once moved, is in the mirror. That makes two more updates,
    // from 4 to 8, and nothing is left out.
    tree.send("/g_tail", 0, 2);
    EXPECT_THAT(counts(), ElementsAre(8, 2, 0));
}

} // namespace
} // namespace zelkor::test
