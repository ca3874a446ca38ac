// One MIDI message, and its bytes. Pure functions that allocate nothing.
#pragma once

#include "zuzarader/base/bytes.h"

#include <optional>

namespace zuzarader {

/// Each kind's value is its status byte, without the channel.
enum class MidiKind : uint8_t {
    noteOff = 0x80,
    noteOn = 0x90,
    polyPressure = 0xA0,
    controlChange = 0xB0,
    programChange = 0xC0,
    channelPressure = 0xD0,
    pitchBend = 0xE0,
    sysex = 0xF0,
    timeCode = 0xF1,
    songPosition = 0xF2,
    songSelect = 0xF3,
    tuneRequest = 0xF6,
    clock = 0xF8,
    start = 0xFA,
    resume = 0xFB,
    stop = 0xFC,
    activeSensing = 0xFE,
    reset = 0xFF,
};

/// What follows the status byte.
enum class MidiPayload { none, oneByte, twoBytes, fourteenBits, anyBytes };

struct MidiKindInfo {
    MidiKind kind;
    std::string_view word; ///< The last part of its OSC addresses.
    MidiPayload payload;
    bool hasOutVerb;

    bool hasChannel() const { return kind < MidiKind::sysex; }
    /// The numbers that it has in OSC, beside the channel.
    size_t valueCount() const;
};

const MidiKindInfo& midiKindInfo(MidiKind kind);
/// Null for a word that names no kind.
const MidiKindInfo* findMidiKind(std::string_view word);

inline constexpr uint8_t kMidiChannels = 16;
inline constexpr uint8_t kAllMidiChannels = 0;
inline constexpr int32_t kLargestFourteenBitValue = 16383;

struct MidiMessage {
    MidiKind kind;
    uint8_t channel = 0; ///< From 1, for the kinds that have one. An output may ask for `kAllMidiChannels`.
    std::array<int32_t, 2> values{};
    zelkor::Bytes sysex{}; ///< With its first and last byte; not owned.

    bool isForAllChannels() const { return midiKindInfo(kind).hasChannel() && channel == kAllMidiChannels; }
};

/// Empty for a message that is cut short, has no status byte or is of no known kind. A note-on without velocity is a
/// note-off.
std::optional<MidiMessage> midi_parse(zelkor::Bytes bytes);

using MidiStorage = std::array<uint8_t, 3>;

/// The result lies in `storage` unless it is a SysEx. Channels above 16 count as 16, and values lose their high bits.
zelkor::Bytes midi_to_bytes(const MidiMessage& message, MidiStorage& storage);

} // namespace zuzarader
