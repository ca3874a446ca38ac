// The MIDI ports by their slugs, and which of them are open.
//
// Any thread but the audio thread may call. The system is not touched until somebody wants a port or a list, so
// MIDI costs nothing where it is not used. Opening and closing can take a while, but hold up no message to or from
// another port.
#pragma once

#include "zuzarader/midi/osc_forms.h"
#include "zuzarader/midi/system.h"
#include "zuzarader/sinks/midi_output.h"

#include <map>
#include <mutex>

namespace zuzarader {

struct ReceivedMidi {
    std::string_view port;           ///< The slug.
    std::string_view device;         ///< The name for people.
    std::chrono::microseconds stamp; ///< The system's.
    TimeTag time;
    zelkor::Bytes bytes;
};

class MidiDevices final : public MidiOutputManager {
public:
    /// Called from one thread for each open input. It must not call back.
    using InputHandler = std::function<void(const ReceivedMidi&)>;

    MidiDevices(MidiSystemOpener openSystem, InputHandler handler)
        : mOpenSystem(std::move(openSystem)), mHandler(std::move(handler)) {}

    /// As of the last refresh.
    MidiPortLists snapshot_ports();

    /// Whether the system's ports are no longer those of the last refresh. False before their first use.
    bool isOutOfDate();

    /// Lists the ports anew, closes those that have gone, and opens the new ones where all are wanted. Returns whether
    /// the lists have changed.
    bool midi_devices_refresh();

    /// Whether the port is open afterwards. A slug that names no port opens nothing.
    bool open_input(std::string_view slug);
    bool open_output(std::string_view slug);
    /// A slug that is not open does nothing.
    void close_input(std::string_view slug);
    void close_output(std::string_view slug);
    /// Opens or closes every port of one side, and decides so for those that appear later.
    void set_all_enabled(bool inputs, bool enabled);

    /// To the open output of that slug, or with "*" to every open output. Nothing, and no word, when it is not open.
    void send_output(std::string_view slug, zelkor::Bytes message);

    bool midi_output_open_port(std::string_view slug) override { return open_output(slug); }
    void midi_output_send(std::string_view slug, zelkor::Bytes message) override { send_output(slug, message); }

private:
    struct MidiPortEntry {
        SystemMidiPort port;
        std::string slug;

        bool operator==(const MidiPortEntry&) const = default;
    };

    struct OpenPort {
        MidiPortEntry entry;
        std::unique_ptr<MidiConnection> connection;
    };

    struct Side {
        MidiDirection direction;
        std::vector<MidiPortEntry> table{}; ///< With the ports that clients are not shown.
        std::map<std::string, OpenPort, std::less<>> open{};
        bool allWanted = false;

        std::vector<MidiPortInfo> list() const;
    };

    /// Also opens the system, the first time.
    std::unique_lock<std::mutex> lock();

    std::vector<MidiPortEntry> enumerate(MidiDirection direction);
    void reconcile(Side& side);
    void enableAll(Side& side, bool on);
    bool open(Side& side, std::string_view slug);
    void close(Side& side, std::string_view slug);
    MidiSystem::Receiver receiverFor(const MidiPortEntry& entry) const;

    const MidiSystemOpener mOpenSystem;
    const InputHandler mHandler;

    std::mutex mMutex;
    std::mutex mSendMutex; ///< Enough to use the open ports. Adding or removing one takes both, this one last.
    std::unique_ptr<MidiSystem> mSystem;
    Side mInputs{MidiDirection::input};
    Side mOutputs{MidiDirection::output};
    bool mOpenedUnlisted = false; ///< Since the last refresh.
};

} // namespace zuzarader
