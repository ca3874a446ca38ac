// Reading arguments, performing packets, and the commands about the engine as a whole.
#include "engine/commands/async_command.h"
#include "engine/commands/command_rig.h"
#include "engine/commands/request.h"
#include "engine/graph.h"
#include "engine/node_functions.h"
#include "engine/unit_interface.h"
#include "engine/world_functions.h"

#include <random>

namespace zelkor::test {
namespace {

using namespace engine;
using namespace std::string_view_literals;
using testing::HasSubstr;

// The text must be a string_view literal where it holds zero bytes, as a plain literal would end
// at the first of them.
Packet raw(std::string_view bytes) { return {bytes.begin(), bytes.end()}; }
// The time tag 1 means "immediately" in OSC, so the elements are performed on arrival.
Packet bundle(const std::vector<Packet>& elements) { return oscBundle(1, elements); }

TEST(OscArgReader, ConvertsNumbersAndStepsOverEveryOtherType) {
    const Packet blob = {1, 2, 3, 4, 5};
    const Packet packet = buildOscMessage("/", -3.9f, 1e10f, NAN, 7, 2.5, 2.5, int64_t{9}, "text", blob, OscFlag::yes,
                                          OscTime{3}, 8, "name", blob);
    // The address "/" fills four bytes with its padding, and the reader starts at the type tags
    // behind it.
    OscArgReader args(Bytes(packet).subspan(4));
    // A float is cut towards zero, and one too large for an int32 stops at the limit. NaN gives 0,
    // not the fallback of 5, because it is still a number argument.
    EXPECT_EQ(args.getInt(), -3);
    EXPECT_EQ(args.getInt(), INT32_MAX);
    EXPECT_EQ(args.getInt(5), 0);
    EXPECT_EQ(args.getFloat(), 7);
    EXPECT_EQ(args.getFloat(), 2.5f);
    // getInt takes neither the second 2.5, a double, nor the int64, the string, the blob, the flag
    // or the time. It gives the fallback for each but moves past it, so the reader arrives at the
    // 8 with its place intact.
    for (int skipped = 0; skipped < 6; ++skipped)
        EXPECT_EQ(args.getInt(-1), -1);
    // The 8 is no string, so the fallback is given and the 8 is used up.
    EXPECT_EQ(args.getString("fallback"), "fallback");
    EXPECT_EQ(args.getStringChecked(), "name");
    EXPECT_THAT(args.getBlob(), testing::ElementsAreArray(blob));
    EXPECT_FALSE(args.hasMore());
    // At the end there is no string at all, which differs from an argument of another type: the
    // fallback is not used.
    EXPECT_EQ(args.getString("fallback"), std::nullopt);
}

TEST(OscArgReader, MalformedArgumentsGiveTheFallbacks) {
    const auto reader = [](std::string_view bytes) { return OscArgReader(asBytes(bytes)); };
    // The type tags have no terminating zero in their four bytes. In the next two cases the tags
    // are sound but the data is short: three bytes for an int32, four for a double.
    EXPECT_EQ(reader(",iii").getInt(5), 5);
    EXPECT_EQ(reader(",i\0\0\0\0\1"sv).getInt(5), 5);
    EXPECT_EQ(reader(",d\0\0\1\1\1\1"sv).getDouble(5), 5);
    EXPECT_EQ(reader(",s\0\0abcd"sv).getString(), "");
    // The string ends properly but its padding holds an "x". getString accepts that, and
    // getStringChecked gives an empty string.
    EXPECT_EQ(reader(",s\0\0a\0\0x"sv).getString(), "a");
    EXPECT_EQ(reader(",s\0\0a\0\0x"sv).getStringChecked(), "");
    // The blob claims 5 bytes where 4 follow; the next claims a size of -4. Both come out empty.
    EXPECT_TRUE(reader(",b\0\0\0\0\0\5abcd"sv).getBlob().empty());
    EXPECT_TRUE(reader(",b\0\0\xff\xff\xff\xfc"sv).getBlob().empty());
}

TEST(Packets, CommandsAreFoundByNameOrNumberAndReportedAsAddressed) {
    CommandRig rig;
    // An address without its slash finds the same command, and failures repeat it as it was
    // written. A doubled slash or a shortened name finds nothing.
    rig.expect({{"/none"},
                {"sync 4", "/synced 4"},
                {"n_free 9", "/fail n_free Node 9 not found"},
                {"//sync", "/fail //sync Command not found"},
                {"/syn", "/fail /syn Command not found"}});
    // A zero first byte marks a command given by number, and the last of the four bytes, here 11,
    // chooses it. The failure then uses the name that belongs to the number.
    EXPECT_EQ(rig.ask(raw("\0\7\7\x0b,i\0\0\0\0\0\x09"sv)), "/fail /n_free Node 9 not found");
    // The data directly follows the address, and its four bytes are still read as the integer 9.
    EXPECT_EQ(rig.ask(raw("/sync\0\0\0\0\0\0\x09"sv)), "/synced 9") << "without type tags";
    // These numbers belong to no command, so the name in the reply is empty, which leaves two
    // spaces in a row.
    for (const uint8_t number : {13, 66, 70, 255})
        EXPECT_EQ(rig.ask(Packet{0, 0, 0, number}), "/fail  Command not found");
    EXPECT_THAT(rig.ask(std::string(60000, 'x')), testing::EndsWith("xx Command not found"));

    EXPECT_EQ(rig.logOf("/n_free 9"), "/n_free: Node 9 not found - nothing to free");
    EXPECT_EQ(rig.logOf("/n_run 9 1"), "WARNING: /n_run failed - Node 9 not found");
    EXPECT_EQ(rig.logOf("/what 1"), "Command not found: [ \"/what\", 1 ]\n");
}

TEST(Packets, MalformedOnesAreLoggedAfterTheirSoundElements) {
    // The tail stands where the next element of the bundle would begin. The sound element before
    // it is still performed, hence the "/synced 1" in those cases.
    const auto withTail = [](std::string_view tail) {
        Packet packet = bundle({message("/sync 1")});
        packet.insert(packet.end(), tail.begin(), tail.end());
        return packet;
    };
    // Each packet has the replies and the one log line it must cause. The sizes follow from the
    // layout: a bundle has a header of 16 bytes and 4 more for the size of each element, so 65520
    // bytes inside give 65540. The tail "\0\1\0\4" claims that same size for an element.
    const std::tuple<Packet, std::string, std::string> cases[] = {
        {raw("/syn"), "", "ERROR: Command name has no end inside the message (data size: 4)"},
        {raw("\0\0"sv), "", "ERROR: Integer command too short: 2 bytes"},
        {Packet(65540), "", "ERROR: PerformOSCMessage invalid size: 65540"},
        {raw("#bundle\0\0\0\0\0"sv), "", "ERROR: Bundle too small: 12 bytes (min 16)"},
        {bundle({Packet(65520)}), "", "ERROR: Bundle too large: 65540 bytes"},
        {withTail("ab"), "/synced 1", "ERROR: Bundle truncated at message 1 (need 4 bytes, have 2)"},
        {withTail("\xff\xff\xff\xfc"), "/synced 1", "ERROR: Invalid message size -4 at message 1"},
        {withTail("\0\1\0\4"sv), "/synced 1", "ERROR: Message 1 too large: 65540 bytes"},
        {withTail("\0\0\0\x08/abc"sv), "/synced 1", "ERROR: Message 1 overflows bundle (size=8, avail=4)"},
        {withTail("\0\0\0\2/abc"sv), "/synced 1", "ERROR: Message 1 size 2 is not a multiple of 4"},
    };
    CommandRig rig;
    for (const auto& [packet, replies, line] : cases) {
        EXPECT_EQ(rig.ask(packet), replies) << line;
        EXPECT_EQ(rig.takeLog(), Lines{line});
    }
}

TEST(Packets, LengthAndNestingAreBounded) {
    CommandRig rig;
    // 300 elements are sent and the first 256 performed; the rest are dropped with a single
    // warning.
    rig.sendPacket(bundle(std::vector(300, message("/sync 1"))));
    EXPECT_EQ(rig.takeReplies().size(), 256u);
    EXPECT_EQ(rig.takeLog(), Lines{"WARNING: Bundle hit message limit (256)"});

    Packet nested = message("/sync 1");
    // Nine bundles around the message put the innermost at depth 8 when the outermost is 0, which
    // is just allowed. One more makes it 9, and then only that innermost bundle is skipped while
    // its sibling "/sync 2" is performed.
    for (int level = 0; level < 9; ++level)
        nested = bundle({nested});
    EXPECT_EQ(rig.ask(nested), "/synced 1");
    EXPECT_EQ(rig.ask(bundle({nested, message("/sync 2")})), "/synced 2");
    EXPECT_EQ(rig.takeLog(), Lines{"ERROR: Bundle nesting too deep (9 > 8), skipping"});

    Packet chain = message("/sync 3");
    // Each /b_zero carries the next message as its completion. The chain ends at the 129th
    // command, whose failure is sent first; the 128 around it then report that they are done, from
    // the inside out. "/sync 3" is not reached.
    for (int level = 0; level < 2000; ++level)
        chain = buildOscMessage("/b_zero", 0, chain);
    rig.sendPacket(chain);
    Lines expected(129, "/done /b_zero 0");
    expected.front() = "/fail /b_zero out of real time memory";
    EXPECT_EQ(rig.takeReplies(), expected);
}

/// Takes all of the real-time pool and gives it back when it goes.
struct FullPool {
    // Blocks of 16 MiB are tried first, then of half that size and so on down to one byte, and
    // each size is taken until it fails. What is left cannot hold even the smallest request.
    explicit FullPool(World& world) : world(world) {
        for (size_t size = size_t{1} << 24; size > 0; size /= 2)
            while (void* block = World_Alloc(world, size))
                blocks.push_back(block);
    }
    ~FullPool() {
        for (void* block : blocks)
            World_Free(world, block);
    }

