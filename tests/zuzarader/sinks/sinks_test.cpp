/*
 * Checks a service that queues messages for MIDI and OSC targets and delivers them from one drain
 * thread at their time. A send copies the message into a cell of a fitting size class, and the
 * drain thread takes it from there, holds it until it is due and passes it to the output manager.
 * The MIDI tests replace that manager with a fake that records what arrives and can block the
 * drain thread, which makes queue sizes and order predictable. Others cover limits on held
 * messages, refused targets, a hook that bypasses the queues, and the life of the thread.
 */
#include "zuzarader/runtime_support.h"
#include "zuzarader/sinks/midi_output.h"
#include "zuzarader/sinks/sink_cell.h"
#include "zuzarader/sinks/sinks.h"

#include <filesystem>
#include <fstream>

namespace zuzarader::test {
namespace {

// Time tags count 2^-32 seconds, so this is 4,294,967 ticks, rounded down.
constexpr TimeTag kMillisecond = (TimeTag{1} << 32) / 1000;

/// Has one port, "synth". A message "stall" holds the drain thread until `resume`.
struct MidiPorts : MidiOutputManager {
    bool midi_output_open_port(std::string_view name) override { return name == "synth"; }
    void midi_output_send(std::string_view, Bytes bytes) override {
        // Recorded before the wait, so that stallDrain can tell when the drain thread is really
        // held.
        sent.add(asText(bytes));
        if (asText(bytes) == "stall")
            wait_while(resume, 0);
    }

    Events sent;
    WaitCell resume;
};

class Sinks : public testing::Test {
protected:
    Sinks() { setMidiOutputManager(mMidi); }

    SinkId addMidi(uint32_t cells = 0) { return zuzarader_sinks_add(mSinks.get(), SinkType::midi, "synth", cells); }
    bool send(SinkId id, std::string_view bytes, TimeTag time = 1) {
        return zuzarader_sinks_send(mSinks.get(), id, asBytes(bytes), time);
    }
    bool setClasses(std::initializer_list<SinkCellClass> classes) {
        return zuzarader_sinks_set_classes(mSinks.get(), SinkType::midi, classes);
    }
    // Uses a sink of its own, so the message takes no cell from the sink under test. Waiting for
    // its arrival matters: until then the drain thread could still empty cells while a test counts
    // them.
    void stallDrain() {
        send(addMidi(), "stall");
        mMidi->sent.take(1);
    }
    /// Fills the sink with messages of one size.
    int room(SinkId id, size_t size) {
        int count = 0;
        while (send(id, std::string(size, 'x')))
            ++count;
        return count;
    }

    // Declared before mSinks and so destroyed after it, which keeps the fake manager alive while
    // the service shuts down.
    std::shared_ptr<MidiPorts> mMidi = std::make_shared<MidiPorts>();
    std::shared_ptr<SinkService> mSinks = makeSinkService(nullptr);
};

TEST(SinkCells, AreNotMadeInAShapeThatCannotHoldMessages) {
    const std::pair<SinkCellClass, const char*> cases[] = {
        {{16, 3}, "queue capacity must be a power of two"},
        {{16, 0}, "queue capacity must be a power of two"},
        {{0, 4}, "a cell must hold at least one byte"},
    };
    for (const auto& [shape, text] : cases) {
        try {
            SinkCell cell(shape);
            ADD_FAILURE() << shape.bytes << " x " << shape.count;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), text);
        }
    }
    SinkCell smallest({1, 2});
    EXPECT_TRUE(smallest.push({}, asBytes("x")));
    // Refused for its size alone, as one of the two cells is still free.
    EXPECT_FALSE(smallest.push({}, asBytes("xy")));
}

