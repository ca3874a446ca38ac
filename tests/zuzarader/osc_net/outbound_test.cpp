#include "zuzarader/osc_net/outbound.h"
#include "zuzarader/runtime_support.h"

namespace zuzarader::test {
namespace {

/// Answers as told, and holds each look-up until the test lets it go. Never destroyed, as a thread may still ask it.
struct SlowResolver {
    Result<std::vector<SocketAddress>> answer(const std::string&, uint16_t) {
        std::unique_lock guard(mutex);
        ++asked;
        changed.notify_all();
        changed.wait(guard, [&] { return released >= asked; });
        return next;
    }

    /// Waits for a look-up to begin, and lets it go with `answer`.
    void release(Result<std::vector<SocketAddress>> answer) {
        std::unique_lock guard(mutex);
        EXPECT_TRUE(changed.wait_for(guard, kPatience, [&] { return asked > released; }));
        next = std::move(answer);
        released = asked;
        changed.notify_all();
    }

    int lookUps() {
        const std::lock_guard guard(mutex);
        return asked;
    }

    std::mutex mutex;
    std::condition_variable changed;
    int asked = 0;
    int released = 1; ///< The first look-up, made when the peer is, goes at once.
    Result<std::vector<SocketAddress>> next = std::vector<SocketAddress>{};
};

SocketAddress at(std::string_view text) { return {*parseIpAddress(std::string(text)), 9000}; }

std::string firstOf(PeerAddresses& peer, bool hasIpv4 = true, bool hasIpv6 = true) {
    const auto address = peer.choose(hasIpv4, hasIpv6);
    return address ? address->text() : "none";
}

TEST(PeerAddresses, ANameIsFollowedWithoutWaitingForTheResolver) {
    static SlowResolver& resolver = *new SlowResolver;
    resolver.next = std::vector{at("::1"), at("127.0.0.1")};
    const auto ask = [](const std::string& host, uint16_t port) { return resolver.answer(host, port); };
    auto peer = PeerAddresses::resolve("peer.test", 9000, ask, 0s);
    ASSERT_TRUE(peer);

    // The first that a socket can reach, and every answer while a look-up is stuck.
    EXPECT_EQ(firstOf(*peer), "[::1]:9000");
    EXPECT_TRUE(eventually([] { return resolver.lookUps() == 2; }));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(firstOf(*peer, true, false), "127.0.0.1:9000");
    EXPECT_EQ(firstOf(*peer, false, false), "none");
    EXPECT_EQ(resolver.lookUps(), 2);

    resolver.release(std::vector{at("127.0.0.2")});
    EXPECT_TRUE(eventually([&] { return firstOf(*peer) == "127.0.0.2:9000"; }));
    resolver.release(make_error_code(std::errc::host_unreachable));
    EXPECT_TRUE(eventually([&] { return firstOf(*peer) == "none"; }));
    resolver.release(std::vector{at("127.0.0.3")});
    EXPECT_TRUE(eventually([&] { return firstOf(*peer) == "127.0.0.3:9000"; }));
    resolver.release(std::vector<SocketAddress>{});
}

TEST(PeerAddresses, ALiteralIsNeverLookedUpAndAHostWithoutAddressIsRefused) {
    static std::atomic<int> lookUps = 0;
    const auto counted = [](const std::string& host, uint16_t port) {
        ++lookUps;
        return resolveHost(host, port);
    };
    auto literal = PeerAddresses::resolve("::1", 9000, counted, 0s);
    ASSERT_TRUE(literal);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(firstOf(*literal), "[::1]:9000");
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(lookUps, 1);

    using Answer = Result<std::vector<SocketAddress>>;
    for (const Answer& answer : {Answer(std::vector<SocketAddress>{}), Answer(make_error_code(std::errc::io_error))})
        EXPECT_FALSE(PeerAddresses::resolve("peer.test", 9000, [&](const std::string&, uint16_t) { return answer; }));
}

} // namespace
} // namespace zuzarader::test