    // The world must outlive this object, which frees its blocks there.
    World& world;
    std::vector<void*> blocks;
};

TEST(Packets, StagedCommandsAndRepliesNeedRoomInThePool) {
    CommandRig rig;
    // Buffer 1 exists before the pool is filled, so the commands on it fail for want of memory and
    // not of a buffer.
    rig.ask("/b_alloc 1 4");
    const std::vector<std::string> requests{"/b_alloc 1 8", "/b_free 1",       "/b_zero 1", "/b_gen 1 sine1 1 1",
                                            "/b_query 1",   "/b_read 1 a.wav", "/sync 2",   "/notify 1",
                                            "/status",      "/c_get 0",        "/d_recv"};
    {
        // The pool is full only within this scope. When it ends the memory is back, and the
        // commands below have to work again.
        const FullPool full(rig.world());
        for (const std::string& request : requests) {
            const std::string command = request.substr(0, request.find(' '));
            const Packet packet =
                command == "/d_recv" ? buildOscMessage("/d_recv", Def::encodeAll({Def("a")})) : message(request);
            EXPECT_EQ(rig.ask(packet), "/fail " + command + " out of real time memory") << request;
        }
    }
    EXPECT_EQ(rig.ask("/sync 2"), "/synced 2");
    EXPECT_EQ(rig.ask("/b_zero 1"), "/done /b_zero 1");
}

TEST(Packets, ACompletionMessageMustHoldSomething) {
    CommandRig rig;
    PerformCompletionMsg(rig.world(), {}, {});
    EXPECT_EQ(rig.takeLog(), Lines{"PerformCompletionMsg: empty completion message"});
    // A command with an empty blob for its completion has none, and performs nothing.
    EXPECT_EQ(rig.ask(buildOscMessage("/b_alloc", 0, 8, 1, Packet{})), "/done /b_alloc 0");
    EXPECT_EQ(rig.takeLog(), Lines{});
}

TEST(Packets, ErrorReportsCanBeSwitchedOff) {
    CommandRig rig;
    const Packet bad = message("/n_free 9");
    const std::string failure = "/fail /n_free Node 9 not found";
    // -1 and -2 switch the reports off and on inside the bundle only. The first bad command is
    // therefore silent and the second reported, and the closing -1 does not carry over: the next
    // failure after the bundle is reported.
    EXPECT_EQ(rig.ask(bundle({message("/error -1"), bad, message("/error -2"), bad, message("/error -1")})), failure);
    // "/error 0" lasts beyond its packet and silences the /fail and the log line. It does not
    // cover the failure of /b_alloc below, which is still sent.
    rig.expect({{"/error 5"}, {"/n_free 9", failure}, {"/error 0"}, {"/cmd nobody"}});
    EXPECT_EQ(rig.logOf(bad), "");
    rig.expect({{"/b_alloc 0 0", "/fail /b_alloc failed 0"}, {"/error 1"}, {"/n_free 9", failure}});
}

TEST(Packets, AreDumpedAsTextAndHex) {
    CommandRig rig;
    rig.ask("/dumpOSC 1");
    // A blob is shown by its size alone, and an int64 as a question mark.
    EXPECT_EQ(rig.logOf(buildOscMessage("/none", 1.5f, 0.25, "a", Packet(5), OscFlag::yes, OscFlag::nil,
                                        OscFlag::arrayBegin, int64_t{1}, OscFlag::arrayEnd, 7)),
              "dumpOSC: [ \"/none\", 1.5, 0.25, \"a\", DATA[5], true, nil, [, ? ], 7 ]\n");
    // A longer text is cut to 1023 characters.
    EXPECT_EQ(rig.logOf(buildOscMessage("/none", std::string(2000, 'x'), 1)).size(), 1023u);
    // 1 prints text, and 3 prints text and hex. The command number 0 and the bytes 00 00 01 ff,
    // which are 511, show both forms.
    rig.ask("/dumpOSC 3");
    EXPECT_EQ(rig.logOf(Packet{0, 0, 0, 0, 0, 0, 1, 0xff}),
              "dumpOSC: [ 0, 511 ]\nOSC HEX (8 bytes): 00 00 00 00 00 00 01 ff \n");
    EXPECT_THAT(rig.logOf(Packet(68)), testing::EndsWith("00 ...\n"));
}

// Random commands, with arguments that are often wrong, go through the engine. The replies are not
// compared with expected ones; it is enough that the engine survives, that none of them reads as
// MALFORMED, and that the tree can be emptied at the end.
TEST(Packets, NoMixOfCommandsAndArgumentsBreaksTheEngine) {
    const char* const words[] = {"0",     "0",          "1",           "1",  "2", "3",   "4",    "-1",
                                 "-2",    "2147483647", "-2147483648", "[",  "]", "h",   "u",    "gain",
                                 "chord", "pad",        "c1",          "a2", "a", "1.5", "2.0d", "5h"};
    // The fixed seed gives the same sequence in each run, so a failure can be repeated.
    std::mt19937 random(1);
    CommandRig rig({.options = "numBuffers=4"});
    Def pad("pad");
    pad.addControl("chord", {1, 2, 3});
    for (int round = 0; round < 20000; ++round) {
        // The random commands free and change what they hit, so definitions, nodes and a buffer
        // are set up again every 100 rounds to give later rounds something to act on.
        if (round % 100 == 0) {
            rig.send("/d_recv", pad.encode());
            for (const char* setUp : {"/g_new 1 0 0 2 1 1", "/s_new pad 3 0 1", "/s_new pad 4 1 0", "/b_alloc 1 9"})
                rig.ask(setUp);
        }
        std::string text = "/"; // as long as a command's number
        for (size_t count = random() % 9; count > 0; --count)
            text.append(" ").append(words[random() % std::size(words)]);
        Packet whole = message(text);
        // The four bytes of the address become a command number from 0 to 69.
        storeBig<uint32_t>(whole.data(), random() % 70);
        // One packet in eight loses the four bytes after the number, where the type tags begin.
        // Even a message without arguments has 8 bytes, so the range exists.
        if (random() % 8 == 0)
            whole.erase(whole.begin() + 4, whole.begin() + 8);
        // One packet in four is cut to a random length, which can be as short as one byte.
        const size_t size = random() % 4 == 0 ? 1 + random() % whole.size() : whole.size();
        ASSERT_THAT(rig.ask(Packet(whole.begin(), whole.begin() + size)), testing::Not(HasSubstr("MALFORMED"))) << text;
        rig.takeLog();
    }
    rig.ask("/g_freeAll 0");
    // After the 1 come the counts of units, synths and groups. Only the root group is left.
    EXPECT_THAT(rig.ask("/status"), testing::StartsWith("/status.reply 1 0 0 1 "));
}

TEST(ServerCommands, Report) {
    struct Rig : CommandRig {
        // Shows in the log that /clearSched reaches the host.
        void clearSchedule() override { log("cleared"); }
    } rig;
    Def def("one");
    def.control("a", 1);
    rig.load(def);
    const std::string memory = rig.ask("/rtMemoryStatus");
    rig.expect({{"/version", "/version.reply Tamberlo - Zelkor 0 106 .3  "},
                {"/s_new one 1 0 0"},
                {"/g_new 2 0 0 3 0 0"},
                {"/status", "/status.reply 1 1 1 3 2 0.0 0.0 48000.0d 48000.0d"}});
    EXPECT_THAT(memory, testing::MatchesRegex("/rtMemoryStatus.reply 8[0-9]{6} 8[0-9]{6}"));
    // The replies are compared as text, which agrees with the order of the numbers while both have
    // seven digits. The exact match below shows that freeing the nodes gives all their memory
    // back.
    EXPECT_LT(rig.ask("/rtMemoryStatus"), memory);
    rig.expect({{"/g_freeAll 0"}, {"/rtMemoryStatus", memory}});

    // The client keeps its id 7 when it registers again without one, and leaving a second time is
    // an error.
    rig.expect({{"/notify 1 7", "/done /notify 7 32"},
                {"/notify 1", "/done /notify 7 32"},
                {"/notify 0", "/done /notify"},
                {"/notify 0", "/fail /notify not registered\n"}});
    EXPECT_EQ(rig.logOf("/clearSched"), "cleared");
    EXPECT_THAT(rig.ask("quit"), testing::MatchesRegex("/fail /quit the engine cannot end its host[^|]*"));
    EXPECT_THAT(rig.ask("/d_loadDir x"), testing::StartsWith("/fail /d_loadDir the engine does not read files"));
}

TEST(DefinitionCommands, LoadAndFree) {
    // The rig's "pad" takes one of the three places, so a file with two definitions fits and one
    // with three does not.
    CommandRig rig({.options = "maxGraphDefs=3"});
    // The completion message makes synth 1, so its /n_go shows that it was performed. The failed
    // loads do not perform it.
    const auto receive = [&](const Packet& file) {
        return rig.ask(buildOscMessage("/d_recv", file, message("/s_new a 1 0 0")));
    };
    rig.ask("/notify 1");
    EXPECT_EQ(receive({}), "/fail /d_recv wrong argument type");
    EXPECT_EQ(receive(raw("nonsense")), "/fail /d_recv not a synthdef");
    EXPECT_EQ(receive(Def::encodeAll({})), "/fail /d_recv failed to load synthdef");
    EXPECT_EQ(receive(Def::encodeAll({Def("a"), Def("b"), Def("c")})), "/fail /d_recv failed to load synthdef");
    EXPECT_EQ(receive(Def::encodeAll({Def("a"), Def("b")})), "/done /d_recv | /n_go 1 0 -1 -1 0");
    // An argument that is no string ends /d_free, so b survives the first request. In the second,
    // a is still in use by synth 1 and is reported as removed only when that synth is freed, and
    // the missing c ends the list before pad.
    rig.expect({{"/d_free 1 b", "/fail /d_free SynthDef not found"},
                {"/d_free a b c pad", "/d_removed b | /fail /d_free SynthDef not found"},
                {"/n_free 1", "/d_removed a | /n_end 1 0 -1 -1 0"},
                {"/d_freeAll", "/d_removed pad"}});
}

/// Each stage replies with its number, and the one whose number the command was given fails.
template <int kStage>
bool stage(World*, void* failing, ReplyTarget* sender) {
    // The reply goes out before the result is given, so a failing stage is still seen in the
    // replies.
    SendReply(*sender, "/stage", kStage);
    return *static_cast<int32_t*>(failing) != kStage;
}

void stagedCommand(World& world, const void*, OscArgReader& args, const ReplyTarget& sender) {
    int32_t failing = args.getInt();
    ReplyTarget reply = sender;
    // The "/synced 1" it causes marks the point among the stages at which the completion message
    // is performed.
    Packet completion = message("/sync 1");
    DoAsyncPlugInCmdWithReply(
        &world, &reply, "staged", &failing, stage<2>, stage<3>, stage<4>,
        [](World* cleaned, void*) { World_Print(*cleaned, "clean"); }, static_cast<int32_t>(completion.size()),
        completion.data());
}

/// Frees its own synth in stage 2 when its argument says so.
void unitCommand(Unit& unit, OscArgReader& args, const ReplyTarget& sender) {
    // The comma deletes the synth and then gives true, so the command goes on to its next stage.
    const auto free = [](Unit* own, void*, ReplyTarget*) { return Node_Delete(*own->mParent), true; };
    // The unit is null once its synth is gone, so a stage has to test it before use.
    const auto show = [](Unit* own, void*, ReplyTarget* to) { return SendReply(*to, own ? "/live" : "/gone"); };
    ReplyTarget reply = sender;
    Packet completion = message("/sync 1");
    // The plus turns the lambda into a function pointer, which the conditional needs to find a
    // common type with nullptr.
    DoAsyncUnitCommand(&unit, &reply, "work", nullptr, args.getInt() ? +free : nullptr, show, nullptr, nullptr,
                       static_cast<int32_t>(completion.size()), completion.data());
}

void loadCommands(UnitInterfaceTable& table) {
    DefinePlugInCmd(table, "staged", stagedCommand, nullptr);
    // Its completion message is larger than the whole pool.
    DefinePlugInCmd(
        table, "overgrown",
        [](World& world, const void*, OscArgReader&, const ReplyTarget& sender) {
            static std::vector<uint8_t> completion(64 << 20);
            ReplyTarget reply = sender;
            DoAsyncPlugInCmd(
                &world, &reply, "overgrown", nullptr, nullptr, nullptr, nullptr,
                [](World* cleaned, void*) { World_Print(*cleaned, "clean"); }, int32_t(completion.size()),
                completion.data());
        },
        nullptr);
    DefinePlugInCmd(
        table, "throwing",
        [](World&, const void*, OscArgReader&, const ReplyTarget&) { throw std::range_error("far"); }, nullptr);
    DefineUnit(
        table, "TestWorker", sizeof(Unit), [](Unit&) {}, nullptr, Buffers::shared);
    DefineUnitCmdWithReply(table, "TestWorker", "work", unitCommand);
    // Its synth has left the tree by the time its destructor runs.
    DefineUnit(
        table, "TestLeaver", sizeof(Unit), [](Unit&) {},
        [](Unit& unit) {
            // The unit logs the result of its own call, so the test can see that a destructor is
            // refused and gets 1.
            const int32_t code =
                DoAsyncUnitCommand(&unit, nullptr, "late", nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
            World_Print(*unit.mWorld, "answered %d", code);
        },
        Buffers::shared);
}

TEST(FamilyCommands, RunTheirStagesInOrderAndAlwaysCleanUp) {
    CommandRig rig({.families = {loadCommands}});
    // A stage that fails stops those after it. The completion message runs between stages 3 and 4,
    // so a failure in 4 comes too late to prevent it and only holds back the /done.
    rig.expect({{"/cmd staged", "/stage 2 | /stage 3 | /synced 1 | /stage 4 | /done staged"},
                {"/cmd staged 2", "/stage 2"},
                {"/cmd staged 3", "/stage 2 | /stage 3"},
                {"/cmd staged 4", "/stage 2 | /stage 3 | /synced 1 | /stage 4"}});
    // Four commands were started and four cleaned up, whichever stage failed.
    EXPECT_EQ(rig.takeLog(), Lines(4, "clean"));

    Def def;
    // The definition has two units: the worker at index 0 and the control behind it. That is why
    // index 2 is out of range, while index 1 exists but has no command "work".
    def.kr("TestWorker");
    def.control("a", 0);
    rig.start(def, {}, 1);
    rig.expect(
        {{"/cmd 1", "/fail /cmd failed"},
         {"/cmd nobody", "/fail /cmd nobody not found"},
         {"/cmd throwing", "/fail /cmd far"},
         {"/cmd overgrown", "/fail /cmd alloc failed, increase server's memory allocation (e.g. via RezeroDazurid)"},
         {"/u_cmd 0 0 work", "/fail /u_cmd Node 0 not found"},
         {"/u_cmd 1 2 work", "/fail /u_cmd index out of range"},
         {"/u_cmd 1 -1 work", "/fail /u_cmd index out of range"},
         {"/u_cmd 1 1 work", "/fail /u_cmd failed"},
         {"/u_cmd 1 0 rest", "/fail /u_cmd rest not found"},
         {"/u_cmd 1 0 work 0", "/live | /synced 1 | /done work"},
         {"/u_cmd 1 0 work 1", "/gone"}});
    // The last command freed its own synth. Its later stage still ran, with no unit, but neither
    // the completion message nor the /done followed.
    EXPECT_EQ(rig.world().mNumGraphs, 0u);

    Def leaving;
    leaving.kr("TestLeaver");
    rig.start(leaving, {}, 2);
    rig.takeLog();
    rig.ask("/n_free 2");
    EXPECT_EQ(rig.takeLog(), (Lines{"ERROR: cannot call DoAsyncUnitCommand() in a Unit destructor!\n", "answered 1"}));
}

} // namespace
} // namespace zelkor::test
