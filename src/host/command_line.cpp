/*
 * Fills `Options` from the arguments in one pass. Defaults go in first, then each flag is looked
 * up in a table of functions that set fields; one-letter flags of the engine become `name=value`
 * lines in its option text, and unknown arguments become warnings. A missing or unfit value throws
 * a `UsageError`, which `parseCommandLine` turns into its error text. Checks across several
 * options, and the settings derived from them, follow once all arguments are read.
 */
#include "host/command_line.h"

#include "engine/options.h"
#include "platform/stream_socket.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace zelkor {
namespace {

// Has 64 bits, so that products with it do too: 3072 MiB is 3,221,225,472 bytes, more than an
// `int32_t` holds.
constexpr uint64_t kMebibyte = 1 << 20;
constexpr int32_t kDefaultAssetsMb = 512;
constexpr int32_t kMaxAssetsMb = 3072;

// A type of its own, so that `parseCommandLine` catches refusals and lets other exceptions
// through.
struct UsageError : std::runtime_error {
    using runtime_error::runtime_error;
};

/// Replaces the line of that name in the engine's option text, or adds it.
void setOptionLine(std::string& text, const std::string& name, const std::string& value) {
    std::istringstream lines(text);
    text.clear();
    // The `=` in the match keeps apart names that begin alike. The new line goes to the end:
    // setting `a` to 3 in `a=1`, `b=2` gives `b=2`, `a=3`.
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with(name + "="))
            text += line + "\n";
    text += name + "=" + value + "\n";
}

/// Walks the arguments. Each way of taking a value throws when the latest flag's value is missing or unfit.
class ArgumentReader {
public:
    // Keeps a view, so the strings must outlive the reader; the texts it hands out are references
    // into them.
    explicit ArgumentReader(std::span<const std::string> arguments) : mRest(arguments) {}

    bool empty() const { return mRest.empty(); }

    const std::string& flag() { return mFlag = take(); }

    // Takes whatever comes next, even an empty string or one that starts with a dash, so negative
    // numbers can be given.
    const std::string& text() {
        if (empty())
            throw missingValue();
        return take();
    }

    const std::string& nonEmptyText() {
        if (empty() || mRest.front().empty())
            throw missingValue();
        return take();
    }

    bool nextIsName() const { return !empty() && !mRest.front().empty() && !mRest.front().starts_with('-'); }

    int32_t wholeNumber() {
        const std::string& value = text();
        int32_t number = 0;
        if (!parseWholeNumber(value, number))
            throw UsageError(mFlag + " takes a whole number, not \"" + value + "\"");
        return number;
    }

    double number() {
        const std::string& value = text();
        char* end = nullptr;
        const double number = std::strtod(value.c_str(), &end);
        // Trailing characters are refused, as in `120bpm`, and so are `inf`, `nan` and numbers too
        // large for a double, which `strtod` returns as infinity.
        if (value.empty() || *end != '\0' || !std::isfinite(number))
            throw UsageError(mFlag + " takes a number, not \"" + value + "\"");
        return number;
    }

private:
    const std::string& take() {
        const std::string& taken = mRest.front();
        mRest = mRest.subspan(1);
        return taken;
    }

    UsageError missingValue() const { return UsageError(mFlag + " needs a value"); }

    std::span<const std::string> mRest;
    std::string mFlag;
};

void chooseDevices(Options& options, ArgumentReader& reader) {
    const std::string& name = reader.text();
    // Two names give input and output, as in `-H mic speakers`. If a flag or nothing follows the
    // first, that name serves both sides, except that `__system__` leaves the input empty and
    // `__none__` the output.
    if (reader.nextIsName()) {
        options.inputDevice = name;
        options.outputDevice = reader.text();
    } else {
        options.inputDevice = name == "__system__" ? "" : name;
        options.outputDevice = name == "__none__" ? "" : name;
    }
    if (options.inputDevice == "__none__")
        options.inputChannels = 0;
}

void sizeAssetsLane(Options& options, ArgumentReader& reader) {
    // Sizes out of range are pulled in: 0 becomes 1 MiB and 5000 becomes 3072 MiB.
    options.assetsLaneBytes = std::clamp(reader.wholeNumber(), 1, kMaxAssetsMb) * kMebibyte;
}

void ignoreValue(Options&, ArgumentReader& reader) { reader.text(); }

struct Flag {
    std::string_view name;
    void (*apply)(Options& options, ArgumentReader& reader);
};

// The field and the reader's method are template arguments, so each pair becomes a plain function
// that fits a table row's pointer.
template <auto field, auto take>
void store(Options& options, ArgumentReader& reader) {
    options.*field = (reader.*take)();
}

template <auto field>
void turnOn(Options& options, ArgumentReader&) {
    options.*field = true;
}

