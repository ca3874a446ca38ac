/*
 * Boots an engine on scripted cards, sends it device requests and compares its replies, its log
 * and the list of attempted opens. A test sets `config` and hooks first, because `start` boots
 * with them, and then acts through `switchTo`, `requestSwitch` or `ask`. Switch requests wait 500
 * ms on the fixture's clock `now`, so a test that uses `requestSwitch` has to move that clock
 * itself. `takeOpens` empties its list, so each check sees the opens since the one before.
 */
#include "orchestration/devices/device_fixture.h"
#include "orchestration/devices/driver_scan.h"
#include "orchestration/devices/report_messages.h"

namespace zelkor::test {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

using Boot = DeviceFixture;

// The first open takes the card's own 44100 and its largest buffer. The second keeps the rate and
// moves to 144, the smallest listed size that is not below 128. The configured 22050 is on no
// list, so it is only logged.
TEST_F(Boot, TakesTheFormatOfTheDefaultDeviceAndTunesItsBuffer) {
    config.sampleRate = 22050;
    config.inputChannels = -1;
    start({with(kSpeakers, [](Card& card) { card.bufferSizes = {64, 144, 2048}; }), kMic});
    EXPECT_THAT(bootOpens, ElementsAre("Speakers+Mic 44100/2048", "Speakers+Mic 44100/144"));
    EXPECT_EQ(current(), "Speakers A 44100.0 144 2 1");
    EXPECT_EQ(engineRate(), 44100);
    log.pick("[device-setup] requested sr 22050 not supported, keeping 44100");
}

// Neither the case of the name nor its place on the second driver matters. The pair is tried
// first, and when the input reports busy the output is opened again alone at the same rate and
// buffer.
TEST_F(Boot, FindsTheNamedOutputOnAnyDriverAndDropsAnInputThatFails) {
    config.outputDevice = "rAck";
    config.inputDevice = "Rack";
    config.inputChannels = 2;
    start({kSpeakers, with(kRack, [](Card& card) { card.inputError = "busy"; })});
    EXPECT_THAT(bootOpens, ElementsAre("Rack+Rack 96000/128", "Rack 96000/128"));
    log.pick("  -H 'rAck' -> B : Rack");
    send("/zuzarader/devices/report");
    EXPECT_THAT(answer("devices"), StartsWith("Rack Rack "));
}

TEST_F(Boot, FallsBackFromARequestedDriverThatOpensNothing) {
    config.audioDriver = "b";
    start({kSpeakers, kMic, with(kRack, [](Card& card) { card.openError = "busy"; })});
    EXPECT_EQ(current(), "Speakers A 48000.0 128 2 0");
    log.pick("[device-setup] fallback opened 'Speakers' on 'A'");
}

using Reports = DeviceFixture;

// Pods is wireless and shows up in none of these reports, nor does the driver without devices.
// ASIO is listed without the System Default entry that A and B get.
TEST_F(Reports, DescribeTheDevicesThatCanBeChosen) {
    config.inputChannels = -1;
    start({with(kSpeakers,
                [](Card& card) {
                    card.bufferSizes = {48, 96, 128, 256}, card.latency = 480;
                }),
           with(kMic,
                [](Card& card) {
                    card.rates = {48000}, card.bufferSizes = {96, 256};
                }),
           kPhones, with(kPhones, [](Card& card) { card.name = "Pods", card.probe.wireless = true; }), kRack,
           with(kPhones, [](Card& card) { card.driver = "ASIO"; })},
          {"Empty"});

    send("/zuzarader/devices/report");
    const std::string withDefault = "System Default follows-default,synthetic";
    EXPECT_EQ(answer("device-table"), "A  3 A 3 " + withDefault + " Speakers  Phones  1 Mic  B 2 " + withDefault +
                                          " Rack  1 Rack  ASIO 1 Phones  0");
    // Begins with the choice and then the device in use: "system Speakers" while the default is
    // followed, "Phones Phones" once Phones has been picked. Of the two cards named Phones it
    // holds just the one on A.
    EXPECT_EQ(answer("devices"), "system Speakers Speakers Phones Rack 48000 0 1 0 A A B");
    EXPECT_EQ(answer("input-devices"), "Mic 2 Mic Rack A B");
    // The latency of 480 frames at 48000 Hz makes 10.0 ms. The one rate offered is the one that
    // both cards list. Of the buffer sizes 48 and 96 are left out, though both cards have 96, and
    // 128 stays although the microphone lacks it.
    EXPECT_EQ(answer("info"), "Output:      Speakers (2 ch)\nInput:       Mic (1 ch)\nDriver:      A\n"
                              "Sample Rate: 48000 Hz\nBuffer Size: 128 samples\nLatency:     10.0 / 10.0 ms (out/in)"
                              " 48000 128 1 48000 2 128 256 3 A B ASIO A 2 1 480 ");

    const int made = drivers->devicesMade();
    replies.take();
    send("/zuzarader/devices/list");
    const std::string reply = "/zuzarader/devices/list.reply ";
    EXPECT_THAT(replies.takeThrough("/zuzarader/devices/list.done"),
                ElementsAre(reply + "Speakers A 2 0", reply + "Phones A 2 0 44100.0 48000.0",
                            reply + "Mic A 0 1 48000.0", reply + "Rack B 8 4 96000.0",
                            reply + "Phones ASIO 2 0 44100.0 48000.0", testing::_));
    EXPECT_EQ(drivers->devicesMade(), made) << "a rescan keeps the descriptions";
}

TEST_F(Reports, LeaveOutADriverWhoseLibraryCannotLoad) {
    // Static, because `drivers` keeps a bare pointer to it that is still set when the fixture is
    // torn down after this body.
    static const struct Registry final : DriverRegistry {
        std::vector<Entry> entries() const override { return {{"Phones", "", "{id}"}}; }
        std::string libraryPath(const std::string&) const override { return "old.dll"; }
        Load tryLoading(const std::string&) const override { return Load::wrongArchitecture; }
    } registry;
    start({kSpeakers, with(kPhones, [](Card& card) { card.driver = "ASIO"; })});
    // Set after the boot, so the lists asked for next have to consult the registry anew.
    drivers->driverRegistry = &registry;
    EXPECT_EQ(ask("drivers/list"), "A A");
    EXPECT_EQ(engine.listDevices(true).size(), 1u);
}

TEST(ReportMessages, FitTheEgressRingAndKeepTheDeviceInUse) {
    ReportFacts facts;
    // The names alone come to 16,490 bytes, about twice the limit, so entries must be dropped. The
    // device in use is the last one and would be the first to go if the list were simply cut off
    // at its end.
    for (int i = 0; i < 200; ++i)
        facts.devices.push_back(
            {.name = std::string(80, 'x') + std::to_string(i), .driver = "A", .offers = {{}, {}, 2, 2}});
    facts.current.name = facts.devices.back().name;

    const DeviceReports reports = buildDeviceReports(facts, 8192);
    for (const auto& report : reports)
        EXPECT_LE(report.size(), 8192u);
    // Guards against cutting too much: the message has to fill most of its 8192 bytes.
    EXPECT_GT(reports[0].size(), 8000u);
    EXPECT_THAT(oscText(reports[0]), HasSubstr("x199"));
}

using Switch = DeviceFixture;

// The requests arrive at 0, 499 and 998 ms, so neither of the first two gets its 500 ms of quiet.
// Their 44100 and 256 must not leak into the last one, which opens at 48000/64.
TEST_F(Switch, OnlyTheLastOfABurstIsPerformedAndItKeepsTheEngine) {
    std::vector<int32_t> swapTypes;
    engine.onSwapEvent = [&](std::string_view event, const SwitchResult& result) {
        if (event == "swap:complete")
            swapTypes.push_back(result.swapType);
    };
    start({kSpeakers, kPhones});
    requestSwitch("Speakers", 44100.0f);
    now += 499;
    requestSwitch("Speakers", 0.0f, 256);
    now += 499;
    // The reply holds success, the output and input asked for, the output and input in use, an
    // error, a flag with the text of an input that failed, and then rate and buffer. Empty fields
    // show as doubled spaces.
    EXPECT_EQ(switchTo("Phones", 0.0f, 64), "1 Phones  Phones   0  48000 64");
    EXPECT_THAT(drivers->takeOpens(), ElementsAre("Phones 48000/64"));
    EXPECT_EQ(rebuilds(), 0u);
    // Type 0 is a swap that keeps the engine; 1 means that it was rebuilt.
    EXPECT_THAT(swapTypes, ElementsAre(0));
    EXPECT_THAT(answer("setup/changed"), StartsWith("48000 64 "));
    EXPECT_THAT(answer("devices"), StartsWith("Phones Phones "));

    // Asking for what is already playing succeeds without touching the hardware.
    EXPECT_THAT(switchTo("Phones"), StartsWith("1 "));
    EXPECT_THAT(drivers->takeOpens(), IsEmpty());
}

TEST_F(Switch, AnotherRateOrChannelCountRebuildsTheEngine) {
    start({kSpeakers,
           with(kPhones,
                [](Card& card) {
                    card.rates = {32000, 96000};
                }),
           with(kPhones, [](Card& card) { card.name = "Wide (2)", card.outputs = 6, card.rates = {32000}; })});
    // The engine runs at 48000, which Phones lacks. It lands on 32000, which is 16000 away, rather
    // than on 96000, which is 48000 away.
    EXPECT_THAT(switchTo("Phones"), EndsWith(" 32000 128"));
    EXPECT_EQ(engineRate(), 32000);
    EXPECT_THAT(answer("statechange"), StartsWith("restarting rate-change"));
    EXPECT_THAT(answer("statechange"), StartsWith("running rate-change"));
    EXPECT_THAT(answer("setup"), StartsWith("32000 128 "));

    // The name matches without its "(2)". The rate stays at 32000, so the second rebuild is due to
    // the six channels alone.
    switchTo("Wide");
    EXPECT_EQ(current(), "Wide (2) A 32000.0 128 6 0");
    EXPECT_EQ(rebuilds(), 2u);
    // Shows that the rebuilt engine still answers commands.
    send("/sync", 7);
    replies.pick("/synced 7");
}

TEST_F(Switch, AHotSwapOntoAnotherRateBecomesCold) {
    start({kSpeakers, with(kPhones, [](Card& card) { card.rates = {44100}; })});
    // The 48000 asked for equals the engine's rate, so nothing calls for a rebuild until the card
    // turns out to offer 44100 alone.
    EXPECT_THAT(switchTo("Phones", 48000.0f), EndsWith(" 44100 128"));
    EXPECT_EQ(engineRate(), 44100);
}

TEST_F(Switch, RefusalsChangeNothing) {
    start({with(kSpeakers, [](Card& card) { card.probe.pairable = false; }), kMic, kRack});
    EXPECT_THAT(switchTo("Spekers"), HasSubstr("unknown output device: 'Spekers'"));
    EXPECT_THAT(switchTo("Rack"), HasSubstr("device 'Rack' not available on driver 'A'"));
    EXPECT_THAT(switchTo("", "Mic"), HasSubstr("can't add input 'Mic' — current output 'Speakers' is can't be paired"));

    // From here on `start` is this string and no longer the fixture's function. Its 63 bytes put
    // the two bytes of "é" across the 64-byte mark, so a name shortened there would split the
    // character. The echo ends before it instead.
    const std::string start = std::string(63, 'x');
    EXPECT_EQ(switchTo(start + "é" + std::string(2000, 'x')),
              "0 " + start + "…  Speakers  no audio device has a name that long 0  0 0");
    EXPECT_EQ(ask("drivers/switch", "Z"), "0 No such driver: Z");
    EXPECT_EQ(ask("devices/mode", "Rack"), " 0 device requires different sample rate — restart required");

    EXPECT_THAT(drivers->takeOpens(), IsEmpty());
    send("/zuzarader/devices/report");
    // The choice still reads "system", so a refused name has not been recorded as the user's wish.
    EXPECT_THAT(answer("devices"), StartsWith("system Speakers "));
    EXPECT_THAT(answer("device-table"), StartsWith("A  "));
}

TEST_F(Switch, AFailedOpenGoesBackAndThenToTheDefault) {
    config.outputDevice = "Phones";
    start({kSpeakers, kPhones, with(kPhones, [](Card& card) { card.name = "Broken", card.openError = "busy"; })});
    EXPECT_EQ(switchTo("Broken", 44100.0f), "0 Broken  Broken  busy 0  0 0");
    // The failed device is tried once at the requested rate, then the earlier one is reopened in
    // its old format. The engine had not been touched yet, so nothing needs rebuilding for 44100.
    EXPECT_THAT(drivers->takeOpens(), ElementsAre("Broken 44100/128", "Phones 48000/128"));
    EXPECT_EQ(engineRate(), 48000);
    EXPECT_EQ(rebuilds(), 0u) << "the engine that played on Phones plays on it again";

    // The default opens at its own rate, which a hot swap has to catch up with.
    drivers->edit("Phones", [](Card& card) { card.openError = "gone"; });
    EXPECT_THAT(switchTo("Broken"), StartsWith("0 "));
    EXPECT_EQ(current(), "Speakers A 44100.0 256 2 0");
    EXPECT_EQ(engineRate(), 44100);
}

TEST_F(Switch, ADeviceThatStaysSilentIsLeftAgain) {
    std::vector<SwitchResult> failures;
    engine.onSwapEvent = [&](std::string_view event, const SwitchResult& result) {
        if (event == "swap:failed")
            failures.push_back(result);
    };
    start({kSpeakers, with(kPhones, [](Card& card) { card.mute = true; })});
    timeFliesInSilence = true;
    // Phones opens and starts but never calls back, so the open alone does not count as success.
    // The reply reports failure, yet carries the rate and buffer of the Speakers that play again.
    EXPECT_THAT(switchTo("Phones", 44100.0f),
                HasSubstr("No sound came out of Phones, so audio has gone back to Speakers. 0  48000 128"));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].wentBack);
    EXPECT_EQ(failures[0].swapType, 1) << "the engine was rebuilt for the other rate";
    EXPECT_EQ(engineRate(), 48000);
    EXPECT_EQ(engine.state(), EngineState::running);
    replies.pick("/zuzarader/devices system Speakers");

    drivers->edit("Speakers", [](Card& card) { card.mute = true; });
    drivers->takeOpens();
    EXPECT_THAT(switchTo("Phones"), HasSubstr("and switching back to Speakers didn't work"));
    // One open for Phones and one for the way back to Speakers, which is now mute too.
    EXPECT_EQ(drivers->takeOpens().size(), 2u);
    EXPECT_FALSE(failures.back().wentBack);
}

