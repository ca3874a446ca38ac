/*
 * Translates between raw MIDI bytes and `MidiMessage`, driven by one table that gives each kind
 * its word, its payload and whether it can be sent by name. Parsing finds the row from the status
 * byte and encoding finds it from the kind, so both agree on how many data bytes follow.
 */
#include "zuzarader/midi/message.h"

namespace zuzarader {
namespace {

using zelkor::Bytes;
using enum MidiPayload;

constexpr uint8_t kDataMask = 0x7F;

// Each `MidiKind` needs a row here, since `midiKindInfo` dereferences its search result without a
// check.
constexpr MidiKindInfo kKinds[] = {
    {MidiKind::noteOff, "note_off", twoBytes, true},
    {MidiKind::noteOn, "note_on", twoBytes, true},
    {MidiKind::polyPressure, "poly_pressure", twoBytes, true},
    {MidiKind::controlChange, "control_change", twoBytes, true},
    {MidiKind::programChange, "program_change", oneByte, true},
    {MidiKind::channelPressure, "channel_pressure", oneByte, true},
    {MidiKind::pitchBend, "pitch_bend", fourteenBits, true},
    {MidiKind::sysex, "sysex", anyBytes, false}, // It goes out as raw bytes.
    {MidiKind::timeCode, "time_code", oneByte, false},
    {MidiKind::songPosition, "song_position", fourteenBits, false},
    {MidiKind::songSelect, "song_select", oneByte, false},
    {MidiKind::tuneRequest, "tune_request", none, false},
    {MidiKind::clock, "clock", none, true},
    {MidiKind::start, "start", none, true},
    {MidiKind::resume, "continue", none, true},
    {MidiKind::stop, "stop", none, true},
    {MidiKind::activeSensing, "active_sensing", none, false},
    {MidiKind::reset, "reset", none, false},
};

template <class Key>
const MidiKindInfo* findKind(Key MidiKindInfo::*field, Key key) {
    const MidiKindInfo* info = std::ranges::find(kKinds, key, field);
    return info != std::end(kKinds) ? info : nullptr;
}

// Differs from `valueCount()` for fourteen-bit kinds, which are one number in OSC but two bytes on
// the wire.
size_t dataByteCount(const MidiKindInfo& info) { return info.payload == fourteenBits ? 2 : info.valueCount(); }

} // namespace

size_t MidiKindInfo::valueCount() const {
    return payload == twoBytes ? 2 : payload == oneByte || payload == fourteenBits ? 1 : 0;
}

const MidiKindInfo& midiKindInfo(MidiKind kind) { return *std::ranges::find(kKinds, kind, &MidiKindInfo::kind); }

const MidiKindInfo* findMidiKind(std::string_view word) { return findKind(&MidiKindInfo::word, word); }

std::optional<MidiMessage> midi_parse(Bytes bytes) {
    if (bytes.empty())
        return {};
    const uint8_t status = bytes[0];
    // Below 0xF0 the low four bits are the channel and are masked off: 0x93 looks up 0x90. A stray
    // data byte such as 0x45 becomes 0x40, which no row has, and is refused.
    const MidiKindInfo* info = findKind(&MidiKindInfo::kind, MidiKind(status < 0xF0 ? status & 0xF0 : status));
    // The comparison leaves room for the status byte: a note-on needs two data bytes, so a size of
    // two is refused and three passes.
    if (!info || bytes.size() <= dataByteCount(*info))
        return {};

    MidiMessage message{info->kind};
    // Channels are 0 to 15 on the wire and 1 to 16 in the message.
    if (info->hasChannel())
        message.channel = (status & 0x0F) + 1;
    for (size_t i = 0; i < dataByteCount(*info); ++i)
        message.values[i] = bytes[1 + i] & kDataMask;

    if (info->payload == fourteenBits)
        message.values = {message.values[1] << 7 | message.values[0]};
    else if (info->payload == anyBytes)
        message.sysex = bytes;
    else if (message.kind == MidiKind::noteOn && message.values[1] == 0)
        message.kind = MidiKind::noteOff;
    return message;
}

Bytes midi_to_bytes(const MidiMessage& message, MidiStorage& storage) {
    const MidiKindInfo& info = midiKindInfo(message.kind);
    if (info.payload == anyBytes)
        return message.sysex;

    storage[0] = static_cast<uint8_t>(message.kind);
    // Channel 0, which stands for all channels, is clamped to 1 here; callers that mean all must
    // send once per channel.
    if (info.hasChannel())
        storage[0] |= std::clamp<uint8_t>(message.channel, 1, kMidiChannels) - 1;
    storage[1] = message.values[0] & kDataMask;
    // A value of 8192 is split into 0x00 and 0x40. For shorter kinds the surplus bytes are written
    // but cut off by `first` below.
    storage[2] = (info.payload == fourteenBits ? message.values[0] >> 7 : message.values[1]) & kDataMask;
    return Bytes(storage).first(1 + dataByteCount(info));
}

} // namespace zuzarader
