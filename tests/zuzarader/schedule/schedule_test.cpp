/*
 * Checks a store that keeps timed payloads in memory supplied by the caller and hands them out
 * once they are due. An entry is inserted with a time and a tag, taken when the clock reaches its
 * time, and released by its slot after use. Until the release a taken entry still counts as held
 * and its payload may be read. The tests cover the order of times across the wrap of the 64-bit
 * time tag, compaction of the payload pool, flushing, and the parsing of OSC packets that carry a
 * time. One of them compares thousands of random steps with a sorted map.
 */
#include "zuzarader/runtime_support.h"
#include "zuzarader/schedule/schedule.h"

#include <map>
#include <random>

namespace zuzarader::test {
namespace {

/// A store in exactly the memory that it asks for, at an odd address.
struct Store {
    // The extra byte lets the store begin one byte into the vector, so requiredBytes must already
    // include what alignment costs. The vector is declared before the pointer because the store is
    // built inside it.
    explicit Store(ScheduleShape shape)
        : memory(shape.requiredBytes() + 1), store(zuzarader_schedule_build(std::span(memory).subspan(1), shape)) {}

    bool insert(TimeTag time, std::string_view payload, uint32_t tag = 1) {
        return zuzarader_schedule_insert(store, time, tag, asBytes(payload)) != nullptr;
    }

    /// The payloads that are due, joined.
    std::string run(TimeTag now) {
        std::string payloads;
        while (const auto due = zuzarader_schedule_take_due(store, now)) {
            // Copied before the release, because the payload is a view into the pool and its bytes
            // may be reused afterwards.
            payloads += asText(due->payload);
            zuzarader_schedule_release(store, due->slot);
        }
        return payloads;
    }

