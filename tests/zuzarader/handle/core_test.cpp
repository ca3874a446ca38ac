/*
 * Tests the life of a core handle: its lock, the entering and leaving that keep it alive, the
 * binding of threads to it, and the instance numbers and memory regions it claims. A shutdown
 * turns newcomers away at once but finishes only when the lock is free and everyone who entered or
 * bound has gone. The tests therefore run it on a second thread and use the doorbell, or the state
 * of that thread, to know how far it has come before they release the next hold.
 */
#include "zuzarader/runtime_support.h"

#include <unistd.h>

#include <fstream>

namespace zuzarader::test {
namespace {

using enum LockResult;

/// Whether the thread of this process sleeps in the kernel, as a thread that waits for a word does.
bool sleeps(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The state letter follows the thread's name, which stands in brackets and may itself contain
    // a bracket, hence the search from the end. If the thread does not exist the text is empty and
    // the answer is false.
    const size_t end = text.rfind(')');
    return end != std::string::npos && text.compare(end, 4, ") S ") == 0;
}

TEST(CoreHandle, TheLockExcludesAndCountsFailedTries) {
    const OwnedCore core(zuzarader_core_new());
    {
        const Locked locked(core);
        EXPECT_EQ(zuzarader_core_lock(core.get(), LockMode::tryOnce), busy);
        EXPECT_EQ(zuzarader_core_busy_count(core.get()), 1u);
    }
    int guarded = 0;
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int turn = 0; turn < 5000; ++turn) {
                const Locked locked(core);
                // A plain int on purpose of the check: 4 threads with 5000 turns reach 20000 only
                // if the lock keeps them apart. Clearing the vector joins them before the value is
                // read.
                ++guarded;
            }
        });
    threads.clear();
    EXPECT_EQ(guarded, 20000);
}

TEST(CoreHandle, ShutdownTurnsWaitersAwayAndWaitsForThoseInside) {
    struct Host {
        std::atomic<bool> destroyed = false;
        ThreadBinding binding;
    };
    // Runs once for each order of the two releases, because shutdown has to wait for the lock and
    // for those inside alike.
    for (const bool unlockFirst : {true, false}) {
        Host host;
        ZuzaraderCore* core = zuzarader_core_new();
        ASSERT_TRUE(zuzarader_core_attach_host(core, &host, [](void* state) {
            static_cast<Host*>(state)->binding = zuzarader_core_current();
            static_cast<Host*>(state)->destroyed = true;
        }));
        // A core takes one host only; the second attempt fails and leaves the first in place.
        EXPECT_FALSE(zuzarader_core_attach_host(core, &core, nullptr));
        ASSERT_EQ(zuzarader_core_lock(core, LockMode::wait), acquired);
        ASSERT_TRUE(zuzarader_core_enter(core));

        // It has entered too, so shutdown could never finish if it slept on.
        ASSERT_TRUE(zuzarader_core_enter(core));
        std::jthread waiter([&] {
            EXPECT_EQ(zuzarader_core_lock(core, LockMode::wait), closing);
            zuzarader_core_leave(core);
        });
        std::atomic<pid_t> closerThread = 0;
        std::jthread closer([&] {
            closerThread = gettid();
            zuzarader_core_shutdown(core);
        });
        // The waiter can get `closing` only from a shutdown under way, so this join also proves
        // that the closer has begun. The second shutdown must then return at once: this thread
        // still holds the lock and is inside, and would otherwise wait for itself.
        waiter.join();
        zuzarader_core_shutdown(core);
        EXPECT_FALSE(zuzarader_core_enter(core));
        EXPECT_EQ(zuzarader_core_lock(core, LockMode::tryOnce), closing);
        wait_while(*zuzarader_core_doorbell(core), 0);

        // The release wakes a shutdown that waits, and it has to go back to sleep, or finish only if it does not wait.
        const auto closerSettled = [&] { return host.destroyed || sleeps(closerThread); };
        while (!closerSettled())
            std::this_thread::yield();
        (unlockFirst ? zuzarader_core_unlock : zuzarader_core_leave)(core);
        while (!closerSettled())
            std::this_thread::yield();
        EXPECT_FALSE(host.destroyed);
        (unlockFirst ? zuzarader_core_leave : zuzarader_core_unlock)(core);
        closer.join();
        EXPECT_EQ(host.binding, (ThreadBinding{core, BindingKind::Control, true}));

        // A core that has shut down and a null pointer get the same answers: `closing` from the
        // lock, and false, zero or null from the rest.
        for (ZuzaraderCore* dead : {core, static_cast<ZuzaraderCore*>(nullptr)}) {
            EXPECT_EQ(zuzarader_core_lock(dead, LockMode::wait), closing);
            EXPECT_FALSE(zuzarader_core_is_live(dead) || zuzarader_core_index(dead) || zuzarader_core_host(dead) ||
                         zuzarader_core_pools(dead) || zuzarader_core_ports(dead) || zuzarader_core_sinks(dead) ||
                         zuzarader_core_taps(dead) || zuzarader_core_claim_instance(dead, 9));
        }
    }
}

