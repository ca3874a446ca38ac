// The machine's MIDI ports. One thread at a time may use a system, and one at a time a connection.
#pragma once

#include "zuzarader/base/bytes.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zuzarader {

enum class MidiDirection { input, output };

/// The names under which our own connections appear among the ports.
inline constexpr const char* kOwnMidiInputName = "zuzarader-midi-in";
inline constexpr const char* kOwnMidiOutputName = "zuzarader-midi-out";

struct SystemMidiPort {
    std::string name; ///< For people: it is the same after replugging, and two ports may share it.
    std::string id;   ///< Tells it from every other port.

    bool operator==(const SystemMidiPort&) const = default;
};

/// An open port, which destruction closes. For an input, that waits for its receiver.
class MidiConnection {
public:
    virtual ~MidiConnection() = default;

    /// Only outputs send. A message that cannot be sent is lost.
    virtual void send(zelkor::Bytes) {}
};

class MidiSystem {
public:
    /// Called for one message at a time, on a thread that may wait. The stamps have an arbitrary start.
    using Receiver = std::function<void(std::chrono::microseconds stamp, zelkor::Bytes message)>;

    virtual ~MidiSystem() = default;

    /// Fit for polling.
    virtual std::vector<SystemMidiPort> ports(MidiDirection direction) = 0;

    // Both give null for a port that does not open.
    virtual std::unique_ptr<MidiConnection> openInput(const SystemMidiPort& port, Receiver receiver) = 0;
    virtual std::unique_ptr<MidiConnection> openOutput(const SystemMidiPort& port) = 0;
};

/// The ALSA sequencer if it opens, and otherwise JACK whenever a server runs.
std::unique_ptr<MidiSystem> openMachineMidi();

using MidiSystemOpener = std::function<std::unique_ptr<MidiSystem>()>;

/// An ALSA port's name without its address, such as " 24:0", which changes on replugging.
std::string withoutAlsaAddress(std::string_view name);

} // namespace zuzarader