TEST_F(Switch, InputsComeOnWithTheirDeviceAndGoOffWithTheRestOfTheRequest) {
    start({kSpeakers, kPhones, kMic, with(kMic, [](Card& card) { card.name = "Bad", card.inputError = "busy"; })});
    EXPECT_EQ(switchTo("", "Mic"), "1  Mic Speakers Mic  0  48000 128");
    EXPECT_EQ(current(), "Speakers A 48000.0 128 2 1");
    EXPECT_EQ(ask("inputs/enable", 0), "1 0");
    EXPECT_EQ(ask("inputs/enable", -1), "1 1"); // all that the microphone has
    // Switching the input on or off reopens the output as well, in an unchanged format.
    EXPECT_THAT(drivers->takeOpens(),
                ElementsAre("Speakers+Mic 48000/128", "Speakers 48000/128", "Speakers+Mic 48000/128"));

    requestSwitch("Phones", 44100.0f, 64, "__none__");
    // The input goes off at once, ahead of the 500 ms, and the line is logged twice for this one
    // request.
    log.pick("[enable-inputs] resolved input='' (source=disable)");
    log.pick("[enable-inputs] resolved input='' (source=disable)");
    EXPECT_EQ(engine.currentDevice().format.inputs, 0); // It waits for the lane, where the rest is then scheduled.
    now += 500;
    EXPECT_EQ(answer("devices/switch.done"), "1 Phones __none__ Phones   0  44100 64");

    // In a switch a failing input leaves the output playing, and the reply is a success with flag
    // 1 and the reason. `inputs/enable` asks for nothing but the input, so there the same fault is
    // a failure.
    EXPECT_EQ(switchTo("", "Bad"), "1  Bad Phones   1 busy 44100 64");
    EXPECT_EQ(ask("inputs/enable", 1), "0 busy");
}

