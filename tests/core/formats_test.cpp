// The pieces that need no running core: the OSC reader, the ring, routing, and the arena's layout.
#include "core/client_boundary.h"
#include "core/metrics_history.h"
#include "core/osc_message.h"
#include "core/refusal_list.h"
#include "core/route_table.h"
#include "core/shared_memory/arena.h"
#include "core/shared_memory/arena_view.h"
#include "core/verbs.h"
#include "platform/pages.h"
#include "support/heap_calls.h"
#include "zuzarader/base/osc_writer.h"

#include <gmock/gmock.h>

#include <random>
#include <thread>

namespace zelkor::test {
namespace {

using namespace std::literals;
using testing::ElementsAre;

// Checks the parts of the core that work on plain bytes and cursors, with values worked out by
// hand. Messages go through the OSC reader, then through the verb checks and the route table,
// which decide by address who handles them. The SmallRing tests share a 128-byte ring and its
// cursors, which they set directly to reach a wrap, a full ring or a corrupt state without much
// traffic. The FreshArena tests write the header with writeArenaHeader and read it back both as
// raw words and through the view that a client builds. Expected numbers there are the layout
// itself, so a moved field fails here.
TEST(OscMessage, ReadsEveryTypeAtAnyAlignment) {
    const uint8_t blob[] = {1, 2, 3, 4, 5};
    auto bytes = buildOscMessage("/a/b", 7, int64_t{-9}, 1.5f, 2.25, "text", Bytes(blob), OscFlag::yes, OscTime{77}, 8);
    // One byte in front shifts the packet to an odd place in the vector, so a reader that assumed
    // aligned words would be caught.
    bytes.insert(bytes.begin(), 0);
    const OscMessage message(Bytes(bytes).subspan(1));

    ASSERT_TRUE(message);
    EXPECT_EQ(message.address(), "/a/b");
    EXPECT_EQ(message.tags(), "ihfdsbTti");
    // The second argument is an int64, and number() gives its value without the caller naming the
    // type.
    EXPECT_EQ(message[1].number(), -9);
    EXPECT_THAT(*message[5].blob(), ElementsAre(1, 2, 3, 4, 5));
    EXPECT_EQ(message[6].boolean(), true);
    EXPECT_EQ(message[7].timeTag(), 77u);
    EXPECT_EQ(message.lastInt32(), 8);
    // The typed getters are strict: argument 0 is an int32, so it does not pass as a float. Index
    // 9 is one past the nine tags and gives an empty argument, not a fault.
    EXPECT_FALSE(message[0].float32());
    EXPECT_FALSE(message[9]);

    int32_t small = 0;
    int64_t large = 0;
    float single = 0;
    double precise = 0;
    std::string_view text;
    // read() takes arguments in order and moves on. The five targets match i, h, f, d and s, so
    // the next argument is the blob, and reading it into an int32 fails with a reason.
    OscArguments arguments = message.arguments();
    EXPECT_TRUE(arguments.read(small, large, single, precise, text));
    EXPECT_EQ(std::tuple(small, large, single, precise, text), std::tuple(7, -9, 1.5f, 2.25, "text"));
    EXPECT_FALSE(arguments.read(small));
    EXPECT_STREQ(arguments.fault(), "wrong argument type");
}

TEST(OscMessage, NamesWhatIsMalformed) {
    // The sv suffix keeps the embedded nulls, which a plain C string would end at. The tags ",iii"
    // fill their four bytes and leave no terminator; ",d" needs eight bytes and finds four; the
    // first blob claims 0x1000 bytes and has four. The last blob length, 0xfffffffc, would be -4
    // if it were read as signed.
    const std::pair<std::string_view, const char*> cases[] = {
        {""sv, "zero length elements not permitted"},
        {"/a\0"sv, "element size must be multiple of four"},
        {"/abc"sv, "unterminated address pattern"},
        {"/a\0\0i\0\0\0"sv, "type tags not present"},
        {"/a\0\0,iii"sv, "type tags were not terminated before end of message"},
        {"/a\0\0,d\0\0\0\0\0\0"sv, "arguments exceed message size"},
        {"/a\0\0,s\0\0text"sv, "unterminated string argument"},
        {"/a\0\0,x\0\0"sv, "unknown type tag"},
        {"/a\0\0,b\0\0\0\0\x10\0data"sv, "arguments exceed message size"},
        {"/a\0\0,b\0\0\xff\xff\xff\xfc"sv, "arguments exceed message size"},
    };
    for (const auto& [bytes, fault] : cases) {
        const OscMessage message(asBytes(bytes));
        EXPECT_STREQ(message.fault(), fault);
        // A malformed message also has no arguments, so a caller that loops over them without
        // asking for the fault reads nothing.
        EXPECT_TRUE(message.arguments().empty());
    }
}

// Damages a sound message 50000 times and checks that reading it makes no heap call and hands out
// no pointer outside the packet. The seed is fixed, so a failing round comes back on the next run.
TEST(OscMessage, DamageNeverThrowsAllocatesOrLeadsOutside) {
    const uint8_t blob[6] = {};
    const auto sound = buildOscMessage("/x", "one", Bytes(blob), OscFlag::arrayBegin, 1, OscFlag::arrayEnd, 2.0, "");
    std::mt19937 random(1);
    int accepted = 0;
    for (int round = 0; round < 50000; ++round) {
        // Cuts 0, 4 or 8 bytes, so that the length stays a multiple of four and the message gets
        // past the first size check.
        std::vector<uint8_t> bytes(sound.begin(), sound.end() - 4 * (random() % 3));
        // The replacements are nulls, 0xff, a small length, the comma and tag letters, since these
        // disturb tags and lengths more often than random bytes would.
        for (int change = 0; change < 2; ++change)
            bytes[random() % bytes.size()] = "\0\0\0\xff\4,sbihd[]T"[random() % 14];

        // Counted after the vector is made, because the vector allocates for itself.
        const size_t heapCalls = heapCallsOfThisThread();
        const OscMessage message(bytes);
        bool isInside = true;
        for (const OscArgument argument : message.arguments()) {
            const Bytes data = argument.blob().value_or(asBytes(argument.string().value_or("")));
            // Data must start after the first byte, where the address stands, and end no later
            // than one past the last byte. Empty data may point anywhere.
            isInside &= data.empty() || (data.data() > bytes.data() && data.data() + data.size() <= &bytes.back() + 1);
            argument.number();
        }
        ASSERT_EQ(heapCallsOfThisThread(), heapCalls);
        ASSERT_TRUE(isInside);
        accepted += bool(message);
    }
    // Guards the test itself: if nearly every damaged message were refused, the checks above would
    // look at almost no arguments.
    EXPECT_GT(accepted, 1000);
}

// A ring over 128 bytes filled with 0x55, so bytes that a write leaves alone can be told from
// zeros. The ring is built from data and cursors, so both must be declared before it.
struct SmallRing : testing::Test {
    // Returns the payloads of one pass as text and leaves the way the pass ended in result, for
    // tests that care about it.
    std::vector<std::string> drain() {
        std::vector<std::string> taken;
        result = ring.drain([&](const RingMessage& frame) {
            taken.emplace_back(asText(frame.payload));
            return ZuzaraderDrainVerdict::Consumed;
        });
        return taken;
    }

