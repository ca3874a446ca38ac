// The unit interface table: the template, each World's copy, and the services that units reach through it.
#include "engine/commands/command_rig.h"
#include "engine/unit_interface.h"
#include "engine/unit_interface_table.h"

#include <gmock/gmock.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace zelkor::test {
namespace {

using namespace engine;
using std::numbers::pi;

// Counted in words of pointer size and including the last, so the loop over the slots compares 0
// to 41 and leaves out 42, which holds the world. A slot added to the table has to be counted here
// too, or the comparison stops before the end.
constexpr size_t kSlots = 43;

// The members have different types, so each one is copied out as a plain word that can be compared
// with another. The index is not checked and has to lie inside the table.
uintptr_t slot(const UnitInterfaceTable& table, size_t index) {
    uintptr_t word;
    std::memcpy(&word, reinterpret_cast<const char*>(&table) + index * sizeof word, sizeof word);
    return word;
}

TEST(UnitInterfaceTable, EachWorldCopiesTheTemplateWithItselfInTheLastSlot) {
    CommandRig rig;
    const UnitInterfaceTable& copy = *rig.world().mInterface;
    EXPECT_EQ(copy.world, &rig.world());
    EXPECT_EQ(gUnitInterfaceTable.world, nullptr);
    for (size_t i = 0; i + 1 < kSlots; ++i) {
        EXPECT_EQ(slot(copy, i), slot(gUnitInterfaceTable, i)) << "slot " << i;
        // A slot that the template leaves null would be null in the copy as well and pass the
        // comparison above, so it is tested by itself.
        EXPECT_NE(slot(copy, i), 0u) << "slot " << i;
    }
    EXPECT_EQ(copy.sineSize, 8192);
}

TEST(UnitInterfaceTable, TheHeapSlotsAreTheProcessHeap) {
    const UnitInterfaceTable& table = gUnitInterfaceTable;
    auto* block = static_cast<uint8_t*>(table.heapAlloc(16));
    ASSERT_NE(block, nullptr);
    std::memset(block, 7, 16);
    // Growing from 16 bytes to 1 MiB may move the block, so the result replaces the old pointer
    // and is the one that gets freed. Byte 15 is the last of the old contents.
    block = static_cast<uint8_t*>(table.heapRealloc(block, 1 << 20));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[15], 7);
    table.heapFree(block);
}

TEST(UnitInterfaceTable, TheSineTablesFollowTheirFormulas) {
    const UnitInterfaceTable& table = gUnitInterfaceTable;
    // The angle and the sine are worked out in double and rounded to float once at the end. The
    // comparisons below are exact, so a table filled with float arithmetic could miss by a last
    // bit.
    const auto sine = [](int i) { return static_cast<float>(std::sin(2 * pi * i / 8192)); };
    for (int i = 0; i <= 8192; ++i) {
        ASSERT_EQ(table.sine[i], sine(i)) << i;
        // The sine crosses zero at 0, 4096 and 8192. Up to eight entries on either side of a
        // crossing hold 1e20 in place of a reciprocal; at 9, the first entry outside, the table
        // has 1 / sin(2 pi 9 / 8192), about 145.
        const bool nearZero = i <= 8 || (i >= 4088 && i <= 4104) || i >= 8184;
        ASSERT_EQ(table.cosecant[i], nearZero ? 1e20f : 1 / sine(i)) << i;
    }
    // The entry after the last full step is computed like the others and is not a copy of entry 0:
    // the sine of the double nearest 2 pi is a tiny negative number, not 0.
    EXPECT_EQ(table.sine[8192], static_cast<float>(std::sin(2 * pi)));
    for (int i = 0; i < 8192; ++i) {
        const float a = sine(i), b = sine(i + 1);
        // Each pair holds 2a - b and b - a, so first + second * x gives a at x = 1 and b at x = 2.
        // Comparing the bits also tells -0 from 0, which == does not.
        ASSERT_EQ(std::bit_cast<uint32_t>(table.sineWavetable[2 * i]), std::bit_cast<uint32_t>(2 * a - b)) << i;
        ASSERT_EQ(std::bit_cast<uint32_t>(table.sineWavetable[2 * i + 1]), std::bit_cast<uint32_t>(b - a)) << i;
    }
}

