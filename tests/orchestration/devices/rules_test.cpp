/*
 * Checks the decisions about devices as plain functions and small state machines, with no engine
 * and no sound hardware. Names, rates, counts and times are passed in as values, so each limit can
 * be hit exactly. The first tests settle which names count as the same device, and later ones use
 * that in verdicts on changes and in plans for a switch. The detectors at the end keep state
 * between calls, so their steps have to run in the order given.
 */
#include "core/core.h"
#include "orchestration/devices/detectors.h"
#include "orchestration/devices/driver_scan.h"
#include "orchestration/devices/hot_plug.h"
#include "orchestration/devices/report_messages.h"
#include "orchestration/devices/switch_plan.h"

#include <gmock/gmock.h>

namespace zelkor {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

TEST(DeviceNames, ANumberedVariantIsTheSameDevice) {
    for (const char* name : {"Speakers", "Speakers (2)", "Speakers (12)"})
        EXPECT_TRUE(namesMatch("Speakers", name) && namesMatch(name, "Speakers")) << name;
    // A variant needs a space, then nothing but digits in brackets, then the end of the name. The
    // rest must match in case too.
    for (const char* name : {"Speakers ()", "Speakers (2a)", "Speakers(22)", "Speakers (2) ", "speakers (2)"})
        EXPECT_FALSE(namesMatch("Speakers", name)) << name;

    // An exact name wins even when a variant stands before it. Without one the first variant in
    // the list is taken, not the lowest number.
    EXPECT_EQ(resolveNameInList("Mic", {"Mic (3)", "Mic"}), "Mic");
    EXPECT_EQ(resolveNameInList("Mic", {"Line", "Mic (3)", "Mic (2)"}), "Mic (3)");
    // Lookups in a list work one way, unlike namesMatch(): "Mic" accepts a listed "Mic (2)", but a
    // request for "Mic (2)" is not met by a plain "Mic". The output "__system__" raises no error,
    // although it is no device name.
    EXPECT_EQ(unknownDeviceError("__system__", "Mic (2)", {"Mic"}), "unknown input device: 'Mic (2)'");
    EXPECT_EQ(findNameIndex("Mic", {"Mic (3)", "Mic"}), 1);
    // An empty name is not found even in a list that holds an empty entry.
    EXPECT_EQ(findNameIndex("", {""}), -1);
    EXPECT_TRUE(isListedName("Mic", {"Line", "Mic (2)"}));
    EXPECT_FALSE(isListedName("Mic (2)", {"Mic"}));
}

TEST(DeviceNames, APreferredInputIsTakenOnlyAmongTheCandidates) {
    const Names candidates = {"Line", "Mic (2)", "__none__"};
    EXPECT_EQ(pickPreferredInput("Mic", "Line", candidates), "Mic (2)");
    EXPECT_EQ(pickPreferredInput("Headset", "Line", candidates), "Line");
    // "__none__" stands among the candidates and still is not picked as a preference; the second
    // argument is returned, as it is for an empty or unlisted preference.
    EXPECT_EQ(pickPreferredInput("__none__", "", candidates), "");
    EXPECT_EQ(pickPreferredInput("", "Line", candidates), "Line");
}

TEST(DeviceChanges, AreJudgedByWhatIsListedNow) {
    const Names outputs = {"Speakers (2)", "Headphones"};
    const Names inputs = {"Mic"};
    struct Case {
        const char* preferredOutput;
        const char* preferredInput;
        const char* current;
        int32_t currentInputs;
        // The flags expected in the verdict, followed by the names it should carry. Those names
        // are the preferences as configured, "Speakers" and not the listed "Speakers (2)", and are
        // empty when the list has no match.
        bool gone, outputBack, inputBack;
        const char* output;
        const char* input;
    };
    // An empty current name means no device is open, so nothing can be gone. A preferred output is
    // back only if it is listed and not already in use: "Speakers" is back while "Headphones"
    // plays, but not while "Speakers (2)" does. A preferred input is back only while the open
    // device has no inputs, so 2 current inputs suppress it and 0 do not.
    const Case cases[] = {
        {"", "", "Headphones", 0, false, false, false, "", ""},
        {"", "", "Monitor", 0, true, false, false, "", ""},
        {"", "", "", 0, false, false, false, "", ""},
        {"Speakers", "Mic", "Headphones", 2, false, true, false, "Speakers", "Mic"},
        {"Speakers", "", "Speakers (2)", 0, false, false, false, "Speakers", ""},
        {"Monitor", "Mic", "Headphones", 0, false, false, true, "", "Mic"},
        {"", "Mic", "Headphones", 2, false, false, false, "", "Mic"},
        {"", "Line", "Gone", 0, true, false, false, "", ""},
    };
    for (const Case& c : cases) {
        const DeviceChangeVerdict verdict =
            classifyDeviceChange(c.preferredOutput, c.preferredInput, c.current, c.currentInputs, outputs, inputs);
        EXPECT_EQ(verdict.currentGone, c.gone) << c.current;
        EXPECT_EQ(verdict.preferredOutputBack, c.outputBack) << c.preferredOutput << " " << c.current;
        EXPECT_EQ(verdict.preferredInputBack, c.inputBack) << c.preferredInput;
        EXPECT_EQ(verdict.output, c.output);
        EXPECT_EQ(verdict.input, c.input);
    }
}

TEST(DeviceNames, ClampOrFallsBackOutsideItsRange) {
    EXPECT_EQ(clampOr(256, 128, 32, 128), 128);
    EXPECT_EQ(clampOr(64, 128, 32, 128), 64);
    EXPECT_EQ(clampOr(32, 128, 32, 128), 32);
    // The last row tells falling back from clamping: 31 becomes the fallback 128, not the nearer
    // bound 32. Both bounds belong to the range.
    EXPECT_EQ(clampOr(31, 128, 32, 128), 128);
}

TEST(DeviceNames, WordsFindTheShortestOutputOnThePreferredDriver) {
    const DeviceAddress devices[] = {
        {"Longer", "Speakers (USB)"}, {"Longer", "USB Headset"}, {"One", "Speakers (USB)"}, {"Two", "Speakers (USB)"}};
    // Each word has to occur somewhere in the driver or device name, in any case and order, with
    // any white space between. "One" and "Two" give equally short matches, so the earlier entry
    // wins.
    EXPECT_EQ(matchOutputByWords(" usb\tSPEAK", "", devices), &devices[2]);
    // The preferred driver outweighs the shorter name.
    EXPECT_EQ(matchOutputByWords("usb speak", "Longer", devices), &devices[0]);
    // "two" occurs only in a driver's name, so the preferred driver has no match and another one
    // may answer.
    EXPECT_EQ(matchOutputByWords("two usb", "Longer", devices), &devices[3]);
    EXPECT_EQ(matchOutputByWords("usb mixer", "", devices), nullptr);
    // Without a word there is no match, rather than a match with everything.
    EXPECT_EQ(matchOutputByWords("  ", "", devices), nullptr);
}

TEST(DeviceNames, WordsChooseTheShortestCandidateAndTheFirstOfEquals) {
    const Names candidates = {"Wave : Speakers (USB Audio)", "Wave : USB Headset", "Echo : Speakers (USB Audio)",
                              "Tide : Speakers (USB Audio)"};
    // "Wave : USB Headset" is shorter but lacks a word. The other three fit and are equally long,
    // so the first is chosen.
    EXPECT_EQ(matchByWords("usb SPEAKERS", candidates), "Wave : Speakers (USB Audio)");
    EXPECT_EQ(matchByWords("tide", candidates), "Tide : Speakers (USB Audio)");
    EXPECT_EQ(matchByWords("headset mic", candidates), "");
    EXPECT_EQ(matchByWords("", candidates), "");

    const DeviceAddress devices[] = {{"Wave", "Speakers"}, {"Echo", "Mic"}, {"Wave", "Line"}};
    EXPECT_THAT(deviceDisplayList(devices, false, "Wave"), ElementsAre("Wave : Speakers", "Echo : Mic", "Wave : Line"));
    // With the flag set, the list is narrowed to the driver given; without it that driver makes no
    // difference here.
    EXPECT_THAT(deviceDisplayList(devices, true, "Wave"), ElementsAre("Wave : Speakers", "Wave : Line"));
}

TEST(DeviceNames, TheSystemDefaultIsFollowedOnlyWhenNothingIsPinned) {
    // Only this combination is followed. The calls below change one argument of it each, so a
    // refusal has a single cause: a pinned device, the flag, a default already in use, or no
    // default at all.
    EXPECT_TRUE(shouldFollowDefault("Headphones", "Speakers", false, ""));
    EXPECT_FALSE(shouldFollowDefault("Headphones", "Speakers", false, "Speakers"));
    EXPECT_FALSE(shouldFollowDefault("Headphones", "Speakers", true, ""));
    EXPECT_FALSE(shouldFollowDefault("Speakers", "Speakers", false, ""));
    EXPECT_FALSE(shouldFollowDefault("", "Speakers", false, ""));
}

TEST(DeviceNames, ADriverIsFoundInAnyCaseUnlessThatIsAmbiguous) {
    const Names drivers = {"JACK", "Pipe", "PIPE", "ASIO"};
    EXPECT_EQ(resolveAudioDriver("jack", drivers, false).name, "JACK");
    // An exact spelling settles what would be ambiguous otherwise. "pipe" fits both "Pipe" and
    // "PIPE" and neither exactly, so it is refused with a message that lists the drivers.
    EXPECT_EQ(resolveAudioDriver("PIPE", drivers, false).name, "PIPE");
    EXPECT_EQ(resolveAudioDriver("pipe", drivers, false).message,
              "requested audio driver 'pipe' is not available — keeping the platform default. "
              "Available drivers: [JACK] [Pipe] [PIPE] [ASIO]");
    // The third argument decides whether ASIO is accepted; "jack" above is found without it.
    EXPECT_THAT(resolveAudioDriver("asio", drivers, false).message, HasSubstr("has no default device"));
    EXPECT_EQ(resolveAudioDriver("asio", drivers, true).name, "ASIO");
}

TEST(DeviceNames, InputCounts) {
    // Each row holds requested, configured and device counts, then the result. A request wins over
    // the configuration, so 6 beats 2, but the device limits it: 9 becomes 8. With -1 requested
    // and 0 configured the device's own count is used, or 2 if that is 0. All three at -1 give 64.
    const int32_t cases[][4] = {{-1, 0, 0, 2}, {-1, 0, 8, 8}, {-1, -1, -1, 64},
                                {-1, 4, 8, 4}, {6, 2, 8, 6},  {9, 2, 8, 8}};
    for (const auto& [requested, configured, device, count] : cases)
        EXPECT_EQ(inputChannelCount(requested, configured, device), count) << requested << configured << device;
}

TEST(DeviceTables, SeeASoundServerByItsOwnDriverOrItsAlsaDevice) {
    const auto servedBy = [](std::string driver, std::string name) {
        DeviceEntry entry;
        entry.name = std::move(name);
        entry.driver = std::move(driver);
        return buildDeviceTables({entry}, {}).soundServer;
    };
    EXPECT_TRUE(servedBy("PipeWire", "Speakers"));
    EXPECT_TRUE(servedBy("ALSA", "PipeWire Sound Server"));
    // Neither half is enough alone: the sound server's device name counts under ALSA but not under
    // JACK.
    EXPECT_FALSE(servedBy("ALSA", "Speakers"));
    EXPECT_FALSE(servedBy("JACK", "PipeWire Sound Server"));
    EXPECT_FALSE(buildDeviceTables({}, {}).soundServer);
}

TEST(DriverScan, HidesOnlyLibrariesOfAnotherArchitectureAndSaysSoOnce) {
    struct Registry final : DriverRegistry {
        // An entry without a display name is reported by its first field, as "Nameless" is.
        std::vector<Entry> entries() const override {
            return {{"a", "Old", "{old}"},   {"Nameless", "", "{old}"}, {"c", "Good", "{good}"},
                    {"d", "Lost", "{lost}"}, {"e", "No class", ""},     {"f", "No path", "{none}"}};
        }
        std::string libraryPath(const std::string& id) const override { return id == "{none}" ? "" : id + ".dll"; }
        // Only a wrong architecture hides a driver; one that fails to load for another reason
        // stays visible. Unknown paths count as wrong too, so the entries without a class or a
        // path would show up in the result if the scan tried to load them instead of passing over
        // them.
        Load tryLoading(const std::string& path) const override {
            return path == "{good}.dll" ? Load::loads : path == "{lost}.dll" ? Load::fails : Load::wrongArchitecture;
        }
    } registry;

    Names lines;
    // The second pass returns the same names but adds no lines, so what has been said is
    // remembered beyond one call. The names come back sorted, while the lines follow the order of
    // the entries.
    for (int pass = 0; pass < 2; ++pass)
        EXPECT_THAT(scanAsioDrivers(registry, [&](const std::string& line) { lines.push_back(line); }),
                    ElementsAre("Nameless", "Old"));
    EXPECT_THAT(lines, ElementsAre("[asio] hiding 'Old': driver DLL is built for another architecture and cannot load "
                                   "in this process ({old}.dll)",
                                   HasSubstr("'Nameless'")));
}

// Starts from a session that plays "Pods" on driver "A". Tests change the context step by step and
// plan again, so each later plan sees the earlier changes too.
struct Plan : testing::Test {
    Plan() {
        context.hasSession = true;
        context.currentDriver = "A";
        context.currentOutput = "Pods";
        context.pairs = {{"A", "Pods"}, {"A", "Speakers (2)"}, {"A", "Mic"}, {"B", "Rack"}, {"ASIO", "Duplex"}};
        context.currentRate = 48000;
        context.currentOutputs = 2;
    }
    SwitchPlan plan(const SwitchRequest& request) const { return planSwitchTarget(request, context); }

