/*
 * Checks how a list of arguments becomes `Options`, or else an error text. Most cases go through
 * `parsed`, which supplies a transport and expects success; those about errors or about another
 * transport call `parseCommandLine` directly. The tests cover bad values, skipped arguments,
 * device names, the text handed to the engine, and the size and endpoint of the shared memory,
 * which also depends on the environment.
 */
#include "host/command_line.h"

#include <gmock/gmock.h>

namespace zelkor {
namespace {

using Arguments = std::vector<std::string>;

Options parsed(Arguments arguments) {
    // Exactly one transport is required, so each list gets one here. A list that names its own
    // would fail with "pick exactly one".
    arguments.insert(arguments.begin(), {"--tcp", "57"});
    Options options;
    std::string error;
    EXPECT_TRUE(parseCommandLine(arguments, options, error)) << error;
    return options;
}

TEST(CommandLine, NamesWhatIsWrong) {
    // A zero port and an empty pipe name count as no transport at all. The first mistake is the
    // one reported: "5x" is named although the `-S` after it lacks its value. 2147483648 is one
    // more than a 32-bit int holds.
    const std::pair<Arguments, std::string> cases[] = {
        {{"--tcp", "0", "--pipe", ""}, "no command transport: add --tcp, --uds, --pipe or --shm-commands"},
        {{"--uds", "a", "--shm-commands"}, "pick exactly one of --tcp / --uds / --pipe / --shm-commands"},
        {{"--shm-commands", "-u", "0"}, "--shm-commands needs -u > 0 (-u > 0 is what creates the SHM segment)"},
        {{"--pipe", "a", "-u", "0", "--shm-endpoint", "e"},
         "--shm-endpoint needs -u > 0 (-u > 0 is what creates the SHM segment)"},
        {{"-q"}, "-q needs a value"},
        {{"--app-name", ""}, "--app-name needs a value"},
        {{"--assets-mb", "5x", "-S"}, "--assets-mb takes a whole number, not \"5x\""},
        {{"-S", "2147483648"}, "-S takes a whole number, not \"2147483648\""},
        {{"--tcp", ""}, "--tcp takes a whole number, not \"\""},
        {{"--default-bpm", "fast"}, "--default-bpm takes a number, not \"fast\""},
        {{"--default-bpm", "nan"}, "--default-bpm takes a number, not \"nan\""},
        {{"--default-bpm", "inf"}, "--default-bpm takes a number, not \"inf\""},
    };
    for (const auto& [arguments, expected] : cases) {
        Options options;
        std::string error;
        EXPECT_FALSE(parseCommandLine(arguments, options, error));
        EXPECT_EQ(error, expected);
    }
}

TEST(CommandLine, SkipsWhatItDoesNotKnow) {
    // An unknown one-letter flag takes the next argument with it, so "5" draws no warning, while
    // `--odd` leaves "word" to be reported. `-R` likewise takes `-o` as its value, and a value may
    // start with a dash, as -5 does.
    const Options options = parsed({"-q", "5", "--odd", "word", "-", "-xy", "-R", "-o", "-S", "-5"});
    EXPECT_THAT(options.warnings,
                testing::ElementsAre("unknown flag: -q", "unknown flag: --odd", "unexpected argument: word",
                                     "unexpected argument: -", "unknown flag: -xy"));
    EXPECT_EQ(options.outputChannels, -1);
    EXPECT_EQ(options.sampleRate, -5);
}

TEST(CommandLine, ReadsOneDeviceNameOrTwo) {
    // One name serves both directions, and a following flag such as `-S` is not taken for the
    // second name. The special names differ: `__system__` alone leaves the input empty, and
    // `__none__` as input also sets the input channels to 0.
    const std::tuple<Arguments, std::string, std::string, int> cases[] = {
        {{"-H", "card", "-S", "44100"}, "card", "card", -1}, {{"-H", "in", "out"}, "in", "out", -1},
        {{"-H", "__system__"}, "", "__system__", -1},        {{"-H", "__none__"}, "__none__", "", 0},
        {{"-H", "__none__", "out"}, "__none__", "out", 0},
    };
    for (const auto& [arguments, input, output, inputChannels] : cases) {
        const Options options = parsed(arguments);
        EXPECT_EQ(std::tie(options.inputDevice, options.outputDevice, options.inputChannels),
                  std::tie(input, output, inputChannels));
    }
}

TEST(CommandLine, PassesEngineOptionsOnAsText) {
    // The lines are in order of name, and a repeated flag keeps its last value: `-b 8` gives way
    // to `-b 9`.
    EXPECT_EQ(parsed({"-b", "8", "-n", "3", "-b", "9", "--render-on-request"}).engineOptions,
              "loadGraphDefs=1\nmaxNodes=3\nnumBuffers=9\nrandomSeed=1\n");
    EXPECT_TRUE(parsed({}).loadDefinitionsAtBoot);
    EXPECT_FALSE(parsed({"-D", "0"}).loadDefinitionsAtBoot);
    EXPECT_FALSE(parsed({"-b", "0"}).loadDefinitionsAtBoot);
}

TEST(CommandLine, HandsTheHostsChoicesToTheEngine) {
    const Options plain = parsed({});
    EXPECT_FALSE(plain.headless || plain.manualAudioPump || plain.fixedStartTime || plain.shmCommands);
    EXPECT_TRUE(parsed({"--headless"}).headless);
    const Options rendered = parsed({"--render-on-request"});
    EXPECT_TRUE(rendered.manualAudioPump && rendered.fixedStartTime);
    Options peer;
    std::string error;
    // `parsed` would add `--tcp`, a second transport, so this case parses its own list.
    ASSERT_TRUE(parseCommandLine(Arguments{"--shm-commands", "-u", "5"}, peer, error)) << error;
    EXPECT_TRUE(peer.shmCommands && peer.makeShmSegment);
}

TEST(CommandLine, SizesAndNamesTheSharedMemory) {
    EXPECT_EQ(parsed({}).assetsLaneBytes, uint64_t{512} << 20);
    // Sizes are in mebibytes and are held between 1 and 3072. The 64-bit operand matters in the
    // expected value: 3072 << 20 is 3221225472, too large for an int.
    EXPECT_EQ(parsed({"--assets-mb", "0"}).assetsLaneBytes, uint64_t{1} << 20);
    EXPECT_EQ(parsed({"--assets-mb", "99999"}).assetsLaneBytes, uint64_t{3072} << 20);

    // Must be set before parsing, which builds the endpoint from this folder and the `-u` number.
    setenv("XDG_RUNTIME_DIR", "/run/me", true);
    EXPECT_EQ(parsed({"-u", "7"}).shmEndpoint, "/run/me/zuzarader-shm-7.sock");
    EXPECT_FALSE(parsed({"-u", "0"}).makeShmSegment);
}

} // namespace
} // namespace zelkor