TEST(UnitInterfaceTable, TheSlotsWithoutAJobHereAnswerAsTheyShould) {
    CommandRig rig;
    const UnitInterfaceTable& table = *rig.world().mInterface;
    EXPECT_EQ(table.soundFileFormat(nullptr, "wav", "float"), 1);

    bool performed = false;
    // The message would set the flag if it were performed at any point, so the flag shows that a
    // refused post did not run its function either.
    const WorldMessage message{[](World&, void* flag) { *static_cast<bool*>(flag) = true; }, &performed};
    EXPECT_FALSE(table.postFromRealTime(rig.world(), message));
    EXPECT_FALSE(table.postToRealTime(rig.world(), message));
    EXPECT_FALSE(performed);

    ScopeBufferHandle handle{};
    const ScopeBufferHandle before = handle;
    table.pushScopeBuffer(rig.world(), handle, {}, 64); // no buffer was granted
    EXPECT_EQ(std::memcmp(&handle, &before, sizeof handle), 0);

    table.lockNonRealTime(rig.world());
    table.unlockNonRealTime(rig.world());
    EXPECT_EQ(rig.takeLog(), Lines());
}

// A family that registers only through the slots, as every family does.
struct Echo : Unit {};

// Runs while the rig builds its world, so a failed expectation in here counts against whichever
// test asked for this family. The table it is given is also passed back as the first argument of
// each registration.
void loadThroughTheTable(UnitInterfaceTable& table) {
    const auto ctor = [](Unit& unit) { unit.mWorld->mInterface->clearUnitOutputs(unit, 1); };
    EXPECT_TRUE(table.defineUnit(table, "TestEcho", sizeof(Echo), ctor, nullptr, Buffers::shared, kEveryOutput,
                                 kNoFolding, SideBySide{}));
    // A second kind of the same name is refused without a word: the log that the test reads
    // afterwards has a line for the bad size 12 only.
    EXPECT_FALSE(table.defineUnit(table, "TestEcho", sizeof(Echo), ctor, nullptr, Buffers::shared, kEveryOutput,
                                  kNoFolding, SideBySide{}));
    EXPECT_FALSE(
        table.defineUnit(table, "TestOdd", 12, ctor, nullptr, Buffers::shared, kEveryOutput, kNoFolding, SideBySide{}));

    const auto quiet = [](Unit& unit, OscArgReader& arguments) {
        unit.mWorld->mInterface->print(*unit.mWorld, "quiet %d", arguments.getInt());
    };
    const auto answering = [](Unit& unit, OscArgReader& arguments, const ReplyTarget& reply) {
        SendReply(reply, "/answer", arguments.getInt(), static_cast<int32_t>(unit.mNumOutputs));
    };
    EXPECT_TRUE(table.defineUnitCmd(table, "TestEcho", "quiet", quiet));
    EXPECT_TRUE(table.defineUnitCmdWithReply(table, "TestEcho", "answer", answering));
    // Replies with as many characters as the argument asks for, which lets a test step across the
    // limit of the reply buffer.
    EXPECT_TRUE(table.defineUnitCmdWithReply(table, "TestEcho", "long",
                                             [](Unit&, OscArgReader& arguments, const ReplyTarget& reply) {
                                                 SendReply(reply, "/long", std::string(arguments.getInt(), 'x'));
                                             }));
    // Unlike a second kind, a second command of the same name reports success, yet the first is
    // kept: "answer" still replies with /answer and does not print "quiet". The plug-in command
    // below behaves the same way and keeps its user pointer "first".
    EXPECT_TRUE(table.defineUnitCmd(table, "TestEcho", "answer", quiet)) << "the first stays";
    EXPECT_FALSE(table.defineUnitCmdWithReply(table, "TestNobody", "answer", answering));
    const auto plugIn = [](World& world, const void* user, OscArgReader&, const ReplyTarget&) {
        world.mInterface->print(world, "plug-in %s", static_cast<const char*>(user));
    };
    EXPECT_TRUE(table.definePlugInCmd(table, "testPlugIn", plugIn, "first"));
    EXPECT_TRUE(table.definePlugInCmd(table, "testPlugIn", plugIn, "second"));
    // A name of 32 characters is refused, here and for the unit command below.
    EXPECT_FALSE(table.definePlugInCmd(table, std::string(32, 'p'), plugIn, "long"));
    EXPECT_FALSE(table.defineUnitCmdWithReply(table, "TestEcho", std::string(32, 'a'), answering));
}

