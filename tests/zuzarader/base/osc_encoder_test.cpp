// The encoder's bytes, written out by hand from the rules of OSC 1.0: an address and then a type-tag string that begins
// with ",", each ended by 1 to 4 NULs so that it fills whole 4-byte words; numbers big-endian; a blob as its size and
// its bytes padded with NULs to a word.
#include "zuzarader/base/osc_writer.h"

#include <gmock/gmock.h>

#include <functional>
#include <vector>

namespace zelkor {
namespace {

using namespace std::literals;

struct Storage {
    explicit Storage(size_t capacity) : bytes(capacity, 0xEE) {}
    std::vector<uint8_t> bytes;
};

/// The message as text, or the error's name.
std::string encoded(size_t capacity, std::string_view address,
                    const std::function<WireResult<void>(OscWriter&)>& push) {
    Storage storage(capacity);
    auto writer = osc_message_begin(storage.bytes, address);
    if (!writer)
        return wireErrorName(writer.error());
    OscWriter message = *writer;
    if (const auto pushed = push(message); !pushed)
        return wireErrorName(pushed.error());
    return std::string(asText(osc_message_finish(message)));
}

TEST(OscEncoder, WritesTheWireFormOfEachPush) {
    const auto none = [](OscWriter&) { return WireResult<void>(); };
    const uint8_t five[] = {'h', 'e', 'l', 'l', 'o'};
    const struct {
        std::string_view address;
        std::function<WireResult<void>(OscWriter&)> push;
        std::string_view wire;
    } cases[] = {
        {"/zuzarader/auth", none, "/zuzarader/auth\0,\0\0\0"sv},
        {"/zuzarader/authx", none, "/zuzarader/authx\0\0\0\0,\0\0\0"sv},
        {"/", none, "/\0\0\0,\0\0\0"sv},
        {"/a", [](OscWriter& w) { return osc_push_int(w, -2); }, "/a\0\0,i\0\0\xff\xff\xff\xfe"sv},
        {"/a", [](OscWriter& w) { return osc_push_float(w, 1.0f); }, "/a\0\0,f\0\0\x3f\x80\0\0"sv},
        {"/a", [](OscWriter& w) { return osc_push_timetag(w, 0x0102030405060708); }, "/a\0\0,t\0\0\1\2\3\4\5\6\7\10"sv},
        {"/a", [](OscWriter& w) { return osc_push_bool(w, true); }, "/a\0\0,T\0\0"sv},
        {"/a", [](OscWriter& w) { return osc_push_bool(w, false); }, "/a\0\0,F\0\0"sv},
        {"/a", [](OscWriter& w) { return osc_push_string(w, ""); }, "/a\0\0,s\0\0\0\0\0\0"sv},
        {"/a", [](OscWriter& w) { return osc_push_string(w, "abc"); }, "/a\0\0,s\0\0abc\0"sv},
        {"/a", [](OscWriter& w) { return osc_push_string(w, "abcd"); }, "/a\0\0,s\0\0abcd\0\0\0\0"sv},
        {"/a", [](OscWriter& w) { return osc_push_string_tagged(w, 'S', "sym"); }, "/a\0\0,S\0\0sym\0"sv},
        {"/a", [](OscWriter& w) { return osc_push_blob(w, {}); }, "/a\0\0,b\0\0\0\0\0\0"sv},
        {"/a", [&](OscWriter& w) { return osc_push_blob(w, five); }, "/a\0\0,b\0\0\0\0\0\5hello\0\0\0"sv},
        {"/a",
         [](OscWriter& w) {
             return osc_push_int(w, 1) && osc_push_int(w, 2) && osc_push_int(w, 3) ? osc_push_string(w, "x")
                                                                                   : WireError::NoRoom;
         },
         "/a\0\0,iiis\0\0\0\0\0\0\1\0\0\0\2\0\0\0\3x\0\0\0"sv},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encoded(64, c.address, c.push), c.wire) << c.address << " " << testing::PrintToString(c.wire);
}

TEST(OscEncoder, RefusesWhatOscCannotCarryAndLeavesTheMessageAsItWas) {
    for (const std::string_view address : {""sv, "a"sv, "zuzarader/auth"sv, "/a\0b"sv})
        EXPECT_EQ(encoded(64, address, {}), "Address") << testing::PrintToString(address);
    EXPECT_EQ(encoded(8, "/a", [](OscWriter&) { return WireResult<void>(); }), "/a\0\0,\0\0\0"sv)
        << "the address and its tag string fill the storage exactly";
    EXPECT_EQ(encoded(7, "/a", {}), "NoRoom");

    Storage storage(64);
    OscWriter writer = *osc_message_begin(storage.bytes, "/a");
    ASSERT_TRUE(osc_push_int(writer, 7));
    const std::vector<uint8_t> before = storage.bytes;
    const OscWriter kept = writer;

    const uint8_t byte = 0;
    const std::pair<WireResult<void>, WireError> refusals[] = {
        {osc_push_string(writer, "b\0c"sv), WireError::Nul},
        {osc_push_string_tagged(writer, 'S', "\0"sv), WireError::Nul},
        {osc_push_blob(writer, Bytes(&byte, size_t{1} << 31)), WireError::TooLong},
        {osc_push_string(writer, std::string(60, 'x')), WireError::NoRoom},
        {osc_push_tag(writer, 'x', 65).error(), WireError::NoRoom},
        {osc_push_tag(writer, 'x', SIZE_MAX).error(), WireError::NoRoom},
    };
    for (const auto& [result, error] : refusals) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), error);
    }
    EXPECT_EQ(storage.bytes, before);
    EXPECT_EQ(std::tie(writer.tag_offset, writer.tag_count, writer.end, writer.depth),
              std::tie(kept.tag_offset, kept.tag_count, kept.end, kept.depth));
    EXPECT_EQ(asText(osc_message_finish(writer)), "/a\0\0,i\0\0\0\0\0\7"sv);
}