    SwitchContext context;
};

TEST_F(Plan, OnlyARequestedDriverMovesASwitch) {
    EXPECT_EQ(plan({"Rack"}).error, "device 'Rack' not available on driver 'A'");

    // "Rack" exists on "B" alone, so the request for that driver is what makes this switch
    // possible. "Speakers" is missing there and found on "A" as "Speakers (2)", so the plan keeps
    // the current driver instead of failing.
    context.requestedDriver = "B";
    const SwitchPlan moved = plan({"Rack"});
    EXPECT_TRUE(moved.cold && moved.crossDriver && moved.crossDriverName == "B" && moved.crossDriverDevice == "Rack");
    EXPECT_EQ(planDriverName(moved, context), "B");
    const SwitchPlan kept = plan({"Speakers"});
    EXPECT_TRUE(kept.keptDriver && !kept.crossDriver && !kept.cold && kept.error.empty());
    EXPECT_EQ(planDriverName(kept, context), "A");
    EXPECT_EQ(plan({"Rack", "Mic"}).error, "device 'Mic' not available on driver 'B'");
    // A transient switch may not cross to another driver.
    EXPECT_NE(plan({.output = "Rack", .transient = true}).error, "");

    // On ASIO the input has to be the same device as the output, even when no input was asked for.
    context.requestedDriver = "ASIO";
    EXPECT_EQ(plan({"Duplex", "__none__"}).input, "Duplex");
}

TEST_F(Plan, RatesInTheirOrderOfPrecedence) {
    // Each step adds a source that outranks the ones before, which stay in place to be beaten.
    context.rememberedRate = 88200;
    EXPECT_EQ(plan({"Speakers"}).rate, 88200);
    context.inputRates = {32000};
    EXPECT_EQ(plan({"Speakers"}).rate, 32000);
    // 46000 and 50000 are equally near the current 48000; the result is the lower one, which is
    // also listed first.
    context.outputRates = {96000, 46000, 50000};
    EXPECT_EQ(plan({"Speakers"}).rate, 46000);
    context.wirelessNames = {"Pods"};
    // Leaving a wireless device brings back the rate from before it, although the output does not
    // list 44100. Going to the wireless device itself does not.
    context.preWirelessRate = 44100;
    EXPECT_EQ(plan({"Speakers"}).rate, 44100);
    EXPECT_EQ(plan({"Pods"}).rate, 46000);
    // An explicit rate beats every other source and is not checked against the lists.
    EXPECT_EQ(plan({.output = "Speakers", .rate = 22050}).rate, 22050);
}

TEST_F(Plan, AChangeIsColdUnlessTheEngineCanFollowIt) {
    EXPECT_FALSE(plan({.rate = 48000, .buffer = 64}).cold);
    EXPECT_TRUE(plan({.rate = 44100}).cold);
    context.capabilities = kGuestFollowsRate;
    EXPECT_TRUE(plan({.rate = 44100}).hotChange);
    // The session has 2 outputs, so a device with 8 needs a cold switch, even though the engine
    // can follow a new rate.
    context.outputDeviceChannels = 8;
    EXPECT_TRUE(plan({"Speakers"}).channelsCold);
    context.outputDeviceChannels = 2;
    context.plannedInputChannels = 2;
    EXPECT_TRUE(plan({"Speakers"}).channelsCold) << "the device brings inputs";
    // Undone so that the last step depends on the requested input alone.
    context.plannedInputChannels = -1;

    // Following the channels does not cover turning inputs on. The request of -1 asks for 64, and
    // the device supplies 2.
    context.capabilities |= kGuestFollowsChannels;
    context.requestedInputs = -1;
    context.inputDeviceChannels = 2;
    const SwitchPlan inputs = plan({.input = "Mic"});
    EXPECT_TRUE(inputs.cold && inputs.inputsOn == 2 && inputs.inputsWanted == 64);
}

TEST(StallDetector, StallsAtTheLimitAndSettlesForAsLong) {
    using enum StallDetector::Verdict;
    StallDetector detector(100);
    // An unchanged count is a stall once 100 ms have passed, not at 99. When the count moves again
    // at 150, the detector settles for another 100 ms, until 250, before it reports running.
    const std::tuple<uint32_t, int64_t, StallDetector::Verdict> steps[] = {{0, 0, running},    {0, 99, running},
                                                                           {0, 100, stalled},  {1, 150, settling},
                                                                           {2, 249, settling}, {3, 250, running}};
    for (const auto& [count, now, verdict] : steps)
        EXPECT_EQ(detector.observe(count, now), verdict) << now;
}

TEST(RateSkewEstimator, AGapOrARestartIsNotASkew) {
    RateSkewEstimator estimator(1000, 600, 0.05);
    // The window is 1000 ms and the updates come 500 ms apart, within the 600 allowed. 52800 / (48
    // * 1000) gives 1.1, which is beyond the 0.05 tolerated and counts as one skewed window.
    estimator.update(0, 48, 0);
    estimator.update(26000, 48, 500);
    EXPECT_DOUBLE_EQ(estimator.update(52800, 48, 1000)->ratio, 1.1);
    EXPECT_EQ(estimator.skewedWindowsInARow(), 1);

    // 8000 ms without an update is a gap: there is no ratio and the row of skewed windows is
    // broken.
    EXPECT_FALSE(estimator.update(53000, 48, 9000));
    EXPECT_EQ(estimator.skewedWindowsInARow(), 0);
    estimator.update(77000, 48, 9500);
    // The window that began at 9000 is full, but the count fell from 77000 to 100, so it has
    // started anew and no ratio can be drawn from it.
    EXPECT_FALSE(estimator.update(100, 48, 10000));
}

TEST(RecoveryEscalation, CountsAttemptsAtOneFault) {
    using enum RecoveryEscalation::Decision;
    // decide() comes before record(), so a decision rests on the attempts before this observation,
    // not on the observation itself.
    const auto decisions = [](std::initializer_list<RateObservation> observations) {
        RecoveryEscalation escalation(3, 0.1);
        std::vector<RecoveryEscalation::Decision> made;
        for (const RateObservation& observation : observations) {
            made.push_back(escalation.decide(observation));
            escalation.record(observation);
        }
        return made;
    };
    const RateObservation fast{1.08, 48000, 48000}, slow{0.9, 48000, 48000}, elsewhere{0.92, 44100, 48000};
    // The third attempt at one fault adopts the rate, the fourth reports that the fault persists,
    // and after that it is given up.
    EXPECT_THAT(decisions({fast, fast, fast, fast, fast}), ElementsAre(recover, recover, adopt, persists, givenUp));
    // 0.9 is more than 0.1 away from 1.08, so it is a fault of its own and the count begins again.
    EXPECT_THAT(decisions({fast, fast, slow, slow, slow}), ElementsAre(recover, recover, recover, recover, adopt));
    // When the two rates in the observation differ, adoption comes after one recovery instead of
    // two.
    EXPECT_THAT(decisions({elsewhere, elsewhere}), ElementsAre(recover, adopt));
}

} // namespace
} // namespace zelkor
