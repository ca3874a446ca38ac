#include "zuzarader/base/osc_writer.h"
#include "zuzarader/base/rate_limiter.h"
#include "zuzarader/base/saturate.h"
#include "zuzarader/base/text.h"

#include <gmock/gmock.h>

#include <cmath>

namespace zelkor {
namespace {

using namespace std::literals;

TEST(Saturate, TruncatesAndStopsAtTheLimits) {
    EXPECT_EQ(float_to_int_saturated(-2.9f), -2);
    EXPECT_EQ(float_to_int_saturated(NAN), 0);
    EXPECT_EQ(float_to_int_saturated(2147483648.0f), INT32_MAX);
    EXPECT_EQ(double_to_int_saturated(2147483647.5), INT32_MAX);
    EXPECT_EQ(float_to_int_saturated(-INFINITY), INT32_MIN);
    EXPECT_EQ(saturate<uint32_t>(-0.5), 0u);
    EXPECT_EQ(saturate<uint64_t>(1e30), UINT64_MAX);
}

TEST(Saturate, NarrowsIntegersToTheNearestValueHeld) {
    EXPECT_EQ(saturate<int32_t>(uint64_t{1} << 40), INT32_MAX);
    EXPECT_EQ(saturate<int32_t>(uint32_t{UINT32_MAX}), INT32_MAX);
    EXPECT_EQ(saturate<uint32_t>(int64_t{-1}), 0u);
    EXPECT_EQ(saturate<int32_t>(int64_t{INT32_MIN} - 1), INT32_MIN);
    EXPECT_EQ(saturate<uint32_t>(uint64_t{UINT32_MAX}), UINT32_MAX);
    EXPECT_EQ(saturate<int32_t>(size_t{12345}), 12345);
}

TEST(OscWriter, WritesEveryTypeInWireForm) {
    const auto message =
        buildOscMessage("/abc", 1, 0.5f, "four", asBytes("xyz"), OscFlag::yes, int64_t{-2}, 2.0, OscTime{1});
    EXPECT_EQ(asText(message), "/abc\0\0\0\0,ifsbThdt\0\0\0"
                               "\0\0\0\1"
                               "\x3f\0\0\0"
                               "four\0\0\0\0"
                               "\0\0\0\3xyz\0"
                               "\xff\xff\xff\xff\xff\xff\xff\xfe"
                               "\x40\0\0\0\0\0\0\0"
                               "\0\0\0\0\0\0\0\1"sv);
}

TEST(OscWriter, FillsItsStorageExactlyAndNeverMore) {
    EXPECT_EQ(asText(OscBuffer<16>("/a", 7, 8).finish()), "/a\0\0,ii\0\0\0\0\7\0\0\0\10"sv);
    EXPECT_TRUE(OscBuffer<20>("/a", 7, 8, 9).finish().empty());
    EXPECT_TRUE(OscBuffer<8>("/four").finish().empty());
    EXPECT_EQ(buildOscMessage("/a", std::string(5000, 'x')).size(), 4 + 4 + 5004u);
}

TEST(OscWriter, RefusesWhatItCannotEncodeAndKeepsTheFirstError) {
    EXPECT_EQ(OscBuffer<16>("/a").writer().error(), std::nullopt);
    for (const std::string_view address : {""sv, "a"sv, "/a\0b"sv})
        EXPECT_EQ(OscBuffer<64>(address, 1).writer().error(), WireError::Address) << address;

    OscBuffer<64> message("/a", 1);
    EXPECT_EQ(message.add("b\0c"sv, 2).error(), WireError::Nul);
    EXPECT_EQ(message.writer().size(), OscBuffer<64>("/a", 1).writer().size()) << "the refused text left no trace";
    EXPECT_EQ(message.add(std::string(100, 'x')).error(), WireError::Nul) << "the first error stays";
    EXPECT_TRUE(message.finish().empty());
    EXPECT_EQ(message.writer().describeError(), "/a (Nul)");
    EXPECT_EQ(OscBuffer<20>("/a", 7, 8, 9).writer().error(), WireError::NoRoom);

    const uint8_t byte = 0;
    EXPECT_EQ(OscBuffer<64>("/a", Bytes(&byte, size_t{1} << 31)).writer().error(), WireError::TooLong);

    const auto nested = [](int depth) {
        return buildOscMessageWith("/a", [&](OscWriter& writer) {
            for (int i = 0; i < depth; ++i)
                writer.add(OscFlag::arrayBegin);
            for (int i = 0; i < depth; ++i)
                writer.add(OscFlag::arrayEnd);
        });
    };
    EXPECT_EQ(nested(64).error, std::nullopt);
    EXPECT_EQ(nested(65).error, WireError::TooDeep);

    const BuiltOscMessage refused = buildOscMessage("/report", "a"sv, "b\0"sv);
    EXPECT_TRUE(refused.empty());
    EXPECT_EQ(refused.error, WireError::Nul);
    EXPECT_EQ(refused.errorText, "/report (Nul)");
}

TEST(RateLimiter, AdmitsByCountOrByTime) {
    auto counted = RateLimiter::firstThenEvery(2, 5);
    std::vector<uint64_t> admitted;
    for (int i = 0; i < 11; ++i)
        if (const uint64_t count = counted.admit())
            admitted.push_back(count);
    EXPECT_THAT(admitted, testing::ElementsAre(1, 2, 5, 10));

    auto timed = RateLimiter::oncePer(1s);
    EXPECT_EQ(timed.admit(0s), 1u);
    EXPECT_EQ(timed.admit(999ms), 0u);
    EXPECT_EQ(timed.admit(1s), 3u);
}

TEST(Text, IsCutOnlyByAFixedBuffer) {
    char buffer[4];
    EXPECT_EQ(formatInto(buffer, "%d", 123456), "123");
    EXPECT_EQ(formatText("%300d", 1).size(), 300u);
}

} // namespace
} // namespace zelkor
