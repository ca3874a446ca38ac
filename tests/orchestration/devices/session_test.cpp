/*
 * Opens, reopens and closes scripted cards through a `DeviceSession`, then checks the format it
 * settles on, its error texts and what its processor hears. A request goes into `open`, and the
 * outcome is read from the session's snapshot, the notes of `Listener` and the counters of the
 * drivers. The fixture declares drivers and listener before the session, so both outlive it.
 */
#include "orchestration/devices/scripted_drivers.h"
#include "orchestration/devices/session/device_session.h"

#include <gmock/gmock.h>

namespace zelkor::test {
namespace {

using namespace smoothie;
using testing::ElementsAre;

/// Notes starts and stops, and plays a constant.
struct Listener final : Processor {
    void aboutToStart(const DeviceStartInfo& info) override {
        events.push_back("start " + info.deviceName + " " + std::to_string(info.bufferSize));
        for (const auto& channel : info.outputChannels)
            events.back() += channel.active ? "+" : "-";
    }
    void process(std::span<const float* const>, std::span<float* const> outputs, uint32_t frames,
                 const ProcessContext&) override {
        std::fill_n(outputs[0], frames, 0.5f);
    }
    void stopped() override { events.push_back("stop"); }

    Names events;
};

struct Session : testing::Test {
    ScriptedDrivers drivers{{{.driver = "B", .name = "Card", .outputs = 3},
                             {.driver = "B", .name = "Mic", .outputs = 0, .inputs = 1},
                             {.driver = "B", .name = "Broken", .openError = "busy"}},
                            {"Empty"}};
    Listener listener;
    DeviceSession session{{"test", [](DeviceChange) {}}, drivers};
    // Asks for two of Card's three outputs, so a start is noted as "start Card 128++-".
    OpenRequest request{"B", "Card", "", {48000, 128, 2, 0}};
};

TEST_F(Session, StartsOnTheFirstDriverWithADevice) {
    EXPECT_EQ(session.currentDriverName(), "B");
    // With rate and buffer 0 the card's own defaults apply, and 64 channels each way shrink to the
    // 3 and 1 that exist.
    ASSERT_EQ(session.open({"", "Card", "Mic", {0, 0, 64, 64}}), "");
    EXPECT_EQ(session.currentRequest(), (OpenRequest{"B", "Card", "Mic", {44100, 256, 3, 1}}));
    EXPECT_EQ(session.snapshot()->inputName, "Mic");
    EXPECT_FALSE(session.setCurrentDriver("Empty"));
}

TEST_F(Session, ChoosesARateThatTheDeviceLists) {
    // The request stays at 44100. A listed 44100 wins even in second place, 48000 beats 96000, and
    // with nothing that high the result is 22050, not the nearer 32000. A card that lists no rates
    // still opens.
    const struct {
        std::vector<double> listed;
        double chosen;
    } cases[] = {{{48000, 44100}, 44100}, {{32000, 96000, 48000}, 48000}, {{22050, 32000}, 22050}, {{}, 0}};
    request.format.rate = 44100;
    for (const auto& [listed, chosen] : cases) {
        drivers.edit("Card", [&](Card& card) { card.rates = listed; });
        session.close();
        ASSERT_EQ(session.open(request), "");
        EXPECT_EQ(session.snapshot()->format.rate, chosen);
    }
}

TEST_F(Session, EveryFailureLeavesItClosed) {
    const std::pair<OpenRequest, const char*> cases[] = {
        {{"C", "Card", "", {0, 0, 2, 0}}, "No such driver: C"},
        {{"B", "", "", {0, 0, 2, 2}}, "Nothing to open: the request names no output and no input"},
        {{"B", "Mic", "Nope", {0, 0, 2, 2}}, "No such device: Mic"},
        {{"B", "Card", "Nope", {0, 0, 2, 2}}, "No such device: Nope"},
        {{"B", " card\r\n", "", {0, 0, 2, 0}}, "Can't open ' card\r\n' on B"},
        {{"B", "Card", "", {0, 0, 0, 2}}, "Nothing to open: the request asks for no channels"},
        {{"B", "Broken", "", {0, 0, 2, 0}}, "busy"},
    };
    // A good open comes first, so that each failure has something to close.
    for (const auto& [bad, error] : cases) {
        ASSERT_EQ(session.open(request), "");
        EXPECT_EQ(session.open(bad), error);
        EXPECT_FALSE(session.isOpen() || session.snapshot() || session.deviceStatus().alive) << error;
    }
}

// Attaching to an open device counts as a start. Repeating the same request adds no note, while a
// new buffer size stops and restarts the one device. The final `detach` adds nothing, because
// `close` has already stopped it.
TEST_F(Session, TheProcessorHearsOfEachStartAndStopOnce) {
    ASSERT_EQ(session.open(request), "");
    session.attach(listener);
    ASSERT_EQ(session.open(request), "");
    request.format.bufferSize = 64;
    ASSERT_EQ(session.open(request), "");
    EXPECT_EQ(drivers.devicesMade(), 1);
    session.close();
    session.detach();
    EXPECT_THAT(listener.events, ElementsAre("start Card 128++-", "stop", "start Card 64++-", "stop"));
}

TEST_F(Session, PlaysSilenceWithoutAProcessor) {
    ASSERT_EQ(session.open(request), "");
    session.attach(listener);
    drivers.deliver(1);
    EXPECT_EQ(drivers.lastPeak(), 0.5f);
    session.detach();
    drivers.deliver(128);
    EXPECT_EQ(drivers.lastPeak(), 0.0f);
}

} // namespace
} // namespace zelkor::test
