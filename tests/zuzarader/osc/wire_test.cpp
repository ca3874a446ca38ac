/*
 * Tests the reading, checking and writing of OSC messages and bundles, and the arithmetic of time
 * tags. Packets are put together as raw bytes, so that the decoder is measured against the format
 * and not against the project's own writer. What the decoder accepts is then walked argument by
 * argument and written out again, which ties the two halves together. Damaged and hand-made faulty
 * packets cover the refusals, each with the error it has to name.
 */
#include "zuzarader/osc/wire.h"
#include "zuzarader/runtime_support.h"

#include <random>

namespace zuzarader::test {
namespace {

using enum OscDecodeError;

std::string withTags(std::string tags, const std::string& data = "") {
    tags = "," + tags;
    // Pads with one to four NULs to a multiple of four: ",i" grows from 2 to 4 bytes, and ",iii"
    // from 4 to 8, since at least one NUL must end the text.
    tags.resize(tags.size() / 4 * 4 + 4);
    return "/a\0\0"s + tags + data;
}

std::string nestedArrays(size_t depth) { return withTags(std::string(depth, '[') + std::string(depth, ']')); }
std::string nestedBundles(int depth) { return depth == 1 ? bundle({}) : bundle({nestedBundles(depth - 1)}); }

const std::string kEveryKind = withTags("ifhdtcrmTFNIsSbu[i[s]]", "\xff\xff\xff\xfe"
                                                                  "\x3f\xc0\0\0"
                                                                  "\0\0\0\1\0\0\0\2"
                                                                  "\xc0\x04\0\0\0\0\0\0"
                                                                  "\x80\0\0\0\0\0\0\1"
                                                                  "\0\0\0x"
                                                                  "RGBA"
                                                                  "MIDI"
                                                                  "four\0\0\0\0"
                                                                  "\xc3\xa9\0\0"
                                                                  "\0\0\0\5hello\0\0\0"
                                                                  "0123456789abcdef"
                                                                  "\0\0\0\7"
                                                                  "in\0\0"s);

TEST(OscWire, ReadsEveryKindAndWritesItBackUnchanged) {
    const auto parsed = osc_parse_message(asBytes(kEveryKind));
    ASSERT_TRUE(parsed);
    std::vector<OscArg> args;
    // Each call takes one argument off the front of `rest`, a copy, so `parsed->args` is still
    // whole for the writing below.
    for (OscArgs rest = parsed->args; const auto arg = osc_next_arg(rest);)
        args.push_back(*arg);

    ASSERT_EQ(args.size(), 17u);
    // T and F, at 8 and 9, share one kind, so from 9 on the kind is one behind the position. The
    // nested array counts as a single argument, which makes 17.
    for (size_t i = 0; i < args.size(); ++i)
        EXPECT_EQ(static_cast<size_t>(args[i].kind), i <= 8 ? i : i - 1);
    EXPECT_EQ(args[0].int32(), -2);
    EXPECT_EQ(args[1].float32(), 1.5f);
    EXPECT_EQ(args[2].int64(), 0x100000002);
    EXPECT_EQ(args[3].float64(), -2.5);
    EXPECT_EQ(args[4].timeTag(), 0x8000000000000001);
    EXPECT_TRUE(args[8].boolean() && !args[9].boolean());
    EXPECT_EQ(args[12].text(), "four");
    EXPECT_EQ(args[13].text(), "é");
    EXPECT_EQ(asText(args[14].blob()), "hello");
    EXPECT_EQ(args[16].elements().tags, "i[s]");

    zelkor::OscBuffer<256> copy(parsed->address);
    ASSERT_TRUE(osc_push_args(copy.writer(), parsed->args));
    EXPECT_EQ(asText(copy.finish()), kEveryKind);
}

TEST(OscWire, AnArrayGoesInWholeOrNotAtAll) {
    using namespace std::literals;
    // The returned value points into the message, so the message must be kept in a variable that
    // outlives it.
    const auto firstArg = [](const std::string& message) {
        OscArgs args = osc_parse_header(asBytes(message))->args;
        return osc_next_arg(args).value();
    };
    const std::string arrayMessage = withTags("[iii]", "\0\0\0\1\0\0\0\2\0\0\0\3"s);
    const OscArg array = firstArg(arrayMessage);

    // ",i[iii]" with its NUL takes two words, so the 7 already written moves on before the array runs out of room.
    std::vector<uint8_t> storage(28, 0xEE);
    // With the array the message needs 4 bytes of address, 8 of tags, 4 for the 7 and 12 for the
    // array, 28 in all and one more than is offered here. The failed push must undo its tags, its
    // numbers and the move of the 7, and leave the writer fit for another push.
    auto writer = *zelkor::osc_message_begin(zelkor::MutableBytes(storage).first(27), "/a");
    ASSERT_TRUE(osc_push_int(writer, 7));
    EXPECT_EQ(osc_push_arg(writer, array).error(), zelkor::WireError::NoRoom);
    EXPECT_EQ(asText(osc_message_finish(writer)), "/a\0\0,i\0\0\0\0\0\7"sv);
    ASSERT_TRUE(osc_push_int(writer, 9));
    EXPECT_EQ(asText(osc_message_finish(writer)), "/a\0\0,ii\0\0\0\0\7\0\0\0\x09"sv);

    // The full 28 bytes are exactly enough.
    writer = *zelkor::osc_message_begin(storage, "/a");
    ASSERT_TRUE(osc_push_int(writer, 7) && osc_push_arg(writer, array));
    EXPECT_EQ(asText(osc_message_finish(writer)), "/a\0\0,i[iii]\0\0\0\0\7\0\0\0\1\0\0\0\2\0\0\0\3"sv);

    std::vector<uint8_t> large(256);
    for (const size_t depth : {64u, 65u}) {
        writer = *zelkor::osc_message_begin(large, "/a");
        // The decoder takes no more than 64, so the 65 are put together here.
        const std::string nested = std::string(depth, '[') + std::string(depth, ']');
        // The tags of an array value include its own outer brackets, which elements() leaves off.
        // Both depths need 136 bytes of the 256, so the deeper one can fail only for its depth.
        const auto pushed = osc_push_arg(writer, OscArg{OscArgKind::array, nested, {}});
        EXPECT_EQ(pushed ? std::nullopt : std::optional(pushed.error()),
                  depth == 64 ? std::nullopt : std::optional(zelkor::WireError::TooDeep));
        EXPECT_EQ(asText(osc_message_finish(writer)), depth == 64 ? nestedArrays(64) : withTags("")) << depth;
        EXPECT_EQ(writer.depth, 0u);
    }
}

TEST(OscWire, NamesWhatIsWrong) {
    // Some rows sit right at a limit. A blob length of 0x80000000 must not pass as a negative
    // number, five blob bytes lack their padding, and a bundle cut to 15 bytes lacks the last byte
    // of its head. An element that claims 9 bytes where 8 follow is a bad bundle, while a fault
    // inside an element is reported as that element's own.
    const std::pair<std::string, OscDecodeError> cases[] = {
        {"", BadString},
        {"/abc", BadString},
        {"/a\0"s, BadString},
        {"/a\0\0"s, BadString},
        {"/\xff\0\0,\0\0\0"s, BadString},
        {"/a\0\0,\0"s, BadString},
        {withTags("s", "abcd"), BadString},
        {withTags("S", "\xed\xa0\x80\0"s), BadString},
        {"\0\0\0\0,\0\0\0"s, BadAddress},
        {"a\0\0\0,\0\0\0"s, BadAddress},
        {"/a\0\0\0\0\0\0"s, BadTypeTags},
        {"/a\0\0i\0\0\0"s, BadTypeTags},
        {withTags("[x]"), UnknownTag},
        {withTags("i", "abc"), Truncated},
        {withTags("u", "0123456789ab"), Truncated},
        {withTags("b", "\x80\0\0\0"s), Truncated},
        {withTags("b", sized("abcde")), Truncated},
        {withTags("]["), UnbalancedArray},
        {withTags("[[]"), UnbalancedArray},
        {nestedArrays(65), NestedTooDeep},
        {nestedBundles(65), NestedTooDeep},
        {bundle({}).substr(0, 15), BadBundle},
        {bundle({}) + "\0\0"s, BadBundle},
        {bundle({}) + "\0\0\0\x09"s + withTags(""), BadBundle},
        {bundle({}) + "\xff\xff\xff\xfc"s, BadBundle},
        {bundle({""}), BadString},
        {bundle({withTags(""), bundle({withTags("i")})}), Truncated},
    };
    for (const auto& [packet, error] : cases) {
        const auto result = osc_check_packet(asBytes(packet));
        ASSERT_FALSE(result) << testing::PrintToString(packet);
        EXPECT_EQ(result.fault().kind, error) << testing::PrintToString(packet);
    }
    EXPECT_EQ(osc_parse_message(asBytes(withTags("x"))).fault().tag, 'x');

    // These pass although they are untidy: padding that is not zero, bytes after the last
    // argument, and a bundle element whose 9 bytes are no multiple of four. The nested ones have
    // exactly the 64 levels allowed.
    for (const std::string& packet : {withTags(""), withTags("s", "a\0zz trailing"s), nestedArrays(64),
                                      nestedBundles(64), bundle({withTags("") + "x", withTags("")})})
        EXPECT_TRUE(osc_check_packet(asBytes(packet))) << testing::PrintToString(packet);
}

TEST(OscWire, WhatItAcceptsOfDamagedPacketsCanBeWalkedToTheEnd) {
    const std::string original = bundle({kEveryKind, bundle({message("/b", 1, "x")})});
    // Held in a std::function because the lambda calls itself for each element of a bundle. After
    // a successful check no step of the walk may fail, so value() is used without a test.
    const std::function<void(const OscPacketView&)> walk = [&](const OscPacketView& packet) {
        if (const auto* inner = std::get_if<OscMessageView>(&packet)) {
            zelkor::OscBuffer<512> copy(inner->address);
            ASSERT_TRUE(osc_push_args(copy.writer(), inner->args));
            EXPECT_EQ(osc_parse_message(copy.finish())->args.tags, inner->args.tags);
            return;
        }
        for (Bytes rest = std::get<OscBundleView>(packet).elements; !rest.empty();)
            walk(osc_next_bundle_element(rest).value());
    };

    std::mt19937 random(1);
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        // Every fourth round also cuts off up to 63 bytes. Half of the replacement bytes come from
        // the packet itself, which makes tags, NULs and small lengths likely in wrong places.
        std::vector<uint8_t> packet(original.begin(), original.end() - (round % 4 == 0 ? random() % 64 : 0));
        for (int i = 0; i < 2; ++i)
            packet[random() % packet.size()] = random() % 2 ? random() : original[random() % original.size()];
        if (const auto checked = osc_check_packet(packet)) {
            walk(*checked);
            ++accepted;
        }
    }
    // Makes sure that the walk really had packets to work on; if nearly all were refused, the test
    // would say little.
    EXPECT_GT(accepted, 1000);
}

TEST(TimeTag, Conversions) {
    // The upper 32 bits count seconds from 1900 and the lower 32 are a fraction of a second. Times
    // before 1970 are held at 1970, and half a second is 0x80000000.
    constexpr TimeTag k1970 = 0x83AA7E8000000000;
    EXPECT_EQ(timetag_from_filetime(-5s), k1970);
    EXPECT_EQ(timetag_from_filetime(1500ms), 0x83AA7E8180000000);
    // The fraction is cut off, not rounded: 0.999999999 of 2^32 is 4294967291.7, which gives
    // 0xFFFFFFFB.
    EXPECT_EQ(timetag_from_filetime(999'999'999ns), k1970 + 0xFFFFFFFB);
    // 1970 is second 2208988800, and 2085978497 more make 2^32 + 1. The seconds wrap, leaving 1.
    EXPECT_EQ(timetag_from_filetime(2'085'978'497s), TimeTag{1} << 32) << "a second into the era that begins in 2036";

    EXPECT_EQ(timetag_from_seconds(3.25), 0x340000000u);
    // Values out of range are clamped: negative and NaN to 0, too large to the highest tag.
    EXPECT_EQ(timetag_from_seconds(-1), 0u);
    EXPECT_EQ(timetag_from_seconds(NAN), 0u);
    EXPECT_EQ(timetag_from_seconds(0x1p32), UINT64_MAX);

    // Taken as a wrapped difference, 0 would lie 0x7C558180 seconds ahead of 1970, yet 0 and 1
    // must give no wait, just as a time that is now or past.
    for (const TimeTag due : {TimeTag{0}, TimeTag{1}, k1970, k1970 - 1})
        EXPECT_FALSE(timetag_until(due, k1970));
    EXPECT_EQ(timetag_until(k1970 + 0x180000000, k1970), 1500ms);
    // The due time lies past the wrap: from second 0xFFFFFFFF to second 1 is two seconds, not a
    // time long gone.
    EXPECT_EQ(timetag_until(0x100000000, 0xFFFFFFFF00000000), 2s);
}

} // namespace
} // namespace zuzarader::test