TEST_F(Switch, DriversRememberTheirOutput) {
    std::vector<SwitchResult> completed;
    engine.onSwapEvent = [&](std::string_view event, const SwitchResult& result) {
        if (event == "swap:complete")
            completed.push_back(result);
    };
    start({kSpeakers, kPhones, with(kPhones, [](Card& card) { card.driver = "B"; })}, {"ASIO"});
    switchTo("Phones");
    EXPECT_EQ(ask("drivers/switch", "B"), "1 B 48000.0 128") << "though the device has the same name there";
    // Going back to A must find Phones again, not Speakers, the first card and default of that
    // driver.
    EXPECT_EQ(ask("drivers/switch", "A"), "1 A 48000.0 128");
    EXPECT_EQ(current(), "Phones A 48000.0 128 2 0");

    drivers->plug({.driver = "ASIO", .name = "Duplex", .inputs = 2});
    changeDevices();
    EXPECT_FALSE(completed.back().intentRecorded);
    EXPECT_EQ(completed.back().swapType, 1) << "another driver means another engine";
    // Choosing ASIO opens nothing yet: the reply still names A and gives no rate or buffer. The
    // device has to be picked by name, and it then comes with its inputs, which can't be switched
    // off separately.
    EXPECT_EQ(ask("drivers/switch", "ASIO"), "1 A 0.0 0");
    EXPECT_TRUE(completed.back().intentRecorded);
    switchTo("Duplex");
    EXPECT_EQ(current(), "Duplex ASIO 48000.0 128 2 2");
    EXPECT_THAT(ask("inputs/enable", 0), StartsWith("0 Cannot disable input on ASIO"));
}

