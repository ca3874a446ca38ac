// JUCE moves the audio. Everything that is only asked, however often, goes through the lasting connection: each
// question to JUCE would open and close a client, and JUCE would count MIDI ports as channels.

#include "orchestration/devices/session/change_poller.h"
#include "orchestration/devices/session/juce_bridge.h"
#include "orchestration/devices/session/system_drivers.h"
#include "platform/audio/jack_server.h"

#include <algorithm>

namespace zelkor::smoothie {
namespace {

using platform::JackPort;
using platform::JackServer;

constexpr const char* kNoServer = "No JACK client running";

/// A name that JACK accepts, with room for the number that it appends to a name already taken.
std::string jackClientName(std::string name) {
    constexpr size_t kLongest = 58;
    name.resize(std::min(name.size(), kLongest));
    // A colon separates client from port in JACK's full port names, so "a:b" becomes "a_b".
    std::ranges::replace(name, ':', '_');
    return name;
}

/// The server at one moment, without our own ports.
struct JackGraph {
    int32_t rate = 0;
    int32_t period = 0;
    std::vector<JackPort> ports;

    JackGraph() = default;
    JackGraph(const JackServer* server, const std::string& ownName) {
        // Without a live server the rate and period stay 0 and there are no ports, so every list
        // is empty.
        if (!server || !server->alive())
            return;
        rate = server->sampleRate();
        period = server->periodFrames();
        ports = server->ports(JackServer::PortKind::audio);
        // JACK may have added a number to our name, so with "app" as our name "app-01" is dropped
        // too, while "app2" stays.
        std::erase_if(ports, [&](const JackPort& port) {
            return port.client == ownName || port.client.starts_with(ownName + '-');
        });
        // Hardware comes first, and each group keeps the server's order. `clients` follows that
        // order, so the default device, the first name, is a hardware one if there is any.
        std::ranges::stable_partition(ports, &JackPort::hardware);
    }

    // A client whose ports receive audio is an output for us, and one whose ports send it is an
    // input. Each client is named once, at its first matching port.
    Names clients(Direction direction) const {
        Names names;
        for (const JackPort& port : ports)
            if (port.receives == (direction == Direction::output) && std::ranges::count(names, port.client) == 0)
                names.push_back(port.client);
        return names;
    }

    Names channels(const std::string& client, Direction direction) const {
        Names names;
        for (const JackPort& port : ports)
            if (port.client == client && port.receives == (direction == Direction::output))
                names.push_back(port.name);
        return names;
    }

    // The server sets one rate and one period for all its clients, so a request has nothing else
    // to choose from.
    DeviceDescription describe(const std::string& output, const std::string& input) const {
        return {.rates = {double(rate)},
                .bufferSizes = {period},
                .outputs = int32_t(channels(output, Direction::output).size()),
                .inputs = int32_t(channels(input, Direction::input).size())};
    }

    // A rate of 48000, a period of 256 and the port playback_1 of the client system give "48000
    // 256" and then "system:playback_1" on a line of its own. A change in the order of the ports
    // counts as a difference too.
    std::string fingerprint() const {
        std::string text = std::to_string(rate) + ' ' + std::to_string(period);
        for (const JackPort& port : ports)
            text += '\n' + port.client + ':' + port.name;
        return text;
    }
};

// Puts a JUCE device, `mStream`, behind answers taken from the port graph. `mStream` is null until
// `open` makes it, so `start` and `stop` may be called only after a successful `open`.
class JackDevice final : public Device {
public:
    JackDevice(std::shared_ptr<JackServer> server, JuceDeviceType type, DriverOptions options, std::string output,
               std::string input)
        : mServer(std::move(server)),
          mType(std::move(type)),
          mOptions(std::move(options)),
          mOutput(std::move(output)),
          mInput(std::move(input)),
          mGraph(graphNow()),
          mFormat{.rate = double(mGraph.rate)} {}
    ~JackDevice() override { closeStream(); }

    std::string name() const override { return mOutput.empty() ? mInput : mOutput; }
    DeviceDescription describe() const override { return mGraph.describe(mOutput, mInput); }
    Names outputChannelNames() const override { return mGraph.channels(mOutput, Direction::output); }
    int32_t defaultBufferSize() const override { return mGraph.period; }

    std::string open(const StreamFormat& wanted) override {
        closeStream();
        mGraph = graphNow();
        const DeviceDescription offers = describe();
        // Tried before the input check: a dead server leaves the graph empty, which would
        // otherwise be reported as a missing device.
        if (!createStream())
            return kNoServer;
        if (!mInput.empty() && offers.inputs == 0)
            return "No such device: " + mInput;
        // The wanted rate and buffer size are ignored in favour of the server's. Channels are
        // limited to the ports there are, so 8 wanted of 2 gives 2; otherwise `connect` would keep
        // retrying for channels that cannot come.
        return connect({.rate = double(mGraph.rate),
                        .bufferSize = mGraph.period,
                        .outputs = std::min(wanted.outputs, offers.outputs),
                        .inputs = std::min(wanted.inputs, offers.inputs)});
    }

    std::string start(DeviceCallback& callback) override { return mStream->start(callback); }
    void stop() override { mStream->stop(); }
    StreamFormat format() const override { return mFormat; }