TEST(CoreHandle, NestedBindingsGiveBackWhatTheyTook) {
    ZuzaraderCore* a = zuzarader_core_new();
    ZuzaraderCore* b = zuzarader_core_new();
    // Binding returns what was bound before, and restoring takes that value back, so the saved
    // values must be restored in reverse order.
    const ThreadBinding unbound = zuzarader_core_bind({a});
    std::vector<ThreadBinding> saved;
    for (const ThreadBinding& binding : {ThreadBinding{a}, {b}, {a, BindingKind::Bulk, true}, {b}, {a}})
        saved.push_back(zuzarader_core_bind(binding));
    for (; !saved.empty(); saved.pop_back())
        zuzarader_core_restore(saved.back());

    // Returns only if no binding of `b` is left over. The one of `a` made first is still in force,
    // so its shutdown runs on another thread, rings the doorbell and waits until that binding is
    // restored.
    zuzarader_core_shutdown(b);
    std::jthread closer(zuzarader_core_shutdown, a);
    wait_while(*zuzarader_core_doorbell(a), 0);
    EXPECT_TRUE(zuzarader_core_is_live(a));
    zuzarader_core_restore(unbound);
    closer.join();

    zuzarader_core_bind({a, BindingKind::Bulk});
    // Binding to a core that has shut down keeps the kind but drops the core.
    EXPECT_EQ(zuzarader_core_current(), (ThreadBinding{nullptr, BindingKind::Bulk}));
    zuzarader_core_restore(unbound);
}

TEST(CoreHandle, InstancesAreLimitedAndRegionsFound) {
    OwnedCore first(zuzarader_core_new());
    const OwnedCore second(zuzarader_core_new());
    EXPECT_EQ(zuzarader_core_index(second.get()), zuzarader_core_index(first.get()) + 1);
    EXPECT_TRUE(zuzarader_core_claim_instance(first.get(), 1) && zuzarader_core_claim_instance(first.get(), 1));
    EXPECT_FALSE(zuzarader_core_claim_instance(second.get(), 1));

    const uint8_t memory[32] = {};
    zuzarader_core_set_region(first.get(), Bytes(memory).subspan(8, 8));
    // The region covers indexes 8 to 15, so 7 and 16 are the nearest bytes outside it.
    EXPECT_EQ(zuzarader_core_find(&memory[15]), first.get());
    EXPECT_FALSE(zuzarader_core_find(&memory[7]) || zuzarader_core_find(&memory[16]));

    // Destroying a core gives up both its region and its instance number, which the other core may
    // then claim.
    first.reset();
    EXPECT_FALSE(zuzarader_core_find(&memory[8]));
    EXPECT_TRUE(zuzarader_core_claim_instance(second.get(), 1));
}

} // namespace
} // namespace zuzarader::test