TEST_F(Switch, ARateSetElsewhereIsAdoptedAndNotAskedForAgainAtOnce) {
    start({kSpeakers, with(kPhones, [](Card& card) { card.rates = {44100, 48000}, card.reportedRate = 48000; })});
    // The card accepts 44100 but its status claims 48000, so it is opened a second time at the
    // rate it reports.
    EXPECT_THAT(switchTo("Phones", 44100.0f), EndsWith(" 48000 128"));
    EXPECT_THAT(drivers->takeOpens(), ElementsAre("Phones 44100/128", "Phones 48000/128"));
    send("/sync", 7);
    replies.pick("/synced 7");

    EXPECT_THAT(switchTo("", 44100.0f), EndsWith(" 48000 128"));
    // Asking for 44100 again soon after is answered from what was learned. Ten seconds later the
    // attempt is made afresh, again with two opens.
    EXPECT_THAT(drivers->takeOpens(), IsEmpty());
    now += 10000;
    switchTo("", 44100.0f);
    EXPECT_EQ(drivers->takeOpens().size(), 2u);
}

TEST_F(Switch, AnEngineThatDoesNotComeUpFailsTheSwitch) {
    config.engineOptions = "noSuchOption=1\n";
    start({kSpeakers, kMic});
    // The reason reaches whoever asked, and the engine stays in its error state instead of
    // claiming to run.
    EXPECT_THAT(ask("inputs/enable", 1), testing::AllOf(StartsWith("0 "), HasSubstr("did not start")));
    EXPECT_EQ(engine.state(), EngineState::error);
}