    std::vector<uint8_t> data = std::vector<uint8_t>(128, 0x55);
    RingCursors cursors;
    ByteRing ring{data, cursors};
    DrainResult result;
};

TEST_F(SmallRing, WritesTheWireFormatAndWraps) {
    // From 112 there are 16 bytes to the end, but a one-byte payload needs 20: a 16-byte header
    // and the payload padded to four. So the writer puts a wrap marker at 112 and the frame at 0.
    cursors.write = cursors.read = 112;
    cursors.sequence = 5;
    ASSERT_TRUE(ring.writeRingFrame(-2, asBytes("x")));
    // The words are magic, length, sequence and source, little-endian. The length is 0x11 = 17,
    // header plus payload without the padding, while the write cursor moves by the padded 20.
    EXPECT_EQ(asText(data).substr(0, 20), "\xef\xbe\xad\xde\x11\0\0\0\5\0\0\0\xfe\xff\xff\xffx\0\0\0"sv);
    EXPECT_EQ(asText(data).substr(112), "\xfe\xca\xdd\xba\0\0\0\0\0\0\0\0\0\0\0\0"sv);
    EXPECT_EQ(cursors.write, 20u);
    EXPECT_THAT(drain(), ElementsAre("x"));
    EXPECT_TRUE(ring.empty());
}

TEST_F(SmallRing, GathersAnEgressFrameFromItsParts) {
    const Bytes parts[] = {asBytes("ab"sv), {}, asBytes("cde"sv)};
    ASSERT_TRUE(ring.writeEgressFrameParts(4, 0x0102030405060708, parts));
    // The 64-bit tag comes first, little-endian, and the parts follow without a gap. The empty
    // part in the middle adds nothing.
    EXPECT_THAT(drain(), ElementsAre("\x08\x07\x06\x05\x04\x03\x02\x01"
                                     "abcde"sv));

    // Sizes that would wrap if they were summed first are refused before anything is read.
    const Bytes huge[] = {Bytes(data.data(), SIZE_MAX - 4), Bytes(data.data(), 16)};
    // SIZE_MAX - 4 plus 16 wraps to 11, a size that would fit the ring.
    EXPECT_FALSE(ring.writeEgressFrameParts(4, 0, huge));
    const std::vector<Bytes> many(8, asBytes("x"sv));
    // Eight parts of one byte would fit by size, so this refusal is about the number of parts.
    EXPECT_FALSE(ring.writeEgressFrameParts(4, 0, many));
    EXPECT_TRUE(ring.empty());
    EXPECT_EQ(cursors.sequence, 1u);
}

// Equal cursors mean an empty ring, so a write that would bring the write cursor onto the read
// cursor has to be refused, or a full ring would look empty.
TEST_F(SmallRing, RefusesWhatWouldMakeTheCursorsMeet) {
    struct Case {
        uint32_t write, read, longest;
    };
    // Each longest payload is worked out from the frame size. At {0, 0}, 108 bytes make a frame of
    // 124, while 109 pad to 112 and make 128, which ends on the read cursor. At {96, 64} the 32
    // bytes to the end are too few, so the frame starts at 0: 16 + 44 = 60 stays below 64, and one
    // byte more reaches it.
    for (const auto [write, read, longest] : {Case{0, 0, 108}, {96, 0, 12}, {96, 4, 16}, {96, 64, 44}, {32, 64, 12}}) {
        cursors.write = write;
        cursors.read = read;
        // The refused write goes first: the next one succeeds from the same place only if the
        // refusal moved no cursor.
        EXPECT_FALSE(ring.writeRingFrame(0, std::vector<uint8_t>(longest + 1))) << write << " " << read;
        EXPECT_TRUE(ring.writeRingFrame(0, std::vector<uint8_t>(longest))) << write << " " << read;
    }
    EXPECT_EQ(cursors.sequence, 5u) << "a refusal takes no number";
    // 126 is not a multiple of four, and the other two lie outside the ring. A writer that trusted
    // them would write past the data.
    for (const uint32_t corrupt : {126u, 128u, UINT32_MAX}) {
        cursors.write = corrupt;
        EXPECT_FALSE(ring.writeRingFrame(0, asBytes("x")));
    }
}

TEST_F(SmallRing, DropsWhatWaitsWhenItIsCorrupt) {
    struct Case {
        size_t at;
        uint32_t word;
        DrainEnd end;
    };
    // Offset 0 is the magic and offset 4 the length. Two frames of 20 bytes wait, so 15 is shorter
    // than a header and 41 is more than the 40 bytes there. A wrap marker at offset 0 would send
    // the reader back to where it already is.
    for (const auto [at, word, end] : {Case{0, 1, DrainEnd::badMagic},
                                       {0, kWrapMarker, DrainEnd::badMagic},
                                       {4, 15, DrainEnd::badLength},
                                       {4, 41, DrainEnd::badLength},
                                       {4, UINT32_MAX, DrainEnd::badLength}}) {
        cursors.write = cursors.read = 0;
        ring.writeRingFrame(0, asBytes("lost"));
        ring.writeRingFrame(0, asBytes("too"));
        storeLittle(&data[at], word);
        // The sound second frame is dropped too, since it can be found only through the first
        // frame's length. The ring must then take and deliver new frames.
        EXPECT_THAT(drain(), ElementsAre());
        EXPECT_EQ(result.end, end);
        ring.writeRingFrame(0, asBytes("next"));
        EXPECT_THAT(drain(), ElementsAre("next"));
    }
    cursors.read = 128;
    drain();
    EXPECT_EQ(result.end, DrainEnd::badCursor);
    EXPECT_TRUE(ring.empty());
}

// Three threads write to one ring while this thread drains it. Sequence numbers must have no gap
// over all writers, and each writer's payloads must arrive in the order it wrote them.
TEST_F(SmallRing, KeepsEachWritersOrder) {
    constexpr int kWriters = 3, kEach = 2000;
    std::vector<std::jthread> writers;
    for (int writer = 0; writer < kWriters; ++writer)
        writers.emplace_back([this, writer] {
            for (int i = 0; i < kEach; ++i) {
                // The small ring is often full, so a refusal is normal here. The writer tries the
                // same value again before it goes on, which keeps its order. Multiples of 97 grow
                // from one digit to six, so frames of 20 and 24 bytes wrap at different places.
                while (!ring.writeRingFrame(writer, asBytes(std::to_string(i * 97))))
                    std::this_thread::sleep_for(1us);
            }
        });

    int next[kWriters] = {};
    // The count rises inside the callback, once for each frame, so the loop ends after 6000 frames
    // however many passes that takes.
    for (uint32_t sequence = 0; sequence < kWriters * kEach; std::this_thread::sleep_for(1us)) {
        const DrainResult pass = ring.drain([&](const RingMessage& frame) {
            EXPECT_EQ(frame.sequence, sequence++);
            EXPECT_EQ(asText(frame.payload), std::to_string(next[frame.source]++ * 97));
            return ZuzaraderDrainVerdict::Consumed;
        });
        ASSERT_FALSE(pass.corrupt());
    }
}

// A refusal holds for positions before its mark, and positions are compared across the wrap of 32
// bits. Position UINT32_MAX - 1 is before the first mark; 15 is past it, but before the mark at
// 20; 20 itself is not before 20. A second record with the same mark leaves the first in place.
TEST(RefusalList, RefusesWhatWasWrittenBeforeAMark) {
    RefusalList list;
    list.record({UINT32_MAX, 1, "first"});
    list.record({UINT32_MAX, 9, "ignored"});
    list.record({20, 2, "second"});
    EXPECT_STREQ(list.pruneRefusals(UINT32_MAX - 1)->reason, "first");
    EXPECT_STREQ(list.pruneRefusals(15)->reason, "second");
    EXPECT_EQ(list.pruneRefusals(20), nullptr);

    for (uint32_t i = 1; i <= 9; ++i)
        list.record({100 + i, i, ""});
    // Nine were recorded and the answer is the second, so the list holds eight and gives up the
    // oldest.
    EXPECT_EQ(list.pruneRefusals(0)->generation, 2u);
}

TEST(Verbs, AreSortedByWhereTheyAreServed) {
    struct Case {
        const char* address;
        bool core, controlRing, needsNoGuest;
    };
    // The match is on whole addresses, except where a family is split: "pingx" and "schedule/x"
    // are not core verbs and fall to the control ring, and note_on and enable under midi/in go
    // different ways. The last column is what isControlVerb says: ping and param/set are core
    // verbs, yet can be served without a guest.
    for (const auto [address, core, controlRing, needsNoGuest] : {
             Case{"/zuzarader/ping", true, false, true},
             {"/zuzarader/pingx", false, true, true},
             {"/zuzarader/param/set", true, false, true},
             {"/zuzarader/schedule", true, false, false},
             {"/zuzarader/schedule/x", false, true, true},
             {"/zuzarader/asset/commit", true, false, false},
             {"/zuzarader/midi/in/note_on", true, false, false},
             {"/zuzarader/midi/in/enable", false, true, true},
             {"/zuzarader", false, false, false},
             {"/s_new", false, false, false},
         }) {
        const auto message = buildOscMessage(address);
        EXPECT_EQ(std::tuple(isCoreVerb(message), isControlRingVerb(message), isControlVerb(message)),
                  std::tuple(core, controlRing, needsNoGuest))
            << address;
    }
    // Without a terminator the address has no certain end, so it is not sorted at all.
    EXPECT_FALSE(isControlRingVerb(asBytes("/zuzarader/unterminated")));
}

TEST(RouteTable, ChoosesTheLongestPrefixThatEndsAtASlash) {
    RouteTable table;
    std::string chosen;
    const auto handler = [&](std::string name) {
        return [&chosen, name](const DrainCallCtx&, Bytes) { return chosen = name, true; };
    };
    // Reads chosen only when dispatch reports success, because the name of an earlier handler is
    // still in it.
    const auto route = [&](std::string_view packet) { return table.dispatch({}, asBytes(packet)) ? chosen : "none"; };

    EXPECT_EQ(route("/zuzarader/ping\0"sv), "none");
    table.defaultHandler = handler("default");
    for (const char* suffix : {"ping", "in/", "in/enable"})
        EXPECT_TRUE(table.add(suffix, handler(suffix)));
    // A second route with the same suffix is accepted and takes up a slot, but the first keeps
    // winning, as the "ping" route below shows.
    EXPECT_TRUE(table.add("ping", handler("duplicate")));
    // A suffix may be 52 characters long; the 53rd is one too many.
    EXPECT_FALSE(table.add(std::string(53, 'x'), handler("too long")));
    EXPECT_TRUE(table.add(std::string(52, 'x'), handler("longest")));
    EXPECT_EQ(route("/zuzarader/" + std::string(52, 'x') + '\0'), "longest");
    // Counts 5 to 31 add 27 routes, which fills the table to 32.
    for (int count = 5; count < 32; ++count) // five routes so far
        EXPECT_TRUE(table.add("filler/" + std::to_string(count), handler("filler")));
    EXPECT_FALSE(table.add("thirty-third", handler("one too many")));

    // A prefix counts only up to a slash or the end: "ping" takes "ping/x" but not "pingx", and
    // "in/enable" does not take "in/enabled", which falls back to "in/".
    EXPECT_EQ(route("/zuzarader/ping/x\0"sv), "ping");
    EXPECT_EQ(route("/zuzarader/pingx\0"sv), "default");
    EXPECT_EQ(route("/zuzarader/in/enabled\0"sv), "in/");
    EXPECT_EQ(route("/zuzarader/in/enable\0"sv), "in/enable");
    EXPECT_EQ(route("#bundle\0"sv), "default");
    // No terminator, no leading slash, and a packet of three bytes: these reach no handler, not
    // even the default.
    for (const std::string_view unroutable : {"/zuzarader/ping"sv, "zuzarader/ping\0"sv, "/a\0"sv})
        EXPECT_EQ(route(unroutable), "none");
}

// Pages large enough for one arena, and the arena laid over them. The pages must be declared
// first, since the reference points into them.
struct FreshArena : testing::Test {
    platform::Pages pages{sizeof(ZuzaraderArena)};
    ZuzaraderArena& arena = *ZuzaraderArena::over(pages.data());
};

TEST_F(FreshArena, LaysItsHeaderOutWhereOtherProcessesReadIt) {
    // Filled with 0xee, so that a word the writer forgets shows up, even where zero is expected.
    std::ranges::fill(arena.bytes().first(sizeof(ArenaHeader)), 0xee);
    writeArenaHeader(arena, 3);
    const uint8_t* const bytes = arena.bytes().data();
    const auto word = [&](size_t offset) { return loadLittle<uint32_t>(bytes + offset); };
    const auto wide = [&](size_t offset) { return loadLittle<uint64_t>(bytes + offset); };

    // Magic "RAWC", version, reservation, core index, the sizes, table shapes, published, epoch, reserved.
    const uint32_t header[] = {0x43574152, 2,  4096, 3,  54851408, 54686528, 54686528, 164880,
                               14,         24, 20,   64, 1,        1,        0,        0};
    // The sizes agree with one another: 54851408 - 54686528 = 164880, the part from the fourth
    // area to the end. Then come 14 areas of 24 bytes and 20 regions of 64.
    for (size_t i = 0; i < std::size(header); ++i)
        EXPECT_EQ(word(4 * i), header[i]) << "header word at " << 4 * i;

    struct Area {
        uint32_t kind, placement;
        uint64_t offset, size;
    };
    // Each area starts where the one before it ends, as in 4096 + 212112 = 216208, and the fifth
    // ends at 54851408, the size of the arena.
    Area areas[16] = {{1, 1, 4096, 212112},
                      {2, 1, 216208, 53405280},
                      {3, 1, 53621488, 1065040},
                      {4, 1, 54686528, 98320},
                      {5, 1, 54784848, 66560}};
    for (uint32_t kind = 6; kind <= 14; ++kind)
        areas[kind - 1] = {kind, 0, 0, 0};
    // The area table follows the 64-byte header and has 16 places. The two after the listed 14
    // must be zero.
    for (size_t i = 0; i < std::size(areas); ++i) {
        const size_t at = 64 + 24 * i;
        EXPECT_EQ(word(at), areas[i].kind) << "area " << i;
        EXPECT_EQ(word(at + 4), areas[i].placement) << "area " << i;
        EXPECT_EQ(wide(at + 8), areas[i].offset) << "area " << i;
        EXPECT_EQ(wide(at + 16), areas[i].size) << "area " << i;
    }

    constexpr uint32_t kRing[] = {786416, 0xDEADBEEF, 0xBADDCAFE, 255, 16};
    // kind, offset, size, owner, audience, cadence, tier, lifetime, then the parameters.
    using Row = std::array<uint32_t, 16>;
    // Adds the ring parameters at words 8 to 12, and then the two that differ from ring to ring.
    const auto ring = [&](Row row, uint32_t dataOffset, uint32_t tagBytes) {
        std::ranges::copy(kRing, row.begin() + 8);
        row[13] = dataOffset;
        row[14] = tagBytes;
        return row;
    };
    const Row regions[] = {
        {1, 4096, 448, 1, 1, 1, 1, 2, 112},
        {18, 4544, 146944, 1, 1, 1, 1, 2, 3, 60, 68, 3, 64},
        {19, 151488, 58432, 1, 1, 2, 1, 2, 256, 96, 64},
        {2, 209920, 24, 1, 1, 1, 1, 3},
        {3, 209944, 4, 4, 1, 1, 1, 2},
        {4, 209952, 40, 1, 3, 1, 1, 2},
        {5, 210000, 48, 1, 1, 1, 1, 3},
        {6, 210048, 6160, 1, 3, 2, 1, 2},
        {7, 216208, 3072064, 1, 1, 1, 1, 3, 2, 1536032, 32, 48000, 8, 48000},
        {8, 3288272, 50333216, 1, 1, 1, 2, 3, 32, 32, 1048608, 32, 131072, 2, 16, 32},
        {9, 53621488, 56, 1, 8, 1, 1, 3},
        {10, 53621544, 4, 3, 8, 2, 1, 2},
        ring({11, 53621552, 786432, 3, 8, 1, 1, 2}, 0, 0),
        ring({12, 54407984, 131072, 1, 8, 1, 1, 2}, 0, 8),
        ring({13, 54539056, 65536, 1, 8, 2, 1, 2}, 0, 8),
        ring({17, 54604592, 65536, 3, 8, 2, 1, 1}, 64, 0),
        {20, 54670128, 16400, 1, 8, 1, 1, 2, 1024, 16, 16},
        {14, 54686528, 98320, 2, 1, 2, 2, 3},
        {15, 54784848, 1024, 4, 6, 3, 2, 2},
        {16, 54785872, 65536, 2, 2, 2, 2, 2},
    };
    // The region table starts at 64 + 16 * 24 = 448. Places after the listed regions must be zero.
    for (size_t i = 0; i < ArenaHeader::kMaxRegions; ++i) {
        const Row expected = i < std::size(regions) ? regions[i] : Row{};
        for (size_t field = 0; field < expected.size(); ++field)
            EXPECT_EQ(word(448 + 64 * i + 4 * field), expected[field]) << "region " << i << " word " << field;
    }
}

TEST_F(FreshArena, IsTrustedOnlyWhenItKeepsEveryRule) {
    using Header = ArenaHeader;
    // Each case breaks one rule and names the reason expected, with null for a header that is
    // still accepted. An unknown region kind is accepted, so a reader can meet a kind it does not
    // know. Region 7 ends at 210048 + 6160 = 216208, exactly where its area ends, so one more byte
    // puts it in no area.
    const std::pair<void (*)(Header&), const char*> cases[] = {
        {[](Header&) {}, nullptr},
        {[](Header& h) { h.regions[2].kind = RegionKind{99}; }, nullptr},
        {[](Header& h) { h.published = 0; }, "arena not yet published"},
        {[](Header& h) { h.regionCount = 49; }, "more entries than the table holds"},
        {[](Header& h) { ++h.arenaSize; }, "arena larger than the memory it is in"},
        {[](Header& h) { h.areas[6].kind = h.areas[5].kind; }, "an area listed twice"},
        {[](Header& h) { h.areas[0].size = UINT64_MAX; }, "an area in the arena with a 64-bit base"},
        {[](Header& h) { ++h.areas[0].size; }, "two areas overlap"},
        {[](Header& h) { ++h.areas[2].size; }, "an area in the wrong half"},
        {[](Header& h) { h.regions[0].size = UINT32_MAX; }, "a region runs past the arena"},
        {[](Header& h) { ++h.regions[7].size; }, "a region in no area"},
        {[](Header& h) { h.regions[12].audience = 9; }, "a public region outside the public areas"},
        {[](Header& h) { h.regions[12].kind = h.regions[7].kind = RegionKind{99}; }, "arena has no channel map"},
        {[](Header& h) { h.regions[14].parameters[6] = 0; }, "the egress rings' frames are not ones this reader reads"},
        {[](Header& h) { ++h.regions[8].parameters[3]; }, "scope slot smaller than its declared ring"},
        {[](Header& h) { h.regions[9].parameters[6] = UINT32_MAX; }, "tap streams outside the blob"},
    };
    for (const auto& [damage, broken] : cases) {
        // Written anew for each case, which undoes the damage of the one before.
        writeArenaHeader(arena, 1);
        damage(arena.header);
        ArenaView view;
        EXPECT_STREQ(buildArenaView(arena.bytes(), view), broken);
        EXPECT_EQ(bool(boundaryOpen(arena.bytes())), broken == nullptr);
    }

    BoundaryStatus status{};
    // The writer puts 2 here. Another version gets a status of its own, so a client can tell it
    // from other failures.
    arena.header.version = 3;
    EXPECT_FALSE(boundaryOpen(arena.bytes(), &status));
    EXPECT_EQ(status, BoundaryStatus::UnknownLayout);
}

// Records a few values around the turn of a minute and reads back minimum, maximum and last value
// for bins of 1, 10 and 60 seconds.
TEST_F(FreshArena, HistoryKeepsRangesAndBridgesGaps) {
    HistoryRecorder recorder;
    const auto record = [&](double time, int32_t value) {
        arena.metrics.timedWaiting.set(value);
        arena.metrics.clockErrorUs.set(value);
        recorder.record(arena.history, arena.metrics, time);
    };
    constexpr size_t kUnsigned = 3, kSigned = 40;
    // Converts to int32 so that one helper serves both slots. In the unsigned slot, -3 was stored
    // as a very large number, which makes it the maximum there and the minimum in the signed slot.
    const auto range = [&](int resolution, int bin, size_t slot) {
        const auto [minimum, maximum, last] = arena.history.bins[resolution][bin][slot];
        return std::vector{int32_t(minimum), int32_t(maximum), int32_t(last)};
    };

    record(6058.1, 5);
    record(6058.2, -3);
    record(6058.3, 2);
    record(6061.5, 9);
    // The start is the full minute before the first record: 6058.1 gives 6000. Periods count from
    // there, so 58 seconds is period 58, 5 and 0, and 6061.5 is 61, 6 and 1.
    EXPECT_EQ(arena.history.startTime, 6000);
    EXPECT_THAT(arena.history.firstPeriod, ElementsAre(58, 5, 0));
    EXPECT_THAT(arena.history.period, ElementsAre(61, 6, 1));
    EXPECT_THAT(range(0, 58, kUnsigned), ElementsAre(2, -3, 2));
    EXPECT_THAT(range(2, 0, kSigned), ElementsAre(-3, 5, 2));
    // Seconds 59 and 60 had no record, so they carry the last value, 2. The bins of one second
    // wrap after 60: second 60 is in bin 0 and second 61 in bin 1.
    EXPECT_THAT(range(0, 59, kSigned), ElementsAre(2, 2, 2));
    EXPECT_THAT(range(0, 0, kSigned), ElementsAre(2, 2, 2));
    EXPECT_THAT(range(0, 1, kSigned), ElementsAre(9, 9, 9));
}

} // namespace
} // namespace zelkor::test
