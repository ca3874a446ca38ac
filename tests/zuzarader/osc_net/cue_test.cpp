// The cue server's decisions, without a network; its sockets are in tests/server/osc_network_test.py.
#include "zuzarader/osc_net/cue_state.h"
#include "zuzarader/runtime_support.h"

namespace zuzarader::test {
namespace {

IpAddress host(uint8_t number) { return {AddressFamily::ipv4, {192, 0, 2, number}}; }

constexpr CueLimiter::TimePoint kStart;

TEST(CueLimiter, AllowsABurstOfOneSecondAndThenTheRate) {
    CueLimiter limiter({.perPort = 15, .perSender = 10}, kStart);
    const auto ask = [&](uint8_t sender, std::chrono::microseconds time) {
        return limiter.cue_rate_limit(host(sender), kStart + time, 100);
    };
    // Sender 1 may burst 10 of the port's 15, so sender 2 gets the remaining 5 although its own
    // limit is 10.
    EXPECT_EQ(ask(1, 0s), 10u);
    EXPECT_EQ(ask(2, 0s), 5u) << "what is left of the port's";
    EXPECT_EQ(ask(1, 99'999us), 0u);
    // At 10 a second one cue is earned in 100 ms. The refused request a microsecond earlier must
    // not discard the fraction already earned, or this would give 0.
    EXPECT_EQ(ask(1, 100ms), 1u);
    EXPECT_EQ(ask(1, 50ms), 0u) << "time went backwards";
    // A long pause refills to one second's worth and no further: 10, not the 360,000,000 that
    // 10,000 hours would earn.
    EXPECT_EQ(ask(1, 10'000h), 10u);

    // A rate of 0 means no limit. With {7, 0} the first sender empties the port and the second
    // gets nothing; with {0, 7} both get 7.
    for (const auto& [rates, first, second] :
         {std::tuple{CueRates{0, 0}, 100u, 100u}, {{7, 0}, 7, 0}, {{0, 7}, 7, 7}}) {
        limiter = CueLimiter(rates, kStart);
        EXPECT_EQ(ask(1, 0s), first);
        EXPECT_EQ(ask(2, 0s), second);
    }
}

TEST(CueLimiter, ForgetsTheSenderSeenLongestAgo) {
    CueLimiter limiter({.perPort = 0, .perSender = 1}, kStart);
    auto now = kStart;
    const auto ask = [&](uint8_t sender) { return limiter.cue_rate_limit(host(sender), now += 1us, 1); };
    for (uint8_t sender = 0; sender < 64; ++sender)
        EXPECT_EQ(ask(sender), 1u);
    // The refusal still counts as being seen, so sender 1 is now the one seen longest ago. Sender
    // 64 takes its place among the 64 remembered, and sender 1 later starts afresh with a full
    // allowance, while sender 0 stays refused.
    EXPECT_EQ(ask(0), 0u);
    EXPECT_EQ(ask(64), 1u);
    EXPECT_EQ(ask(0), 0u);
    EXPECT_EQ(ask(1), 1u);
}

class Cues : public testing::Test {
protected:
    Cues() { mForwarder.setEnabled(true); }
    void receive(const std::string& datagram, IpAddress from = host(5)) {
        mForwarder.forward(asBytes(datagram), {from, 9000}, mScratch);
    }

    Events& mLog = captureLog();
    Events mCues;
    uint32_t mDropped = 0;
    std::vector<uint8_t> mScratch = std::vector<uint8_t>(CueState::kMaxCueBytes);
    CueState mForwarder{nullptr,
                        {[this](Bytes cue) { mCues.add(asText(cue)); }, [this](uint32_t n) { mDropped += n; }}};
};

TEST_F(Cues, EachMessageIsReaddressedInOrderWhileCuesAreOn) {
    using enum zelkor::OscFlag;
    receive(bundle({message("/a", 42), bundle({message("/b", arrayBegin, 1.5f, yes, arrayEnd)}), message("/c")}));
    receive(bundle({}));
    mForwarder.setEnabled(false);
    receive(message("/unheard"));

    // The sender's address and port come first, then the original OSC address as a string
    // argument, then the original arguments. Nested bundles are flattened.
    const auto cue = [](const auto&... rest) { return message("/external-osc-cue", "192.0.2.5", 9000, rest...); };
    EXPECT_THAT(mCues.take(), ElementsAre(cue("/a", 42), cue("/b", arrayBegin, 1.5f, yes, arrayEnd), cue("/c")));
    EXPECT_EQ(mDropped, 0u);
}

TEST_F(Cues, TheLargestDatagramFitsFromTheLongestAddress) {
    IpAddress sender{AddressFamily::ipv6};
    sender.bytes.fill(0xab);
    // The padded address, the padded type tags and the string's terminator take 4 + 4 + 1 = 9
    // bytes. An IPv6 address of 0xab bytes has no zeros to shorten, so its text has the full 39
    // characters.
    const std::string text(CueState::kMaxDatagramBytes - 9, 'x');
    receive(message("/a", text), sender);
    EXPECT_TRUE(mCues.take().at(0) ==
                message("/external-osc-cue", "abab:abab:abab:abab:abab:abab:abab:abab", 9000, "/a", text));
}

TEST_F(Cues, DropsAreAllCountedAndFiveOfEachKindLogged) {
    mForwarder.setRates({.perPort = 0, .perSender = 2});
    const std::string cue = message("/a");
    for (uint8_t sender = 1; sender <= 7; ++sender)
        receive(bundle({cue, cue, cue, cue, cue}), host(sender));
    // Of five cues from each sender two pass and three are dropped, giving 14 and 21 for seven
    // senders. The count covers all the drops, while the log stops after five lines.
    EXPECT_EQ(mCues.take().size(), 7u * 2);
    EXPECT_EQ(mDropped, 7u * 3);
    const auto drops = mLog.take();
    ASSERT_EQ(drops.size(), 5u);
    EXPECT_EQ(drops[0],
              "[osc] cue port: dropping cues from 192.0.2.1: over the limit (0/s for the port, 2/s a sender)");

    mForwarder.setRates({});
    for (int i = 0; i < 7; ++i)
        receive(bundle({cue, "bad"}));
    EXPECT_THAT(mCues.take(), IsEmpty());
    EXPECT_EQ(mDropped, 7u * 3);
    // The size is 16 bytes of bundle header, 4 + 8 for the valid cue and 4 + 3 for "bad". One
    // malformed element discards the whole bundle, and this is not added to the count of drops.
    EXPECT_EQ(mLog.take(), std::vector(5, "[osc] dropped malformed inbound OSC from 192.0.2.5 (35 bytes)"s));
}

} // namespace
} // namespace zuzarader::test