TEST_F(Switch, AHeadlessEngineChangesItsRateButNeverOpensADevice) {
    config.headless = true;
    start({kSpeakers});
    EXPECT_THAT(switchTo("", 44100.0f), EndsWith(" 44100 0"));
    // A rate below 1, one beyond the range of an int32 and an infinite one are refused before the
    // engine is touched.
    for (const float rate : {0.5f, 3e9f, INFINITY})
        EXPECT_THAT(switchTo("", rate), HasSubstr("malformed"));
    EXPECT_EQ(engineRate(), 44100);

    // The request is accepted first, and the failure follows in a message of its own.
    EXPECT_EQ(ask("devices/reopen"), "1 started");
    EXPECT_EQ(answer("devices/reopen.done"), "0  0.0 0 no audio devices (headless)");
    EXPECT_EQ(ask("drivers/switch", "A"), "0 no audio device in headless mode");
    EXPECT_EQ(drivers->devicesMade(), 0);
}

TEST_F(Switch, AHeadlessEngineLetsItsHostOpenVetoAndHearOfEverySwap) {
    config.headless = true;
    std::vector<std::string> events;
    std::vector<bool> opens;
    std::string veto;
    double hostRate = 48000;
    std::atomic<int> turns = 0;
    engine.onSwapEvent = [&](std::string_view event, const SwitchResult&) { events.emplace_back(event); };
    engine.openWithoutSession = [&](bool withInputs) {
        opens.push_back(withInputs);
        return std::string();
    };
    engine.restartVeto = [&] { return veto; };
    engine.driverRateQuery = [&] { return hostRate; };
    engine.deviceLaneTurn = [&] { ++turns; };
    start({kSpeakers});

    // Without a device there is no driver to name, and the buffer is the configured one.
    EXPECT_EQ(ask("drivers/switch", "A"), "1  48000.0 0");
    EXPECT_THAT(events, ElementsAre("swap:start", "swap:complete"));
    hostRate = 44100;
    EXPECT_THAT(ask("drivers/switch", "A"), StartsWith("1 "));
    EXPECT_EQ(engineRate(), 44100);
    // One call over the boot and both driver switches, and it asks for no inputs.
    EXPECT_THAT(opens, ElementsAre(false));

    veto = "not now";
    // The veto is still in place during the recovery, so it stops the rebuild but not the return
    // to defaults. That swap ends in "swap:recovered" and the rate stays at 44100.
    EXPECT_THAT(switchTo("", 32000.0f), HasSubstr("rebuild failed (not now), recovered at safe defaults"));
    log.pick("[engine] rebuild_dsp failed: not now — recovering with safe defaults");
    EXPECT_EQ(engineRate(), 44100);
    EXPECT_THAT(events, ElementsAre("swap:start", "swap:complete", "swap:start", "swap:complete", "swap:start",
                                    "swap:recovered"));
    EXPECT_GT(turns, 0);
}

