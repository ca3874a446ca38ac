// The one file that knows RtMidi.

#include "zuzarader/midi/system.h"

#include "platform/audio/jack_server.h"
#include "platform/audio/sound_cards.h"
#include "zuzarader/base/saturate.h"
#include "zuzarader/midi/input_relay.h"

#include <RtMidi.h>

#include <utility>

namespace zuzarader {
namespace {

using namespace std::chrono_literals;
using zelkor::Bytes;
using zelkor::platform::JackServer;
using Clock = zelkor::platform::MonotonicClock;

/// Without a callback, RtMidi prints its errors and throws some of them.
void ignoreError(RtMidiError::Type, const std::string&, void*) {}

std::vector<std::string> portNames(RtMidi& client) {
    std::vector<std::string> names;
    for (unsigned i = 0, count = client.getPortCount(); i < count; ++i)
        names.push_back(client.getPortName(i));
    return names;
}

/// Throws, as RtMidi's constructors do.
void connect(RtMidi& client, const SystemMidiPort& port, const char* ownName) {
    client.setErrorCallback(ignoreError);
    const std::vector<std::string> names = portNames(client);
    if (const auto name = std::ranges::find(names, port.id); name != names.end())
        client.openPort(static_cast<unsigned>(name - names.begin()), ownName);
    if (!client.isPortOpen())
        throw std::runtime_error("the port did not open");
}

template <class Connection, class... Arguments>
std::unique_ptr<Connection> tryOpen(Arguments&&... arguments) try {
    return std::make_unique<Connection>(std::forward<Arguments>(arguments)...);
} catch (const std::exception&) {
    return nullptr;
}

class Input final : public MidiConnection {
public:
    /// Without a JACK server it is an ALSA input.
    Input(std::shared_ptr<JackServer> server, const SystemMidiPort& port, MidiSystem::Receiver receiver)
        : mServer(std::move(server)),
          mRelay(std::move(receiver)),
          mClient(mServer ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA, kOwnMidiInputName) {
        mClient.ignoreTypes(false, false, false);
        mClient.setCallback(receive, this);
        connect(mClient, port, kOwnMidiInputName);
    }

private:
    /// RtMidi gives the seconds since the message before. Their sum starts on the steady clock, so that it runs on
    /// when the port is opened again.
    static void receive(double interval, std::vector<uint8_t>* message, void* self) {
        Input& input = *static_cast<Input*>(self);
        input.mSeconds = input.mSeconds ? *input.mSeconds + interval : zelkor::platform::steadySeconds();
        input.mRelay.post(std::chrono::microseconds(zelkor::saturate<int64_t>(*input.mSeconds * 1e6)), *message);
    }

    const std::shared_ptr<JackServer> mServer;
    MidiInputRelay mRelay;
    std::optional<double> mSeconds;
    RtMidiIn mClient;
};

class AlsaOutput final : public MidiConnection {
public:
    explicit AlsaOutput(const SystemMidiPort& port) { connect(mClient, port, kOwnMidiOutputName); }

    void send(Bytes message) override { mClient.sendMessage(message.data(), message.size()); }

private:
    RtMidiOut mClient{RtMidi::LINUX_ALSA, kOwnMidiOutputName};
};

/// RtMidi queues a message for JACK's next period, and when its queue is full it spins until there is room: for ever,
/// if the server has died. So this keeps count of what may still be in that queue.
class JackOutput final : public MidiConnection {
public:
    JackOutput(std::shared_ptr<JackServer> server, const SystemMidiPort& port) : mServer(std::move(server)) {
        connect(mClient, port, kOwnMidiOutputName);
    }

    void send(Bytes message) override {
        const size_t bytes = sizeof(int) + message.size();
        if (bytes > kQueueBytes || !waitForRoom(bytes))
            return;
        mRecentBytes += bytes;
        mClient.sendMessage(message.data(), message.size());
    }

private:
    static constexpr size_t kQueueBytes = 16383;

