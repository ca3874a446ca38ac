// MIDI in OSC: the input events and port lists that clients receive, and the output verbs that they send.
//
// Nothing here keeps state or touches a port, so any thread may call.
#pragma once

#include "zuzarader/midi/message.h"
#include "zuzarader/osc/time_tag.h"
#include "zuzarader/peripheral/device_list.h"

#include <functional>

namespace zuzarader {

inline constexpr std::string_view kMidiPrefix = "/zuzarader/midi/";
inline constexpr std::string_view kMidiPortsAddress = "/zuzarader/midi/ports";
inline constexpr std::string_view kMidiPortsReplyAddress = "/zuzarader/midi/ports.reply";

/// In place of a port's name: every port that is open.
inline constexpr std::string_view kEveryMidiPort = "*";

// ---- To clients.

/// A port by its slug, and whether it is open.
using MidiPortInfo = ListedDevice;

struct MidiPortLists {
    std::vector<MidiPortInfo> inputs;
    std::vector<MidiPortInfo> outputs;

    bool operator==(const MidiPortLists&) const = default;
};

std::vector<uint8_t> midi_encode_port_lists(std::string_view address, const MidiPortLists& lists);

/// Room that is enough for the event.
size_t midiInEventSize(std::string_view port, const MidiMessage& message);

/// Returns the event's length; 0 when it does not fit, and for a clock tick, which has none. A time of 0 is left out.
size_t midi_encode_in_event(std::string_view port, const MidiMessage& message, TimeTag time,
                            zelkor::MutableBytes buffer);

// ---- From clients.

/// True for the address of a verb that sends MIDI.
bool isMidiOutVerb(std::string_view address);

using MidiSend = std::function<void(std::string_view port, zelkor::Bytes message, TimeTag time)>;

/// Calls `send` for each MIDI message that an output verb stands for: sixteen when it is for all channels. False for
/// any other packet, and for wrong arguments.
bool zuzarader_midi_route_out(zelkor::Bytes packet, const MidiSend& send);

// ---- For the audio thread, which needs forms of a fixed size. These allocate nothing.

/// The event for the bytes of a channel message; 0 for any other bytes, or when it does not fit.
size_t zuzarader_midi_encode_in_event(std::string_view port, zelkor::Bytes data, TimeTag time,
                                      zelkor::MutableBytes buffer);

/// Port lists of at most one open port each; an empty name is none.
size_t zuzarader_midi_encode_ports(std::string_view input, std::string_view output, bool reply,
                                   zelkor::MutableBytes buffer);

struct MidiOutCommand {
    std::string_view port; ///< Lies in the packet.
    TimeTag time = 0;
    MidiStorage bytes{};
    size_t length = 0;
    bool allChannels = false; ///< The bytes are then those for channel 1.
};

/// Empty unless the packet is an output verb for one to three bytes, given as numbers.
std::optional<MidiOutCommand> zuzarader_midi_decode_out_command(zelkor::Bytes packet);

} // namespace zuzarader