TEST_F(Sinks, ClassesAreNormalisedAndSmallOnesOverflowIntoLarger) {
    stallDrain();
    // By default there are 256 small cells and 2 large ones, and small messages go on into the
    // large cells once their own are full.
    EXPECT_EQ(room(addMidi(), 3), 256 + 2);
    // The class of width 0 is dropped, and the counts 3 and 1 become 4 and 2.
    ASSERT_TRUE(setClasses({{64, 3}, {0, 9}, {32, 1}}));
    // Refused are a list with no usable class, the same width twice, and a count whose next power
    // of two does not fit in 32 bits. A refused list leaves the classes set above in force.
    EXPECT_FALSE(setClasses({{0, 5}}) || setClasses({{32, 4}, {32, 8}}) || setClasses({{16, 0x80000001}}));

    const SinkId id = addMidi();
    EXPECT_EQ(zuzarader_sinks_widest_cell(mSinks.get(), id), 64u);
    EXPECT_EQ(room(id, 0) + room(id, 65), 0);
    // These fit just the four 64-byte cells and fill them, so the 32-byte messages that follow
    // find only their own two.
    EXPECT_EQ(room(id, 33), 4);
    EXPECT_EQ(room(id, 32), 2);
    // The number asked for sets the count of the narrowest class, rounded up and kept between 8
    // and 8192. The 4 are the cells of 64 bytes, which stay as they were.
    for (const auto& [asked, given] : {std::pair{1, 8}, {9, 16}, {100000, 8192}})
        EXPECT_EQ(room(addMidi(asked), 1), given + 4);
    wait_notify(mMidi->resume);
}

TEST_F(Sinks, MessagesLeaveByTimeAndThenInTheOrderSent) {
    const SinkId id = addMidi();
    const std::string wide(100, 'w');
    stallDrain();
    const TimeTag now = timetag_now();
    const TimeTag soon = now + 50 * kMillisecond;
    send(id, "never", now + 3'600'000 * kMillisecond);
    // The wide and the narrow message have the same time but lie in different size classes, so the
    // order of sending has to be kept across classes.
    send(id, wide, soon);
    send(id, "narrow", soon);
    send(id, "overdue", now - 1000 * kMillisecond);
    send(id, "first", 1);
    send(id, "second", 0);
    wait_notify(mMidi->resume);
    // Messages marked as immediate go ahead even of one that is a second overdue. The one due in
    // an hour must not appear.
    EXPECT_THAT(mMidi->sent.take(5), ElementsAre("first", "second", "overdue", wide, "narrow"));
    EXPECT_GE(timetag_difference(timetag_now(), soon), 0);
}

TEST_F(Sinks, EachThreadsMessagesKeepTheirOrderAcrossClasses) {
    constexpr int kEach = 3000;
    setClasses({{8, 64}, {32, 64}});
    const SinkId id = addMidi();
    std::vector<std::jthread> senders;
    for (const char name : {'a', 'b', 'c'})
        senders.emplace_back([=, this] {
            // Odd numbers get ten spaces, which makes them 12 to 15 bytes long and sends them to
            // the 32-byte class, while even ones fit in 8 bytes. Neighbouring messages thus pass
            // through different queues. Full queues are normal here, so a refused send is
            // repeated.
            for (int i = 0; i < kEach; ++i)
                while (!send(id, name + std::to_string(i) + std::string(i % 2 * 10, ' ')))
                    std::this_thread::yield();
        });
    int next[3] = {};
    for (const std::string& text : mMidi->sent.take(3 * kEach))
        ASSERT_EQ(std::stoi(text.substr(1)), next[text[0] - 'a']++);
}

TEST_F(Sinks, WhatASinkHoldsForLaterIsBounded) {
    Events& log = captureLog();
    const TimeTag never = timetag_now() + (TimeTag{3600} << 32);
    // By the default MIDI classes: 256 cells of 16 bytes and 2 of 65536, which fill once the sink holds enough.
    for (const auto& [size, held, inCells] : {std::tuple{size_t{3}, kMaxHeldMessages, size_t{256 + 2}},
                                              {size_t{1000}, (kMaxHeldBytes + 999) / 1000, size_t{2}}}) {
        const SinkId id = addMidi();
        const std::string bytes(size, 'x');
        size_t accepted = 0;
        // The drain thread moves messages out of the cells while this loop fills them, so a
        // refusal may be temporary. The inner loop can go one past the expected total, so a limit
        // that is too generous fails the check below.
        EXPECT_TRUE(eventually([&] {
            while (accepted <= held + inCells && send(id, bytes, never))
                ++accepted;
            return accepted >= held + inCells;
        }));
        EXPECT_EQ(accepted, held + inCells) << size;
        EXPECT_FALSE(send(id, bytes, never));
        EXPECT_THAT(log.take(1), ElementsAre(testing::StartsWith("[sinks] WARNING: the sink to synth holds " +
                                                                 std::to_string(held) + " messages")));

        // The drain goes on serving the other sinks.
        ASSERT_TRUE(send(addMidi(), "after"));
        EXPECT_THAT(mMidi->sent.take(1), ElementsAre("after"));
    }
}

