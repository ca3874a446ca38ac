#include "zuzarader/runtime_support.h"
#include "zuzarader/wait/ready.h"
#include "zuzarader/wait/slot_registry.h"

namespace zuzarader::test {
namespace {

TEST(WaitCell, AChangedValueWinsOverAPassedDeadline) {
    WaitCell cell;
    EXPECT_FALSE(wait_until(cell, 0, deadlineAfter(-1s)));
    EXPECT_FALSE(wait_until(cell, 0, deadlineAfter(1ms)));
    wait_notify(cell);
    EXPECT_TRUE(wait_until(cell, 0, deadlineAfter(-1s)));
    EXPECT_EQ(wait_while(cell, 0), 1u);
    EXPECT_EQ(cell.waiters, 0u);
}

TEST(WaitCell, TwoThreadsTakingTurnsLoseNoWakeUp) {
    WaitCell cell;
    const auto play = [&](uint32_t first) {
        for (uint32_t turn = first; turn < 2000; turn += 2) {
            wait_while(cell, turn - 1);
            wait_notify(cell);
        }
    };
    std::jthread other(play, 1);
    play(0);
    other.join();
    EXPECT_EQ(cell.value, 2000u);
}

TEST(SocketReady, ReportsOnlyTheSocketAndAWakeUpLasts) {
    const auto wake = WakeEvent::create();
    const auto socket = UdpSocket::bind({IpAddress::loopback(AddressFamily::ipv4)});
    EXPECT_FALSE(*socket_ready(*wake, socket->descriptor(), deadlineAfter(1ms)));
    wake->signal();
    EXPECT_FALSE(*socket_ready(*wake, socket->descriptor(), {}));
    EXPECT_FALSE(*socket_ready(*wake, socket->descriptor(), {}));
    wake->clear();
    socket->send({}, *socket->localAddress());
    EXPECT_TRUE(*socket_ready(*wake, socket->descriptor(), {}));
}

TEST(SlotRegistry, IdsGoStaleAndGenerationsSkipZero) {
    SlotRegistry<int> registry;
    for (uint32_t slot = 1; slot <= 64; ++slot)
        ASSERT_EQ(registry.insert(std::make_unique<int>(slot)), 0x10000 | slot);
    EXPECT_EQ(registry.insert(std::make_unique<int>()), 0u);
    for (const uint32_t id : {0u, 0x10000u, 0x10041u, 0x20001u, 1u}) {
        EXPECT_FALSE(registry.use(id)) << id;
        registry.remove(id);
    }
    EXPECT_EQ(registry.list({}), 64u);

    uint32_t id = 0x10005;
    for (uint32_t generation = 2; generation <= 0x10000; ++generation) {
        registry.remove(id);
        ASSERT_FALSE(registry.use(id));
        id = registry.insert(std::make_unique<int>());
        ASSERT_EQ(id, (generation == 0x10000 ? 1 : generation) << 16 | 5);
    }
}

TEST(SlotRegistry, RemovalWaitsForTheLastUser) {
    SlotRegistry<std::shared_ptr<int>> registry;
    const auto witness = std::make_shared<int>();
    const uint32_t id = registry.insert(std::make_unique<std::shared_ptr<int>>(witness));
    std::jthread first, second;
    {
        const auto use = registry.use(id);
        first = std::jthread([&] { registry.remove(id); });
        second = std::jthread([&] { registry.remove(id); });
        ASSERT_TRUE(eventually([&] { return !registry.use(id); }));
        EXPECT_EQ(*use, witness);
    }
    first.join();
    second.join();
    EXPECT_EQ(witness.use_count(), 1);
}

} // namespace
} // namespace zuzarader::test