TEST(OscEncoder, MovesTheArgumentsOnWhenTheTagStringNeedsAnotherWord) {
    Storage storage(24);
    OscWriter writer = *osc_message_begin(MutableBytes(storage.bytes).first(23), "/a");
    EXPECT_EQ(std::tie(writer.tag_offset, writer.tag_count, writer.end), std::make_tuple(4u, 1u, 8u));
    ASSERT_TRUE(osc_push_int(writer, 1) && osc_push_int(writer, 2));
    EXPECT_EQ(asText(osc_message_finish(writer)), "/a\0\0,ii\0\0\0\0\1\0\0\0\2"sv);

    // ",iii" and its NUL take two words: 4 bytes more for the tags and 4 for the argument, 24 in all.
    const std::vector<uint8_t> before = storage.bytes;
    EXPECT_EQ(osc_push_int(writer, 3).error(), WireError::NoRoom);
    EXPECT_EQ(storage.bytes, before);
    EXPECT_EQ(writer.end, 16u);

    writer.capacity = 24;
    ASSERT_TRUE(osc_push_int(writer, 3));
    EXPECT_EQ(asText(osc_message_finish(writer)), "/a\0\0,iii\0\0\0\0\0\0\0\1\0\0\0\2\0\0\0\3"sv);
    EXPECT_EQ(std::tie(writer.tag_count, writer.end), std::make_tuple(4u, 24u));
}

TEST(OscWriter, KeepsTheFirstErrorOfAPushMadeWithTheEncoder) {
    OscBuffer<16> message("/a", 1);
    EXPECT_EQ(message.writer().keep(osc_push_string(message.writer(), "a\0"sv)).error(), WireError::Nul);
    EXPECT_EQ(message.writer().keep(osc_push_string(message.writer(), std::string(40, 'x'))).error(), WireError::Nul);
    EXPECT_TRUE(message.finish().empty());

    // A writer refused at its start has no room for any push.
    uint8_t storage[16];
    std::fill(std::begin(storage), std::end(storage), 0xEE);
    OscWriter refused(storage, "no-slash");
    EXPECT_EQ(osc_push_bool(refused, true).error(), WireError::NoRoom);
    EXPECT_EQ(osc_push_int(refused, 1).error(), WireError::NoRoom);
    EXPECT_TRUE(std::ranges::all_of(storage, [](uint8_t b) { return b == 0xEE; }));
    EXPECT_EQ(refused.describeError(), "no-slash (Address)");
}

/// "/n", then "," and `count` tags of i, padded, then the numbers 0 to `count` - 1, each big-endian: from the rules.
std::vector<uint8_t> manyInts(size_t count) {
    std::vector<uint8_t> wire = {'/', 'n', 0, 0, ','};
    wire.insert(wire.end(), count, 'i');
    wire.resize(wire.size() / 4 * 4 + 4, 0);
    for (uint32_t i = 0; i < count; ++i)
        wire.insert(wire.end(), {uint8_t(i >> 24), uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)});
    return wire;
}

TEST(OscWriter, ALongMessageComesOutAsItsPushesWouldMakeItUpToItsLastByte) {
    // Long runs make `add` leave room for tags ahead of them; whatever is left of it must not reach the wire, nor cost
    // the last arguments their room.
    for (const size_t count : {1, 3, 4, 63, 64, 65, 200, 1001, 4096}) {
        const std::vector<uint8_t> wire = manyInts(count);
        for (const size_t capacity : {wire.size(), wire.size() + 3, wire.size() + 4096}) {
            std::vector<uint8_t> storage(capacity, 0xEE);
            OscWriter writer(storage, "/n");
            for (int32_t i = 0; i < static_cast<int32_t>(count); ++i) {
                writer.add(i);
                ASSERT_EQ(writer.size(), manyInts(i + 1).size()) << count << " in " << capacity;
            }
            const Bytes finished = writer.finish();
            ASSERT_EQ(std::vector<uint8_t>(finished.begin(), finished.end()), wire) << count << " in " << capacity;
        }
        // One byte short, the last push is refused, and the message with it.
        std::vector<uint8_t> storage(wire.size() - 1, 0xEE);
        OscWriter writer(storage, "/n");
        for (int32_t i = 0; i < static_cast<int32_t>(count); ++i)
            writer.add(i);
        EXPECT_TRUE(writer.overflowed()) << count;
        EXPECT_TRUE(writer.finish().empty()) << count;
    }
}

TEST(OscWriter, AnArrayAfterALongRunAndItsRollbackKeepTheBytes) {
    std::vector<uint8_t> storage(8192, 0xEE);
    OscWriter writer(storage, "/n");
    for (int32_t i = 0; i < 300; ++i)
        writer.add(i);
    writer.add(OscFlag::arrayBegin, 300, OscFlag::arrayEnd);
    std::vector<uint8_t> wire = {'/', 'n', 0, 0, ','};
    wire.insert(wire.end(), 300, 'i');
    wire.insert(wire.end(), {'[', 'i', ']'});
    wire.resize(wire.size() / 4 * 4 + 4, 0);
    for (uint32_t i = 0; i <= 300; ++i)
        wire.insert(wire.end(), {uint8_t(i >> 24), uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)});
    const Bytes finished = writer.finish();
    EXPECT_EQ(std::vector<uint8_t>(finished.begin(), finished.end()), wire);
}

} // namespace
} // namespace zelkor