    std::vector<uint8_t> memory;
    ScheduleStore* store;
};

TEST(Schedule, BuildChecksItsShape) {
    // In order: no slots, 32768 slots, an empty pool, an empty cell, an alignment that is not a
    // power of two, a cell size that is not a multiple of its alignment, and 64-byte cells aligned
    // to 64.
    for (const ScheduleShape& shape : {ScheduleShape{0, 8, 4, 4},
                                       {32768, 8, 4, 4},
                                       {1, 0, 4, 4},
                                       {1, 8, 0, 4},
                                       {1, 8, 3, 3},
                                       {1, 8, 6, 4},
                                       {1, 8, 64, 64}})
        EXPECT_FALSE(Store(shape).store);
    uint8_t memory[244];
    EXPECT_TRUE(zuzarader_schedule_build(memory, {1, 1, 4, 4}));
    EXPECT_FALSE(zuzarader_schedule_build(std::span(memory).first(243), {1, 1, 4, 4}));
}

TEST(Schedule, ImmediatesComeFirstThenTimesAcrossTheWrapThenArrival) {
    constexpr TimeTag kLate = UINT64_MAX - 100;
    Store store({8, 64, 4, 4});
    store.insert(50, "f");
    store.insert(kLate, "c");
    store.insert(1, "a");
    store.insert(kLate + 1, "e");
    store.insert(kLate, "d");
    store.insert(0, "b");
    // Times 0 and 1 both mean at once and keep their order of arrival. A clock of 1 releases just
    // these, although by wrapped distance kLate lies 102 ticks before it.
    EXPECT_EQ(store.run(1), "ab");
    EXPECT_EQ(store.run(kLate), "cd");
    // The clock has wrapped: 49 comes 150 ticks after kLate, so "e" is due, while "f" at 50 has
    // one tick to go.
    EXPECT_EQ(store.run(49), "e");
    EXPECT_EQ(store.run(50), "f");
}

TEST(Schedule, ATimeMoreThanHalfTheEraAgoIsDue) {
    constexpr TimeTag kNow = TimeTag{3'980'000'000} << 32; // late 2026
    Store store({8, 64, 4, 4});
    // This is 2,208,988,800 seconds ago, more than half of the 2^32-second era (2,147,483,648). A
    // signed difference alone would place it in the future and hold it back for years.
    store.insert(kNow - (TimeTag{kUnixEpochSeconds} << 32), "b"); // Unix time mistaken for seconds since 1900
    store.insert(2, "a");                                         // the first moment of 1900
    store.insert(kNow + 1, "c");
    EXPECT_EQ(store.run(kNow), "ab");
    EXPECT_EQ(store.run(kNow + 1), "c");
}

TEST(Schedule, AgreesWithASortedMapUnderChurn) {
    constexpr ScheduleShape kShape{24, 600, 16, 16};
    struct Entry {
        uint32_t tag;
        std::string payload;
    };
    Store store(kShape);
    // The step number in the key keeps entries of equal time in their order of arrival, as the
    // store must.
    std::map<std::pair<TimeTag, int>, Entry> model;
    std::mt19937 random(1);
    // Starts at 2 because 0 and 1 stand for at once.
    TimeTag now = 2;

    for (int step = 0; step < 20000; ++step) {
        const Entry entry{static_cast<uint32_t>(1 + random() % 4), std::string(random() % 60, 'a' + step % 26)};
        if (step % 97 == 0) {
            zuzarader_schedule_flush(store.store, entry.tag);
            std::erase_if(model, [&](const auto& held) { return held.second.tag == entry.tag; });
        }
        // Payloads take up pool space in multiples of 4 bytes, so 5 bytes need 8.
        size_t needed = zelkor::alignUp(entry.payload.size(), 4);
        for (const auto& [key, held] : model)
            needed += zelkor::alignUp(held.payload.size(), 4);

        const TimeTag time = now + random() % 30;
        void* cell = zuzarader_schedule_insert(store.store, time, entry.tag, asBytes(entry.payload));
        // An insert may fail only when the slots or the total of pool bytes run out. Free space
        // split into gaps is no excuse, so the store has to compact its pool.
        ASSERT_EQ(cell != nullptr, needed <= kShape.pool_bytes && model.size() < kShape.slots);
        if (cell) {
            ASSERT_EQ(reinterpret_cast<uintptr_t>(cell) % kShape.align, 0u);
            // The caller's own data lives in the cell. Reading the step back when the entry falls
            // due shows that the cell stayed with its entry.
            new (cell) std::array<int, 4>{step};
            model[{time, step}] = entry;
        }

        now += random() % 2;
        for (; const auto due = zuzarader_schedule_take_due(store.store, now); model.erase(model.begin())) {
            const auto& [key, held] = *model.begin();
            ASSERT_EQ(std::pair(due->time, *static_cast<int*>(due->cell)), key);
            ASSERT_EQ(asText(due->payload), held.payload);
            ASSERT_EQ(due->tag, held.tag);
            zuzarader_schedule_release(store.store, due->slot);
        }
        ASSERT_TRUE(model.empty() || model.begin()->first.first > now);
        ASSERT_EQ(zuzarader_schedule_count(store.store), model.size());
    }
}

TEST(Schedule, AnEntryMayScheduleAPartOfItselfWhileThePoolIsCompacted) {
    Store store({4, 28, 4, 4});
    store.insert(10, "gone gone ..");
    store.insert(20, "headtail");
    store.insert(40, "the last");
    store.run(10);
    const auto due = zuzarader_schedule_take_due(store.store, 20);
    // The payloads fill the pool exactly, 12 + 8 + 8 = 28 bytes, and the first 12 are free by now.
    // The source is itself a view into the pool, so compaction can move it during the insert, and
    // the right four bytes must still be copied.
    ASSERT_TRUE(zuzarader_schedule_insert(store.store, 30, 1, due->payload.first(4)));
    zuzarader_schedule_release(store.store, due->slot);
    EXPECT_EQ(store.run(40), "headthe last");
}

TEST(Schedule, FlushSparesTakenEntriesAndResetForgetsThem) {
    Store store({4, 64, 4, 4});
    store.insert(10, "taken", 7);
    store.insert(20, "waiting", 7);
    const auto taken = zuzarader_schedule_take_due(store.store, 10);
    zuzarader_schedule_flush(store.store, 7);
    EXPECT_EQ(zuzarader_schedule_count(store.store), 1u);

    EXPECT_FALSE(zuzarader_schedule_take_flush(store.store));
    zuzarader_schedule_request_flush(store.store);
    // The request is carried out here, once, and the next call finds nothing to do. Unlike a flush
    // by tag it also drops the taken entry, so the count falls to 0.
    EXPECT_TRUE(zuzarader_schedule_take_flush(store.store));
    EXPECT_FALSE(zuzarader_schedule_take_flush(store.store));
    EXPECT_EQ(zuzarader_schedule_count(store.store), 0u);

    store.insert(30, "newcomer");
    // This slot was taken before the reset, so a late release must not remove the newcomer.
    zuzarader_schedule_release(store.store, taken->slot);
    EXPECT_EQ(store.run(30), "newcomer");
}

TEST(Schedule, ReadsTimedMessagesAndBundles) {
    const Bytes blob = asBytes("inner");
    const auto timeOf = [](const std::string& packet) -> std::optional<TimeTag> {
        const auto parsed = zuzarader_schedule_parse(asBytes(packet));
        EXPECT_TRUE(!parsed || asText(parsed->payload) == "inner");
        return parsed ? std::optional(parsed->time) : std::nullopt;
    };
    const char* address = "/zuzarader/schedule";
    // Floats are seconds: 2.5 × 2^32 is 0x280000000. Negative seconds become 0, whereas a 64-bit
    // integer is taken as the raw time tag, so -2 becomes UINT64_MAX - 1.
    EXPECT_EQ(timeOf(message(address, 2.5f, blob)), 0x280000000u);
    EXPECT_EQ(timeOf(message(address, -1.0, blob, "ignored")), 0u);
    EXPECT_EQ(timeOf(message(address, int64_t{-2}, blob)), UINT64_MAX - 1);
    EXPECT_EQ(timeOf(message(address, zelkor::OscTime{77}, blob)), 77u);
    for (const std::string& packet : {message(address, 5, blob), message(address, 1.0), message(address, 1.0, "inner"),
                                      message("/zuzarader/schedule/x", 1.0, blob)})
        EXPECT_FALSE(timeOf(packet));

    EXPECT_EQ(zuzarader_schedule_bundle_time(asBytes(bundle({}))), 0x0102030405060708u);
    EXPECT_TRUE(zuzarader_schedule_is_bundle(asBytes(bundle({}))));
    // A bundle needs its 8-byte marker and its 8-byte time tag, so 15 bytes are too few. The last
    // case is long enough but has an "s" where the marker ends in a null.
    EXPECT_FALSE(zuzarader_schedule_is_bundle(asBytes(bundle({})).first(15)));
    EXPECT_FALSE(zuzarader_schedule_is_bundle(asBytes("#bundles12345678")));
}

} // namespace
} // namespace zuzarader::test
