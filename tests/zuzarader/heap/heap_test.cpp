/*
 * Tests the memory pools of a core and the global allocator that chooses between them. A pool is
 * laid over a region supplied by the test, serves allocations to the holder of the core's lock,
 * and takes frees from any thread by deferring them to that holder. A page map records which
 * core's pools own each page, and a release callback tells when a region is given back. The
 * fixture works on the fast pool unless told otherwise, so most tests lock the core, set up a
 * pool, and then compare its counters and its consistency check with what they did.
 */
#include "platform/pages.h"
#include "zuzarader/heap/allocator.h"
#include "zuzarader/heap/heap.h"
#include "zuzarader/heap/page_map.h"
#include "zuzarader/ports/ports.h"
#include "zuzarader/runtime_support.h"

#include <random>

namespace zuzarader::test {
namespace {

using enum PoolIndex;
using zelkor::MutableBytes;

class Heap : public testing::Test {
protected:
    /// Offsets count from the start of a page of the map.
    MutableBytes memory(size_t offset, size_t size) {
        const auto start = reinterpret_cast<uintptr_t>(mPages.data());
        return mPages.bytes().subspan(zelkor::alignUp(start, kMapPageBytes) - start + offset, size);
    }
    bool init(PoolIndex pool, MutableBytes region) {
        // The callback captures nothing, so it cannot reach the fixture; the list it fills is
        // static for that reason and SetUp() has to empty it before each test.
        return zuzarader_heap_init_pool(mArea, pool, region, [](void* start) { sReleased.push_back(start); });
    }
    uint8_t* allocate(size_t size) { return static_cast<uint8_t*>(zuzarader_heap_alloc(mArea, fast, size)); }
    bool release(void* block) { return zuzarader_heap_free(mArea, fast, block); }
    PoolStats stats(PoolIndex pool = fast) { return zuzarader_heap_stats(mArea, pool); }
    HeapFault fault() { return zuzarader_heap_check(mArea, fast).code; }
    void SetUp() override { sReleased.clear(); }

