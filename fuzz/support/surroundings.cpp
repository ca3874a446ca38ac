/*
 * Takes the place of the machine's devices, mostly at link time: the two `openMachine` functions
 * and the `getaddrinfo` wrapper are found here, while the factory from `noAudioDrivers` has to be
 * handed to the engine. Opening the MIDI input stores its receiver in `gMidiReceiver`, and
 * `receiveMidi` calls that on the caller's thread as a device would. Closing the connection
 * empties it again.
 */
#include "support/surroundings.h"

#include "zuzarader/gamepad/system.h"
#include "zuzarader/midi/system.h"

#include <netdb.h>
#include <sched.h>

namespace zelkor::fuzz {
namespace {

using namespace zuzarader;

/// Before any thread starts. An ordinary user gets the right to in a user namespace.
const bool gIsolated = unshare(CLONE_NEWNET) == 0 || unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0;

MidiSystem::Receiver gMidiReceiver;

struct NoDrivers final : smoothie::DriverFactory {
    std::vector<std::unique_ptr<smoothie::Driver>> makeDeviceTypes(const smoothie::DriverOptions&) const override {
        return {};
    }
};

struct NoGamepads final : GamepadSystem {
    void update() override {}
    std::unique_ptr<Gamepad> openAnother() override { return nullptr; }
};

struct MidiInput final : MidiConnection {
    // The connection's lifetime decides whether the input counts as open. Its receiver goes with
    // it, so no later message can reach an owner that is gone.
    ~MidiInput() override { gMidiReceiver = nullptr; }
};

struct OneMidiPort final : MidiSystem {
    std::vector<SystemMidiPort> ports(MidiDirection) override { return {{"a", "a"}}; }

    std::unique_ptr<MidiConnection> openInput(const SystemMidiPort&, Receiver receiver) override {
        gMidiReceiver = std::move(receiver);
        return std::make_unique<MidiInput>();
    }

    std::unique_ptr<MidiConnection> openOutput(const SystemMidiPort&) override {
        return std::make_unique<MidiConnection>();
    }
};

} // namespace

bool isIsolated() { return gIsolated; }

std::shared_ptr<smoothie::DriverFactory> noAudioDrivers() { return std::make_shared<NoDrivers>(); }

bool midiInputOpen() { return gMidiReceiver != nullptr; }

bool receiveMidi(std::chrono::microseconds stamp, Bytes message) {
    if (gMidiReceiver)
        gMidiReceiver(stamp, message);
    return gMidiReceiver != nullptr;
}

} // namespace zelkor::fuzz

// The linker meets these before the real ones, which it then leaves out.

std::unique_ptr<zuzarader::MidiSystem> zuzarader::openMachineMidi() {
    return std::make_unique<zelkor::fuzz::OneMidiPort>();
}

std::unique_ptr<zuzarader::GamepadSystem> zuzarader::openMachineGamepads() {
    return std::make_unique<zelkor::fuzz::NoGamepads>();
}

// With the linker's wrap option, calls to `getaddrinfo` come here. Each lookup fails at once and
// leaves the result pointer unset.
extern "C" int __wrap_getaddrinfo(const char*, const char*, const addrinfo*, addrinfo**) { return EAI_NONAME; }
