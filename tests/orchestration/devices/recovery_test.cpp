/*
 * Plays out device changes on scripted cards and checks what the engine ends up with. A test
 * plugs, unplugs or edits cards, then announces the change with changeDevices() or lets the
 * watchdog look with tick(), and reads the outcome from current(), the replies, the log and the
 * list of opens. Time limits are probed by adding to `now`, first one millisecond short and then
 * one more. Cards, clock and engine state carry over from step to step, so the order within a test
 * matters. takeOpens() empties the list it returns, so a check covers just the opens since the one
 * before.
 */
#include "orchestration/devices/device_fixture.h"
#include "orchestration/headless_pacer.h"

namespace zelkor::test {
namespace {

using smoothie::DeviceChange;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

using HotPlug = DeviceFixture;

TEST_F(HotPlug, ThePreferredDevicesAreTakenWheneverTheyAreThere) {
    // Part of a name in another case is enough here: "phon" has to lead to "Phones".
    config.outputDevice = "phon";
    config.inputDevice = "Mic";
    config.inputChannels = 1;
    start({kSpeakers});
    log.pick("    A : Speakers");

    drivers->plug(kPhones);
    changeDevices();
    EXPECT_EQ(current(), "Phones A 48000.0 128 2 0");
    drivers->plug(kMic);
    changeDevices();
    EXPECT_EQ(current(), "Phones A 48000.0 128 2 1");

    drivers->unplug("Phones");
    changeDevices();
    log.pick("[devices] 'Phones' has gone from the list — reopening");
    EXPECT_EQ(answer("devices/reopen.done"), "1 Speakers 48000.0 128 ");

    // A numbered variant counts as the preferred device, so it is taken again, and the microphone
    // comes along with it.
    drivers->plug(with(kPhones, [](Card& card) { card.name = "Phones (2)"; }));
    changeDevices();
    EXPECT_EQ(current(), "Phones (2) A 48000.0 128 2 1");
}

struct Return {
    std::vector<Card> cards;
    const char* input;
    const char* current;
};

class ReturningInput : public DeviceFixture, public testing::WithParamInterface<Return> {};

// Nothing notices an input that plays without an output: it would be silent for good.
TEST_P(ReturningInput, ComesWithAnOutputWhileNoneIsOpen) {
    config.inputDevice = GetParam().input;
    config.inputChannels = 2;
    // No card is there to bring its driver along, so driver "A" has to be named.
    start({}, {"A"});
    // As a sound server's ports do, so that no check of the channel counts repairs what went wrong.
    for (Card card : GetParam().cards)
        drivers->plug(with(card, [](Card& quiet) { quiet.countsUntold = true; }), true);
    changeDevices();
    EXPECT_EQ(current(), GetParam().current);
}

// The first row is one card with both directions; the second needs two cards, and the output has
// to be opened although only the input is preferred. That row asks for 2 inputs and ends with 1.
INSTANTIATE_TEST_SUITE_P(
    HotPlug, ReturningInput,
    testing::Values(Return{{{.driver = "A", .name = "Desk", .inputs = 2}}, "Desk", "Desk A 48000.0 256 2 2"},
                    Return{{kSpeakers, kMic}, "Mic", "Speakers A 48000.0 256 2 1"}));

TEST_F(HotPlug, TheDefaultIsFollowedUnlessPinnedVirtualOrKnownToFail) {
    start({kSpeakers});
    // Plugs a variant of kPhones in front of the list, which makes it the default, and returns the
    // opens that followed.
    const auto makeDefault = [&](const char* name, auto change) {
        drivers->plug(with(with(kPhones, [&](Card& card) { card.name = name; }), change), true);
        changeDevices();
        return drivers->takeOpens();
    };
    const auto plain = [](Card&) {};
    EXPECT_THAT(makeDefault("Phones", plain), ElementsAre("Phones 48000/128"));
    EXPECT_THAT(makeDefault("Loop", [](Card& card) { card.probe.isVirtual = true; }), IsEmpty());
    // The failing default is tried once, then the device used before is opened again.
    EXPECT_THAT(makeDefault("Broken", [](Card& card) { card.openError = "busy"; }),
                ElementsAre("Broken 48000/128", "Phones 48000/128"));
    // "Broken" is still the default, but it has failed already, so another announcement must not
    // try it again.
    changeDevices();
    EXPECT_THAT(drivers->takeOpens(), IsEmpty());

    // Choosing a device by name pins it, so the next default is left alone until "System Default"
    // is chosen.
    EXPECT_EQ(ask("devices/mode", "Phones"), "Phones 1");
    EXPECT_THAT(makeDefault("Screen", plain), IsEmpty());
    EXPECT_EQ(switchTo("System Default"), "1 System Default  Screen   0  0 0");
}

TEST_F(HotPlug, AWirelessDefaultKeepsItsOwnRateAndTheWiredOneGetsItsBack) {
    // The speakers can run at 16000 as well, so the return to 48000 has to come from the rate used
    // before the wireless device, not from a lack of choice.
    start({with(kSpeakers, [](Card& card) { card.rates = {16000, 48000}; })});
    drivers->plug({.driver = "A", .name = "Pods", .rates = {16000}, .probe = {.wireless = true}}, true);
    changeDevices();
    EXPECT_EQ(current(), "Pods A 16000.0 256 2 0");
    EXPECT_EQ(engineRate(), 16000);
    switchTo("Speakers");
    EXPECT_EQ(engineRate(), 48000);
}

TEST_F(HotPlug, OnlyAListThatChangedIsReported) {
    start({kSpeakers});
    changeDevices();
    drivers->plug(kPhones);
    changeDevices();
    changeDevices();
    drivers->plug(with(kPhones, [](Card& card) { card.name = "Pods", card.probe.wireless = true; }));
    changeDevices();
    log.pick("[audio-device-entry] Pods|A|2|0|?");
    log.pick("[device-list] unchanged for clients — not reported");

    // The reply to this request marks the end of what is taken, so reports sent earlier are all in
    // it. Four announcements came with two new cards, hence two reports. The space at the end of
    // the prefix keeps "/zuzarader/devices/current" out of the count.
    send("/zuzarader/devices/current");
    const auto sent = replies.takeThrough("/zuzarader/devices/current.reply");
    EXPECT_THAT(sent, testing::Contains(StartsWith("/zuzarader/devices ")).Times(2));
}

TEST_F(HotPlug, ADeviceThatChangesUnderTheEngineIsOpenedAgain) {
    start({kSpeakers});
    // The list of names stays the same here, so the change shows only in the status of the open
    // device. That status gives -1 for the inputs, a count not told, which is no difference from
    // the 0 it was opened with.
    drivers->edit("Speakers", [](Card& card) { card.outputs = 4; });
    changeDevices(DeviceChange::currentDeviceChanged);
    log.pick("[devices] 'Speakers' now has 4 out / -1 in (opened with 2 / 0) — opening it again");
    EXPECT_EQ(current(), "Speakers A 48000.0 128 4 0");

    drivers->edit("Speakers", [](Card& card) { card.bufferSizes = {512}, card.mustReopen = true; });
    changeDevices(DeviceChange::currentDeviceChanged);
    EXPECT_EQ(current(), "Speakers A 48000.0 512 4 0");

    // A dead card has an empty status but can still be opened, so reopening succeeds.
    drivers->edit("Speakers", [](Card& card) { card.dead = true; });
    changeDevices(DeviceChange::currentDeviceChanged);
    log.pick("[devices] 'Speakers' has stopped where it stands — reopening");
    EXPECT_THAT(answer("devices/reopen.done"), StartsWith("1 Speakers"));
}

class Recovery : public DeviceFixture {
protected:
    // Runs one pass of the watchdog and lets the work it started finish before anything is
    // checked.
    void tick() {
        engine.parts()->devices.watchdogTick();
        settle();
    }