TEST_F(Switch, AnInputThatFailsBesideTheOutputIsRememberedAsRefused) {
    start({kSpeakers, kMic, with(kMic, [](Card& card) { card.name = "Bad", card.inputError = "busy"; })});
    EXPECT_THAT(switchTo("", "Bad"), HasSubstr(" 1 busy "));
    const auto entry = [](std::string name) {
        DeviceEntry named;
        named.name = std::move(name);
        return named;
    };
    const CurrentDevice current = engine.currentDevice();
    // A refusal belongs to the pair of output and input: the same input is not refused beside an
    // output that is not open.
    EXPECT_TRUE(engine.isRefusedPair(current, entry("Bad")));
    EXPECT_FALSE(engine.isRefusedPair(current, entry("Mic")));
    EXPECT_FALSE(engine.isRefusedPair(CurrentDevice{}, entry("Bad")));
}

TEST_F(Switch, AHeadlessEngineLeavesARateAtWhichOneBlockLastsMinutes) {
    config.headless = true;
    config.blockSize = 512;
    start({});
    // At 1 Hz a block of 512 frames lasts 512 seconds, over eight minutes. The next switch must
    // get through without waiting for it to end.
    EXPECT_THAT(switchTo("", 1.0f), EndsWith(" 1 0"));
    EXPECT_THAT(switchTo("", 48000.0f), EndsWith(" 48000 0"));
}

TEST_F(Switch, ShutdownDoesNotWaitForAPendingOne) {
    start({kSpeakers, kPhones});
    // The clock is not moved, so the switch is still waiting when the engine shuts down, and it is
    // dropped unopened.
    requestSwitch("Phones");
    engine.shutdown();
    EXPECT_THAT(drivers->takeOpens(), IsEmpty());
}

} // namespace
} // namespace zelkor::test