    int32_t latencyFrames(Direction direction) const override {
        return mServer->alive() ? mStream->latencyFrames(direction) : 0;
    }

    DeviceStatus status() const override {
        if (!mServer->alive())
            return {};
        // Uses a fresh graph rather than `mGraph`, so that changes since `open` show in the
        // reported values.
        const JackGraph graph = graphNow();
        const DeviceDescription offers = graph.describe(mOutput, mInput);
        return {.alive = true,
                .reportedRate = double(graph.rate),
                .reportedOutputs = offers.outputs,
                .reportedInputs = offers.inputs,
                .reportedBuffer = graph.period};
    }

private:
    JackGraph graphNow() const { return {mServer.get(), mOptions.clientName}; }

    bool createStream() {
        // `JuceDevice` calls this with its mutex held. Calling `stop` or `status` on the stream
        // from here would lock that mutex twice on one thread.
        const auto onDeath = [this] {
            mServer->noteDeath();
            mOptions.onDeviceChange(DeviceChange::currentDeviceChanged);
        };
        const auto create = [&] {
            return mServer->confirmAlive() ? mType.createDevice(mOutput, mInput, onDeath) : nullptr;
        };
        mStream = create();
        // JUCE knows clients only as of its own last scan. If it makes no device although the
        // server lives, one new scan and a second try cover a client that came later.
        if (!mStream && mServer->confirmAlive()) {
            mType.scan();
            mStream = create();
        }
        return mStream != nullptr;
    }

    /// JUCE serves the ports that it finds connected just after connecting them, and a busy server may not have got
    /// round to it by then.
    std::string connect(const StreamFormat& format) {
        constexpr int kAttempts = 20;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            if (std::string error = mStream->open(format); !error.empty())
                return error;
            mFormat = mStream->format();
            if (!mServer->confirmAlive())
                return kNoServer;
            // Enough channels end the loop at once. If two are wanted and one is connected, the
            // stream is opened again, but after the last attempt even that one is accepted; only
            // none at all is an error.
            if (mFormat.outputs >= format.outputs && mFormat.inputs >= format.inputs)
                break;
        }
        return mFormat.outputs + mFormat.inputs > 0 ? "" : "JACK connected no ports of '" + name() + "'";
    }

    void closeStream() {
        if (!mStream)
            return;
        // Also clears the stream's running flag, so a late call about a death does not run
        // `onDeath`, whose `this` may be gone by then.
        mStream->stop();
        if (!mServer->confirmAlive()) {
            // JUCE lets go of a dead client without closing it, and libjack may call the device about that death once
            // more, so it has to stay. It costs a few hundred bytes for each server that dies.
            static auto& orphans = *new std::vector<std::unique_ptr<Device>>;
            // The vector itself is never destroyed, so its devices outlast even the end of `main`.
            // The move leaves `mStream` null, and the reset below then does nothing.
            orphans.push_back(std::move(mStream));
        }
        mStream.reset();
    }

    const std::shared_ptr<JackServer> mServer;
    JuceDeviceType mType;
    const DriverOptions mOptions;
    const std::string mOutput;
    const std::string mInput;
    // Built in the constructor by `graphNow`, which reads `mServer` and `mOptions`, so it must
    // stay declared after them, and `mFormat`, which takes its rate, after it.
    JackGraph mGraph; ///< As it was when the device was made or last opened.
    StreamFormat mFormat;
    std::unique_ptr<Device> mStream;
};

class JackDriver final : public Driver {
public:
    explicit JackDriver(const DriverOptions& options)
        : mOptions{jackClientName(options.clientName), options.onDeviceChange},
          mType(JuceDeviceType::jack(mOptions.clientName)),
          mPoller([this] { return graphNow().fingerprint(); },
                  [this] { mOptions.onDeviceChange(DeviceChange::devicesChanged); }) {}

    std::string name() const override { return kJackDriver; }
    // Only a scan replaces the stored graph. The poller merely sends a notice, so the lists stay
    // as they are until the owner scans again.
    void scan() override { mGraph = graphNow(); }
    Names deviceNames(Direction direction) const override { return mGraph.clients(direction); }

    ProbeResult probe(const std::string& device) const override {
        ProbeResult result;
        // The name is given for both sides, so the result counts the client's outputs and inputs
        // together.
        result.known = mGraph.describe(device, device);
        return result;
    }

    std::unique_ptr<Device> createDevice(const std::string& output, const std::string& input) override {
        std::shared_ptr<JackServer> server = JackServer::connect();
        return server ? std::make_unique<JackDevice>(std::move(server), mType, mOptions, output, input) : nullptr;
    }

private:
    // The temporary pointer keeps the server until the graph is built, and the graph holds no
    // reference to it. The poller's thread runs this too, so it must not touch `mGraph` or other
    // state that changes.
    JackGraph graphNow() const { return {JackServer::connect().get(), mOptions.clientName}; }

    const DriverOptions mOptions;
    JuceDeviceType mType;
    JackGraph mGraph;
    // Declared last: its thread starts when the other members are ready, and is waited for before
    // any of them is destroyed.
    ChangePoller mPoller;
};

} // namespace

std::unique_ptr<Driver> makeJackDriver(const DriverOptions& options) { return std::make_unique<JackDriver>(options); }

} // namespace zelkor::smoothie