TEST_F(Sinks, TargetsThatCannotBeReachedAreRefused) {
    const auto add = [&](SinkType type, const char* text) { return zuzarader_sinks_add(mSinks.get(), type, text); };
    // The port must be a whole number from 1 to 65535 with nothing after it, the host must not be
    // empty, and brackets must be paired and followed by a colon.
    for (const char* text : {"", "127.0.0.1", "127.0.0.1:", ":9000", "127.0.0.1:0", "127.0.0.1:+", "127.0.0.1:-1",
                             "127.0.0.1:65536", "127.0.0.1:9x", "[::1]9000", "[::1:9000", "[]:9000", "[::1]"})
        EXPECT_EQ(add(SinkType::osc, text), 0u) << text;
    EXPECT_EQ(add(SinkType::midi, "absent") + add(SinkType{3}, "synth"), 0u);
    setMidiOutputManager({});
    EXPECT_EQ(add(SinkType::midi, "*"), 0u);
    EXPECT_EQ(zuzarader_sinks_list(mSinks.get(), {}), 0u);

    // Without brackets the last colon separates the port, so "::1:9000" is host ::1. The target is
    // reported as it was written, including the plus sign and the leading zero.
    for (const char* text : {"[::1]:9000", "::1:9000", "localhost:+09000"})
        EXPECT_EQ(zuzarader_sinks_target(mSinks.get(), add(SinkType::osc, text)), text);
}

TEST_F(Sinks, AHookTakesMessagesAtOnceWhileItIsSet) {
    std::string seen;
    const MidiSinkHook hook{[](void* context, std::string_view port, Bytes bytes, TimeTag time) {
                                *static_cast<std::string*>(context) = std::string(port) + std::to_string(bytes.size());
                                return time != 13;
                            },
                            &seen};
    zuzarader_sinks_set_midi_hook(mSinks.get(), &hook);
    const SinkId id = addMidi();
    // The message is wider than the largest default cell, 65536 bytes, and its time lies far
    // ahead. It arrives all the same, because the hook is called within the send and no cell is
    // used.
    EXPECT_TRUE(send(id, std::string(70000, 'x'), UINT64_MAX));
    EXPECT_EQ(seen, "synth70000");
    // The hook's answer becomes the result of the send, and this hook returns false for time 13.
    EXPECT_FALSE(send(id, "x", 13));
    zuzarader_sinks_set_midi_hook(mSinks.get(), nullptr);
    // A sink added while the hook was set refuses messages once the hook is removed.
    EXPECT_FALSE(send(id, "x"));
}

bool drainThreadRuns() {
    // Linux lists one directory per thread here, with the thread's name in "comm". A thread that
    // ends during the scan fails to open and is passed over.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        if (std::string name; std::ifstream(task.path() / "comm") >> name && name == "cw-sink-drain")
            return true;
    return false;
}

TEST_F(Sinks, TheDrainThreadComesAndGoesWithTheSinks) {
    for (uint32_t generation = 1; generation <= 200; ++generation) {
        const SinkId guest = zuzarader_sinks_add_guest(mSinks.get(), SinkType::midi, "*");
        // The low 16 bits are the slot, which is used again each time, and the high bits count its
        // uses: 0x10001, then 0x20001. This is why the old id is refused after the removal.
        ASSERT_EQ(guest, generation << 16 | 1);
        ASSERT_TRUE(send(guest, "note"));
        ASSERT_THAT(mMidi->sent.take(1), ElementsAre("note"));
        ASSERT_TRUE(eventually(drainThreadRuns));
        zuzarader_sinks_remove_guest(mSinks.get());
        ASSERT_FALSE(send(guest, "note"));
    }
    EXPECT_TRUE(eventually([] { return !drainThreadRuns(); }));

    const SinkId own = addMidi();
    // Removes guests alone; the sink added by the fixture must go on working.
    zuzarader_sinks_remove_guest(mSinks.get());
    ASSERT_TRUE(send(own, "note"));
    mMidi->sent.take(1);
    mSinks.reset();
    // Once the service is gone, the thread must end and the fixture must hold the last reference
    // to the manager.
    EXPECT_TRUE(eventually([&] { return !drainThreadRuns() && mMidi.use_count() == 1; }));
}

} // namespace
} // namespace zuzarader::test