    bool waitForRoom(size_t bytes) {
        for (auto patience = 500ms; mServer->alive() && patience > 0ms; patience -= 1ms) {
            // Two periods on, what was queued before the mark has left.
            if (const uint32_t now = mServer->frameTime(); now - mMark >= 2u * mServer->periodFrames()) {
                mOlderBytes = std::exchange(mRecentBytes, 0);
                mMark = now;
            }
            if (mOlderBytes + mRecentBytes + bytes <= kQueueBytes)
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    const std::shared_ptr<JackServer> mServer;
    RtMidiOut mClient{RtMidi::UNIX_JACK, kOwnMidiOutputName};
    uint32_t mMark = 0;
    size_t mOlderBytes = 0;  ///< Queued before the mark.
    size_t mRecentBytes = 0; ///< Queued since.
};

class AlsaMidi final : public MidiSystem {
public:
    AlsaMidi() {
        mInputs.setErrorCallback(ignoreError);
        mOutputs.setErrorCallback(ignoreError);
    }

    std::vector<SystemMidiPort> ports(MidiDirection direction) override {
        std::vector<SystemMidiPort> ports;
        for (const std::string& name : direction == MidiDirection::input ? portNames(mInputs) : portNames(mOutputs))
            ports.push_back({withoutAlsaAddress(name), name});
        return ports;
    }

    std::unique_ptr<MidiConnection> openInput(const SystemMidiPort& port, Receiver receiver) override {
        return tryOpen<Input>(nullptr, port, std::move(receiver));
    }

    std::unique_ptr<MidiConnection> openOutput(const SystemMidiPort& port) override {
        return tryOpen<AlsaOutput>(port);
    }

private:
    // These only list the ports.
    RtMidiIn mInputs{RtMidi::LINUX_ALSA, kOwnMidiInputName};
    RtMidiOut mOutputs{RtMidi::LINUX_ALSA, kOwnMidiOutputName};
};

/// Only connections hold on to the server. When it dies there are no ports, so they are closed, and a new one can be
/// reached.
class JackMidi final : public MidiSystem {
public:
    std::vector<SystemMidiPort> ports(MidiDirection direction) override {
        std::vector<SystemMidiPort> ports;
        if (const auto server = findServer())
            for (const zelkor::platform::JackPort& port : server->ports(JackServer::PortKind::midi))
                if (const std::string name = port.client + ':' + port.name;
                    port.receives == (direction == MidiDirection::output))
                    ports.push_back({name, name});
        return ports;
    }

    std::unique_ptr<MidiConnection> openInput(const SystemMidiPort& port, Receiver receiver) override {
        const auto server = findServer();
        return server && server->confirmAlive() ? tryOpen<Input>(server, port, std::move(receiver)) : nullptr;
    }

    std::unique_ptr<MidiConnection> openOutput(const SystemMidiPort& port) override {
        const auto server = findServer();
        return server && server->confirmAlive() ? tryOpen<JackOutput>(server, port) : nullptr;
    }

private:
    /// Looking in vain takes a millisecond of work, so it is not done at every poll.
    std::shared_ptr<JackServer> findServer() {
        if (Clock::now() < mNextAttempt)
            return nullptr;
        auto server = JackServer::connect();
        if (!server)
            mNextAttempt = Clock::now() + 1s;
        return server;
    }

    Clock::time_point mNextAttempt;
};

} // namespace

std::unique_ptr<MidiSystem> openMachineMidi() {
    // Asked first, because RtMidi prints its failure.
    if (zelkor::platform::midiSequencerWorks())
        if (auto alsa = tryOpen<AlsaMidi>())
            return alsa;
    return std::make_unique<JackMidi>();
}

std::string withoutAlsaAddress(std::string_view name) {
    const size_t space = name.find_last_not_of("0123456789:");
    const bool hasAddress = space < name.size() && name[space] == ' ' && name.find(':', space) < name.size();
    return std::string(hasAddress ? name.substr(0, space) : name);
}

} // namespace zuzarader