// Searched before the engine's own options, so a letter listed here never reaches them.
constexpr Flag kFlags[] = {
    {"-u", store<&Options::udpPort, &ArgumentReader::wholeNumber>},
    {"-S", store<&Options::sampleRate, &ArgumentReader::wholeNumber>},
    {"-Z", store<&Options::hardwareBufferSize, &ArgumentReader::wholeNumber>},
    {"-z", store<&Options::blockSize, &ArgumentReader::wholeNumber>},
    {"-i", store<&Options::inputChannels, &ArgumentReader::wholeNumber>},
    {"-o", store<&Options::outputChannels, &ArgumentReader::wholeNumber>},
    {"-B", store<&Options::bindAddress, &ArgumentReader::text>},
    {"-H", chooseDevices},
    {"-U", ignoreValue},
    {"-R", ignoreValue},
    {"-l", ignoreValue},
    {"-I", ignoreValue},
    {"-O", ignoreValue},
    {"--default-bpm", store<&Options::defaultTempo, &ArgumentReader::number>},
    {"--app-name", store<&Options::appName, &ArgumentReader::nonEmptyText>},
    {"--audio-driver", store<&Options::audioDriver, &ArgumentReader::nonEmptyText>},
    {"--tcp", store<&Options::tcpPort, &ArgumentReader::wholeNumber>},
    {"--uds", store<&Options::unixSocketPath, &ArgumentReader::text>},
    {"--pipe", store<&Options::pipeName, &ArgumentReader::text>},
    {"--shm-commands", turnOn<&Options::wantShmCommands>},
    {"--shm-endpoint", store<&Options::shmEndpoint, &ArgumentReader::text>},
    {"--assets-mb", sizeAssetsLane},
    {"--headless", turnOn<&Options::wantHeadless>},
    {"--render-on-request", turnOn<&Options::wantRenderOnRequest>},
    {"--exit-when-stdin-closes", turnOn<&Options::exitWhenStdinCloses>},
};

void readArgument(Options& options, ArgumentReader& reader) {
    const std::string& argument = reader.flag();
    if (const Flag* flag = std::ranges::find(kFlags, argument, &Flag::name); flag != std::end(kFlags))
        return flag->apply(options, reader);
    if (argument.size() < 2 || argument[0] != '-')
        return options.warnings.push_back("unexpected argument: " + argument);

    // Every flag of one letter takes a value, even one that is not known.
    if (argument.size() == 2 && argument != "--") {
        // Read before the lookup, so that an unknown letter takes its value with it. An unknown
        // long flag does not: `--foo 3` gives two warnings, one for each word.
        const std::string& value = reader.text();
        const auto row = std::ranges::find(engine::kEngineOptions, argument[1], &engine::EngineOptionRow::shortName);
        if (row != engine::kEngineOptions.end())
            return setOptionLine(options.engineOptions, row->name, value);
    }
    options.warnings.push_back("unknown flag: " + argument);
}

void settleTransport(Options& options) {
    // Each term is 0 or 1, so the sum counts the transports asked for. A TCP port of 0 or less
    // asks for none.
    const int chosen =
        (options.tcpPort > 0) + !options.unixSocketPath.empty() + !options.pipeName.empty() + options.wantShmCommands;
    if (chosen > 1)
        throw UsageError("pick exactly one of --tcp / --uds / --pipe / --shm-commands");
    if (chosen == 0)
        throw UsageError("no command transport: add --tcp, --uds, --pipe or --shm-commands");

    options.makeShmSegment = options.udpPort > 0;
    if (!options.makeShmSegment && (options.wantShmCommands || !options.shmEndpoint.empty()))
        throw UsageError(std::string(options.wantShmCommands ? "--shm-commands" : "--shm-endpoint") +
                         " needs -u > 0 (-u > 0 is what creates the SHM segment)");
    if (options.makeShmSegment && options.shmEndpoint.empty())
        options.shmEndpoint =
            platform::LocalSocket::defaultPath("zuzarader-shm", std::to_string(options.udpPort) + ".sock");
}

} // namespace

bool parseWholeNumber(const std::string& value, int32_t& number) {
    char* end = nullptr;
    // `strtoll` sets `errno` on overflow but does not clear it on success, so an old value could
    // look like a failure. It parses in at least 64 bits, so 2147483648 is read and then refused
    // by the range test.
    errno = 0;
    const long long parsed = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    number = static_cast<int32_t>(parsed);
    return true;
}

bool parseCommandLine(std::span<const std::string> arguments, Options& options, std::string& error) {
    options.watchdogEnabled = true;
    options.assetsLaneBytes = kDefaultAssetsMb * kMebibyte;
    // Put in before the arguments, so that a flag for the same option replaces it.
    setOptionLine(options.engineOptions, "loadGraphDefs", "1");
    try {
        for (ArgumentReader reader(arguments); !reader.empty();)
            readArgument(options, reader);
        settleTransport(options);
    } catch (const UsageError& refusal) {
        error = refusal.what();
        return false;
    }

    options.headless = options.wantHeadless;
    options.shmCommands = options.wantShmCommands;
    options.manualAudioPump = options.wantRenderOnRequest;
    // The same commands are to give the same audio, so neither the time nor the noise may come from the wall clock.
    options.fixedStartTime = options.wantRenderOnRequest;
    // Comes after the arguments, so it replaces a seed given there.
    if (options.wantRenderOnRequest)
        setOptionLine(options.engineOptions, "randomSeed", "1");

    engine::EngineOptionValues values;
    // Option text that fails to parse turns the boot load off here and is no error yet.
    options.loadDefinitionsAtBoot = EngineOptions_Parse(options.engineOptions, values) && values.loadGraphDefs != 0;
    return true;
}

} // namespace zelkor