    static inline std::vector<void*> sReleased;
    Pages mPages{2 << 20};
    // Declared after the pages so that the core, whose pools lie in them, is destroyed before they
    // are.
    OwnedCore mCore{zuzarader_core_new()};
    PoolArea* mArea = zuzarader_core_pools(mCore.get());
};

TEST_F(Heap, LimitsOfRegionsAndRequests) {
    const Locked locked(mCore);
    // Refused in turn: a region too short by one byte, one that starts off alignment, and one too
    // large. The last claims far more than the test has mapped, so it must be turned down before
    // its end is touched.
    EXPECT_FALSE(init(fast, memory(0, 64)));
    EXPECT_FALSE(init(fast, memory(8, 4096)));
    EXPECT_FALSE(init(fast, {memory(0, 0).data(), (size_t{1} << 32) + 48}));

    ASSERT_TRUE(init(fast, memory(0, 65)));
    EXPECT_EQ(allocate(1), memory(48, 0).data());
    EXPECT_FALSE(allocate(1));

    // The one block of 1008 bytes shares its list with blocks too small for 1000.
    ASSERT_TRUE(init(fast, memory(0, 1056)));
    // None of these may change the pool, as the request for 992 still finds the block. That
    // request takes all 1008 bytes, since the 16 left over are not split off.
    for (const size_t size : {size_t{0}, size_t{1000}, size_t{4160749568}, size_t{4160749569}, SIZE_MAX})
        EXPECT_FALSE(allocate(size)) << size;
    EXPECT_TRUE(allocate(992));
    EXPECT_EQ(stats().bytes_in_use, 1008u);
}

TEST_F(Heap, ChurnKeepsBlocksApartAndMergesThemAllAgain) {
    const Locked locked(mCore);
    // The 48 bytes are what the pool keeps for itself, so a fresh pool is a single block of
    // exactly 1 MiB. The last request of this test fits only if every block has merged back into
    // it.
    ASSERT_TRUE(init(fast, memory(0, (1 << 20) + 48)));
    std::mt19937 random(1);
    std::vector<MutableBytes> blocks;
    const auto freeOne = [&] {
        std::swap(blocks[random() % blocks.size()], blocks.back());
        const MutableBytes block = blocks.back();
        // Comparing the block with itself shifted by one byte proves that all its bytes are equal;
        // the next line proves that they are the right ones.
        EXPECT_EQ(std::memcmp(block.data(), block.data() + 1, block.size() - 1), 0);
        EXPECT_EQ(block[0], block.size() % 251);
        release(block.data());
        blocks.pop_back();
    };
    for (int step = 0; step < 10000; ++step) {
        // The shift is by 0 to 14, so the limit ranges from 2 to 32768 and small sizes come up as
        // often as large ones.
        const size_t size = 1 + random() % (2 << random() % 15);
        // Three steps in five allocate, and an empty list always does, because freeOne() divides
        // by its length. A pool that is full also leads to a free.
        uint8_t* block = blocks.empty() || random() % 5 < 3 ? allocate(size) : nullptr;
        if (block) {
            ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
            std::memset(block, size % 251, size);
            blocks.emplace_back(block, size);
        } else {
            freeOne();
        }
        if (step % 50 == 0) {
            ASSERT_EQ(fault(), HeapFault::none);
        }
    }
    while (!blocks.empty())
        freeOne();
    EXPECT_EQ(stats().bytes_in_use, 0u);
    EXPECT_GT(stats().peak_bytes_in_use, 900'000u);
    EXPECT_TRUE(allocate(1 << 20));
}

TEST_F(Heap, DoubleFreesAreCountedAndOverrunsFound) {
    const Locked locked(mCore);
    // Offsets count from the first of three blocks of 64 bytes, of which the second is free.
    const std::tuple<int, uint8_t, HeapFault> overruns[] = {
        {64, 65, HeapFault::badBlockSize},    {66, 1, HeapFault::blockPastRegion},
        {72, 48, HeapFault::badPreviousSize}, {-4, 1, HeapFault::unmergedNeighbours},
        {76, 0, HeapFault::usedBlockListed},  {80, 16, HeapFault::badFreeList},
        {88, 16, HeapFault::badFreeList},
    };
    // Offsets 64 to 79 are the head of the second block, -4 lies in the head of the first, and 80
    // and 88 lie in the freed payload, where the links of the free list are kept. Setting up the
    // pool again clears the damage and the counters, so each round counts one invalid free.
    for (const auto& [offset, value, expected] : overruns) {
        ASSERT_TRUE(init(fast, memory(0, 4096)));
        uint8_t* first = allocate(64);
        uint8_t* second = allocate(64);
        // Keeps the second block apart from the free rest of the pool, with which it would
        // otherwise merge when freed.
        allocate(64);
        release(second);
        release(second);
        EXPECT_EQ(stats().invalid_frees, 1u);
        EXPECT_EQ(fault(), HeapFault::none);

        first[offset] = value;
        const HeapCheck check = zuzarader_heap_check(mArea, fast);
        EXPECT_EQ(check.code, expected) << offset;
        if (expected == HeapFault::badBlockSize) {
            EXPECT_TRUE(check.block == second - 16 && check.neighbour == first && check.size == 64);
        }
    }
}

TEST_F(Heap, OtherThreadsFreeThroughTheLockHolder) {
    ASSERT_TRUE(init(fast, memory(0, 1 << 20)));
    EXPECT_FALSE(allocate(16)) << "without the lock";
    const Locked locked(mCore);
    int outside = 0;
    EXPECT_FALSE(release(&outside));

    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) {
        std::vector<void*> blocks(500);
        std::ranges::generate(blocks, [&] { return allocate(32); });
        threads.emplace_back(
            [this, blocks] { std::ranges::for_each(blocks, [this](void* block) { release(block); }); });
    }
    threads.clear();
    // The last thread starts after the last allocation, so nothing has yet taken in its 500 frees
    // and those blocks must still count as used. The next allocation takes in all that is pending,
    // which leaves only its own 32 bytes.
    EXPECT_GE(stats().bytes_in_use, 500u * 32);
    allocate(32);
    EXPECT_EQ(stats().bytes_in_use, 32u);
    EXPECT_EQ(fault(), HeapFault::none);

    // A deferred node needs only the room of one pointer. The nodes come out with the latest
    // first.
    void* nodes[2];
    zuzarader_heap_defer(mArea, &nodes[0]);
    zuzarader_heap_defer(mArea, &nodes[1]);
    zuzarader_heap_drain_deferred(mArea, [](void* node) { sReleased.push_back(node); });
    EXPECT_THAT(sReleased, ElementsAre(&nodes[1], &nodes[0]));
}

TEST_F(Heap, PagesAreSharedWithinACoreButNotBetweenCores) {
    const auto ownerOf = [&](size_t page) {
        return page_map_owner(reinterpret_cast<uintptr_t>(memory(page * kMapPageBytes, 0).data()));
    };
    // The bulk region begins where the fast one ends, so page 1 serves both pools, and it runs on
    // into page 2.
    ASSERT_TRUE(init(fast, memory(kMapPageBytes, 4096)));
    ASSERT_TRUE(init(bulk, memory(kMapPageBytes + 4096, kMapPageBytes)));

    const OwnedCore other(zuzarader_core_new());
    // The region wants pages 0 and 1, and page 1 belongs to the first core. Page 0 must not stay
    // claimed after the refusal.
    EXPECT_FALSE(zuzarader_heap_init_pool(zuzarader_core_pools(other.get()), fast, memory(0, 2 * kMapPageBytes), {}));
    EXPECT_EQ(ownerOf(0), nullptr);

    // Page 1 stays owned as long as the fast pool uses it. Releasing a pool by hand does not call
    // its callback, so only the fast region is reported at the end.
    zuzarader_heap_release_pool(mArea, bulk);
    EXPECT_EQ(ownerOf(1), mArea);
    EXPECT_EQ(ownerOf(2), nullptr);
    mCore.reset();
    EXPECT_EQ(ownerOf(1), nullptr);
    EXPECT_THAT(sReleased, ElementsAre(memory(kMapPageBytes, 0).data()));
}

TEST_F(Heap, TheAllocatorFollowsTheBindingAndFallsBackToTheProcessHeap) {
    ASSERT_TRUE(init(fast, memory(0, 4096)) && init(bulk, memory(4096, 4096)));
    // Each row gives a kind of binding and whether it uses the fast and the bulk pool. Where both
    // are false, as for a kind that has no name, the process heap serves the request.
    const std::tuple<BindingKind, bool, bool> routes[] = {
        {BindingKind::Control, false, false},  {BindingKind::AudioBlock, false, false},
        {BindingKind::Bulk, false, true},      {BindingKind::GuestSetup, true, false},
        {BindingKind::GuestCall, true, false}, {BindingKind{5}, false, false},
    };
    for (const auto& [kind, usesFast, usesBulk] : routes) {
        for (const size_t align : {8, 256}) {
            const Locked locked(mCore, kind);
            void* block = global_alloc(100, align);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % align, 0u);
            EXPECT_EQ(stats(fast).bytes_in_use != 0, usesFast);
            EXPECT_EQ(stats(bulk).bytes_in_use != 0, usesBulk);
            // Overwrites the whole payload, so the free that follows cannot depend on anything
            // kept inside it.
            std::memset(block, 0xff, 100);
            global_dealloc(block, align);
            EXPECT_EQ(stats(fast).bytes_in_use + stats(bulk).bytes_in_use, 0u);
        }
    }