    /// Lets a second pass, in which the device delivers so many frames.
    void runForASecond(int64_t frames) {
        drivers->deliver(frames);
        now += 1000;
        tick();
    }

    // Moves the clock past the cooldown first, so that the request is accepted however recent the
    // last one was.
    std::string reopen() {
        now += config.recoveryCooldownMs;
        EXPECT_EQ(ask("devices/reopen"), "1 started");
        settle();
        return answer("devices/reopen.done");
    }
};

TEST_F(Recovery, OneAtATimeAndNotTooOften) {
    start({kSpeakers});
    requestSwitch("Speakers"); // Keeps the lane busy until the clock moves.
    EXPECT_EQ(ask("devices/reopen"), "1 started");
    EXPECT_EQ(ask("devices/reopen"), "0 already in progress");
    now += 500;
    EXPECT_EQ(answer("devices/reopen.done"), "1 Speakers 48000.0 128 ");
    settle();
    // The cooldown counts from the reopening, not from the request: the 500 ms that passed in
    // between are missing from the 2999. At 3000 ms the next one may start.
    now += 2999;
    EXPECT_EQ(ask("devices/reopen"), "0 cooldown (2999 ms since last)");
    now += 1;
    EXPECT_EQ(ask("devices/reopen"), "1 started");
}

TEST_F(Recovery, ReturnsToTheChosenDriverAndFallsBackFromThere) {
    start({kSpeakers, with(kRack, [](Card& card) { card.name = "Desk"; }), kRack});
    ask("drivers/switch", "B");
    switchTo("Rack");
    EXPECT_EQ(reopen(), "1 Rack 96000.0 128 ");

    // With "Rack" busy, its neighbour on the same driver is taken, not the speakers on the other
    // one. With both busy the reopening fails and still leaves the speakers alone.
    drivers->edit("Rack", [](Card& card) { card.openError = "busy"; });
    EXPECT_EQ(reopen(), "1 Desk 96000.0 128 ");

    drivers->edit("Desk", [](Card& card) { card.openError = "busy"; });
    EXPECT_EQ(reopen(), "0  0.0 0 busy");
    EXPECT_EQ(engineRate(), 96000) << "with no device there is no previous rate but the configured one";

    drivers->unplug("Rack");
    drivers->unplug("Desk");
    // Once the chosen driver has no device left, the other driver gets its turn. The card lists
    // 96000, the engine's rate, but refuses to open with it, so 44100 has to be found.
    drivers->edit("Speakers", [](Card& card) { card.rates = {44100, 96000}, card.refusedRate = 96000; });
    EXPECT_EQ(reopen(), "1 Speakers 44100.0 256 ");
}

TEST_F(Recovery, TheWatchdogFindsADeviceThatNobodyAnnounced) {
    start({}, {"A"});
    tick();
    EXPECT_THAT(answer("devices/reopen.done"), StartsWith("0 "));

    // Nothing announces this card. The watchdog looks again 3000 ms after the failed attempt, and
    // not at 2999.
    drivers->plug(with(kSpeakers, [](Card& card) { card.rates = {44100}; }));
    now += 2999;
    tick();
    EXPECT_THAT(drivers->takeOpens(), IsEmpty());
    now += 1;
    tick();
    EXPECT_EQ(answer("devices/reopen.done"), "1 Speakers 44100.0 256 ");
    EXPECT_EQ(answer("audio/source"), "device");
}

TEST_F(Recovery, TheWatchdogReopensADeviceThatStalls) {
    start({kSpeakers});
    drivers->hold();
    // The first pass only notes where the device stands; the stall is counted from there and is
    // reported at 2500 ms. Reopening ends the hold, because a started device runs unless its card
    // is mute.
    tick();
    now += 2499;
    tick();
    EXPECT_THAT(drivers->takeOpens(), IsEmpty());
    now += 1;
    tick();
    log.pick("[watchdog] audio device stalled");
    EXPECT_EQ(answer("devices/reopen.done"), "1 Speakers 48000.0 128 ");
}

TEST_F(Recovery, TheWatchdogRestartsAHeadlessDriverThatStalls) {
    // Its first thread never wakes; every thread after it runs freely.
    struct StuckPacer final : HeadlessPacer {
        // Calls number() so that a thread is counted as soon as it asks for the time.
        Time now() override {
            number();
            return {};
        }
        // `asleep` is set before the wait so that the test knows the thread is stuck. The wait
        // returns at once if `stuck` has been cleared already, so no wake-up can be missed.
        void sleepUntil(Time) override {
            if (number() != 1)
                return;
            asleep = true;
            asleep.notify_all();
            stuck.wait(true);
        }
        double wallSeconds() override { return platform::wallSeconds(); }
        double steadySeconds() override { return 0; }

        /// Which of the threads that came here the caller is; a thread's id may be a gone one's.
        int number() {
            thread_local const int mine = ++started;
            return mine;
        }

        std::atomic<int> started = 0;
        std::atomic<bool> asleep = false;
        std::atomic<bool> stuck = true;
    };
    const auto pacer = std::make_shared<StuckPacer>();
    config.headless = true;
    config.headlessPacer = pacer;
    start({});
    pacer->asleep.wait(false); // Its first block is done.
    tick();
    now += 2499;
    tick();
    EXPECT_THAT(log.take(), testing::Not(testing::Contains(testing::HasSubstr("headless driver stalled"))));
    EXPECT_EQ(pacer->started, 1);

    // Stopping the stuck thread waits for it, so it is let go once the watchdog has said what it does.
    const std::jthread release([&] {
        log.pick("[watchdog] headless driver stalled — restarting");
        pacer->stuck = false;
        pacer->stuck.notify_all();
    });
    now += 1;
    tick();
    // An answer shows that blocks are being processed again.
    send("/sync", 7);
    replies.pick("/synced 7");
    EXPECT_EQ(pacer->started, 2) << "the blocks came from a new thread";
}

TEST_F(Recovery, TheWatchdogAdoptsASkewedRateAfterTwoReopeningsAndThenLetsItBe) {
    config.rateWindowMs = 1000;
    start({kSpeakers});
    // 50000 frames a second are 1.04 times the nominal 48000, which is tolerated.
    for (int second = 0; second < 5; ++second)
        runForASecond(48000 + 2000);
    EXPECT_THAT(drivers->takeOpens(), IsEmpty());

    // 44000 of 48000 is 0.92, too far off. Two reopenings at 48000 change nothing, so the third
    // open adopts 44100, where 44000 frames are close enough.
    for (int second = 0; second < 8; ++second)
        runForASecond(44000);
    EXPECT_THAT(drivers->takeOpens(), ElementsAre("Speakers 48000/128", "Speakers 48000/128", "Speakers 44100/128"));
    EXPECT_EQ(engineRate(), 44100);

    // 30000 of 44100 is 0.68, yet after adopting a rate the watchdog just logs the skew and opens
    // nothing.
    for (int second = 0; second < 8; ++second)
        runForASecond(30000);
    log.pick("[watchdog] rate skew persists at the adopted rate (0.68x of 44100 Hz)");
    EXPECT_THAT(drivers->takeOpens(), IsEmpty());
}

} // namespace
} // namespace zelkor::test