TEST(UnitInterfaceTable, RegistrationKeepsTheFirstOfANameAndGivesTheSenderOnlyToCommandsWithReply) {
    CommandRig rig({.families = {loadThroughTheTable}});
    EXPECT_EQ(rig.takeLog(), Lines{"ERROR: DefineUnit: bad alloc size (12)\n"});
    Def def;
    def.kr("TestEcho");
    def.control("a", 0);
    rig.start(def, {}, 1);
    rig.expect({{"/u_cmd 1 0 quiet 5"}, {"/u_cmd 1 0 answer 6", "/answer 6 1"}, {"/cmd testPlugIn"}});
    EXPECT_EQ(rig.takeLog(), (Lines{"quiet 5", "plug-in first"}));
}

TEST(UnitInterfaceTable, AReplyThatDoesNotFitItsBufferIsLoggedAndNotSent) {
    CommandRig rig({.families = {loadThroughTheTable}});
    // Drops the line about the bad size that loading the family wrote; otherwise it would turn up
    // in the log compared at the end.
    rig.takeLog();
    Def def;
    def.kr("TestEcho");
    rig.start(def, {}, 1);
    // "/long", ",s" and the text with its end fill 12 + 8180 bytes of the 8192.
    EXPECT_EQ(rig.ask("/u_cmd 1 0 long 8179"), "/long " + std::string(8179, 'x'));
    // With its end this text has 8181 bytes, which OSC pads to 8184; with the 12 before it that
    // makes 8196, over the 8192. Nothing is sent, so the answer is empty.
    EXPECT_EQ(rig.ask("/u_cmd 1 0 long 8180"), "");
    EXPECT_EQ(rig.takeLog(),
              Lines{"ERROR: a reply to source 0 did not fit its buffer and was dropped: buffer overflow (1 so far)"});
}

// Twenty commands on one kind, each printing its number; the kind's table starts small and grows to hold them.
constexpr int kManyCommands = 20;

// The number is part of the function itself, so every command has its own function and the printed
// line proves which one was called.
template <int N>
void numbered(Unit& unit, OscArgReader&) {
    unit.mWorld->mInterface->print(*unit.mWorld, "command %d", N);
}

// The fold over the comma operator registers c0, c1 and so on in order, one call for each number
// of the sequence.
template <int... N>
void defineNumbered(UnitInterfaceTable& table, std::integer_sequence<int, N...>) {
    (table.defineUnitCmd(table, "TestBusy", "c" + std::to_string(N), numbered<N>), ...);
}

void loadOneCommand(UnitInterfaceTable& table) {
    table.defineUnit(
        table, "TestOne", sizeof(Echo), [](Unit&) {}, nullptr, Buffers::shared, kEveryOutput, kNoFolding, SideBySide{});
    table.defineUnitCmd(table, "TestOne", "only", numbered<0>);
    // Fetched after the registration, because a kind has no command table until its first command
    // arrives. That first one makes room for four.
    const UnitCmdTable* commands = World_GetUnitDef(*table.world, "TestOne")->mCommands;
    ASSERT_NE(commands, nullptr);
    EXPECT_EQ(commands->capacity(), 4u);
    EXPECT_EQ(commands->count(), 1u);
}

void loadManyCommands(UnitInterfaceTable& table) {
    table.defineUnit(
        table, "TestBusy", sizeof(Echo), [](Unit&) {}, nullptr, Buffers::shared, kEveryOutput, kNoFolding,
        SideBySide{});
    const UnitDef& def = *World_GetUnitDef(*table.world, "TestBusy");
    EXPECT_EQ(def.mCommands, nullptr);
    defineNumbered(table, std::make_integer_sequence<int, kManyCommands>());
    ASSERT_NE(def.mCommands, nullptr);
    EXPECT_EQ(def.mCommands->count(), size_t{kManyCommands});
}

TEST(UnitInterfaceTable, AKindsCommandsAreMadeRoomForAsTheyCome) {
    CommandRig rig({.families = {loadOneCommand, loadManyCommands}});
    Def def;
    def.kr("TestBusy");
    rig.start(def, {}, 1);
    // Called from the last to the first, so the order of the calls differs from the order of
    // registration and each command has to be found by its name. A command lost while the table
    // grew would show here.
    for (int i = kManyCommands - 1; i >= 0; --i)
        rig.expect({{"/u_cmd 1 0 c" + std::to_string(i)}});
    Lines expected;
    for (int i = kManyCommands - 1; i >= 0; --i)
        expected.push_back("command " + std::to_string(i));
    EXPECT_EQ(rig.takeLog(), expected);
    rig.expect({{"/u_cmd 1 0 c20", "/fail /u_cmd c20 not found"}});
}

} // namespace
} // namespace zelkor::test