    const Locked locked(mCore, BindingKind::Bulk);
    // 10000 bytes cannot fit a bulk pool of 4096, so the block moves to the process heap. Its 100
    // zero bytes must move with it, its old place must be freed, and the failed try counts as a
    // miss.
    void* large = global_realloc(global_alloc_zeroed(100, 64), 100, 64, 10000);
    EXPECT_THAT(std::string(static_cast<char*>(large), 100), testing::Each(0));
    EXPECT_EQ(stats(bulk).bytes_in_use, 0u);
    EXPECT_EQ(stats(bulk).misses, 1u);
    global_dealloc(large, 64);
    // Adding the alignment or a head to such sizes would wrap: SIZE_MAX - 79 plus 80 is 0. They
    // must fail instead of yielding a tiny block.
    for (const size_t size : {SIZE_MAX, SIZE_MAX - 64, SIZE_MAX - 79})
        EXPECT_FALSE(global_alloc(size, 64));
}

TEST_F(Heap, ShutdownFreesThePortsAndThenTheirPool) {
    ASSERT_TRUE(init(bulk, memory(0, 1 << 16)));
    {
        const Locked locked(mCore);
        zuzarader_ports_register(zuzarader_core_ports(mCore.get()), "p", PortDirection::input, 2, 1024);
        EXPECT_GT(stats(bulk).bytes_in_use, 8192u);
        // Registering took its memory from the bulk pool, yet the thread's own binding is the same
        // as before.
        EXPECT_EQ(zuzarader_core_current().kind, BindingKind::Control);
    }
    // The region is reported as released, which happens only if the ports have given back their
    // memory by then; compare the next test.
    mCore.reset();
    EXPECT_THAT(sReleased, ElementsAre(memory(0, 0).data()));
}

TEST_F(Heap, ABulkPoolThatIsStillInUseOutlivesItsCore) {
    ASSERT_TRUE(init(bulk, memory(0, 1 << 16)));
    std::vector<void*> blocks(1000);
    {
        const Locked locked(mCore, BindingKind::Bulk);
        std::ranges::generate(blocks, [] { return global_alloc(16, 8); });
    }
    std::jthread straggler([&] {
        // The first block is held back, so the pool is certain to be in use during the shutdown
        // however fast this thread runs.
        for (void* block : std::span(blocks).subspan(1))
            global_dealloc(block, 8);
    });
    mCore.reset();
    straggler.join();
    // The pool must still accept a block after its core has gone. Even this last free does not
    // release the region.
    global_dealloc(blocks[0], 8);
    EXPECT_THAT(sReleased, IsEmpty());
    zuzarader_heap_release_pool(mArea, bulk); // The test's memory does not last as a host's would.
}

} // namespace
} // namespace zuzarader::test
