/*
 * Converts between OSC packets and MIDI. Events and port lists are written into OSC messages;
 * output verbs are first read as far as their port, then either as raw bytes or as a kind with its
 * channel and values. Routing sends the resulting bytes through a callback, while decoding returns
 * a short command for the caller to send. Both share the same reading steps, so they accept the
 * same channel and value forms.
 */
#include "zuzarader/midi/osc_forms.h"

#include "zuzarader/base/text.h"
#include "zuzarader/peripheral/verb_arguments.h"

namespace zuzarader {
namespace {

using zelkor::alignUp;
using zelkor::Bytes;
using zelkor::MutableBytes;
using zelkor::OscWriter;

constexpr std::string_view kInPrefix = "/zuzarader/midi/in/";
constexpr std::string_view kOutPrefix = "/zuzarader/midi/out/";

/// An output verb, read as far as its port.
struct OutVerb {
    std::string_view word;
    std::string_view port;
    TimeTag time;
    OscArgs args;
};

bool isRawVerb(std::string_view word) { return word == "raw" || word == "sysex"; }

std::optional<OutVerb> openOutVerb(Bytes packet) {
    const auto message = osc_parse_message(packet);
    if (!message || !isMidiOutVerb(message->address))
        return {};
    OscArgs args = message->args;
    const auto port = read_text_arg(args);
    if (!port)
        return {};
    // Braced initialisers run left to right, so `args` is copied after `trailingTimeTag` has had
    // it.
    return OutVerb{message->address.substr(kOutPrefix.size()), *port, trailingTimeTag(args), args};
}

std::optional<uint8_t> read_channel_arg(OscArgs& args) {
    const auto number = read_int_arg(args);
    if (!number)
        return {};
    // -1 asks for all channels and becomes 0; a plain 0 therefore means the same.
    return *number == -1 ? kAllMidiChannels : static_cast<uint8_t>(*number);
}

std::optional<MidiMessage> readMessage(OutVerb verb) {
    // Only for verbs that name a kind. "raw" is in no table row, so callers must branch on
    // `isRawVerb` first or this dereferences null.
    const MidiKindInfo& info = *findMidiKind(verb.word);
    MidiMessage message{info.kind};
    if (info.hasChannel()) {
        const auto channel = read_channel_arg(verb.args);
        if (!channel)
            return {};
        message.channel = *channel;
    }
    for (int32_t& value : std::span(message.values).first(info.valueCount())) {
        const auto number = read_int_arg(verb.args);
        if (!number)
            return {};
        // Clamped because masking would wrap: 20000 becomes 16383 here, where its low fourteen
        // bits would give 3616. Seven-bit values stay as read and are masked in `midi_to_bytes`.
        value = info.payload == MidiPayload::fourteenBits ? std::clamp(*number, 0, kLargestFourteenBitValue) : *number;
    }
    return message;
}

/// A blob, or else all the numbers.
std::vector<uint8_t> collect_byte_args(OscArgs args) {
    if (args.tags.starts_with('b')) {
        const Bytes blob = osc_next_arg(args)->blob();
        return {blob.begin(), blob.end()};
    }
    std::vector<uint8_t> bytes;
    // Arguments that are not numbers are skipped. The loop ends when the tags run out, so
    // `read_int_arg` must take one off even when it yields no number.
    while (!args.tags.empty())
        if (const auto number = read_int_arg(args))
            bytes.push_back(static_cast<uint8_t>(*number));
    return bytes;
}

// Succeeds for one to three numbers. They end at the first argument that is missing or no number;
// a fourth number or a blob makes it fail, since the command's storage holds only three bytes.
bool readShortRaw(OscArgs args, MidiOutCommand& command) {
    while (!args.tags.starts_with('b')) {
        const auto number = read_int_arg(args);
        if (!number)
            return command.length > 0;
        if (command.length == command.bytes.size())
            break;
        command.bytes[command.length++] = static_cast<uint8_t>(*number);
    }
    return false;
}

} // namespace

std::vector<uint8_t> midi_encode_port_lists(std::string_view address, const MidiPortLists& lists) {
    return zelkor::buildOscMessageWith(address, [&](OscWriter& writer) {
        addDeviceList(writer, lists.inputs);
        addDeviceList(writer, lists.outputs);
    });
}

size_t midiInEventSize(std::string_view port, const MidiMessage& message) {
    // Room for the largest case: a comma, up to five tags and a NUL, padded to 8; three numbers;
    // and an eight-byte time. A SysEx has no numbers, so its blob length fits in their share. A
    // note-on from "keys" needs 28 + 8 + 0 + 28 = 64 bytes.
    constexpr size_t kTagsNumbersAndTime = 8 + 3 * 4 + 8;
    return alignUp(kInPrefix.size() + midiKindInfo(message.kind).word.size() + 1, 4) + alignUp(port.size() + 1, 4) +
           alignUp(message.sysex.size(), 4) + kTagsNumbersAndTime;
}

size_t midi_encode_in_event(std::string_view port, const MidiMessage& message, TimeTag time, MutableBytes buffer) {
    // Clock ticks make no event, and 0 tells the caller that there is nothing to send.
    if (message.kind == MidiKind::clock)
        return 0;
    const MidiKindInfo& info = midiKindInfo(message.kind);
    // The longest word, "channel_pressure", needs 19 + 16 + 1 = 36 characters. Both views come
    // from literals, so `%s` finds their NUL.
    char address[40];
    OscWriter writer(buffer, zelkor::formatInto(address, "%s%s", kInPrefix.data(), info.word.data()));
    writer.add(port);
    if (info.hasChannel())
        writer.add(int32_t{message.channel});
    for (const int32_t value : std::span(message.values).first(info.valueCount()))
        writer.add(value);
    if (info.payload == MidiPayload::anyBytes)
        writer.add(message.sysex);
    // A time of 0 means none, and the argument is left out.
    if (time != 0)
        writer.add(zelkor::OscTime{time});
    return writer.finish().size();
}

bool isMidiOutVerb(std::string_view address) {
    if (!address.starts_with(kOutPrefix))
        return false;
    const std::string_view word = address.substr(kOutPrefix.size());
    const MidiKindInfo* info = findMidiKind(word);
    // "sysex" passes as a raw verb although its row has no output verb; "time_code" is refused.
    return isRawVerb(word) || (info && info->hasOutVerb);
}

bool zuzarader_midi_route_out(Bytes packet, const MidiSend& send) {
    const auto verb = openOutVerb(packet);
    if (!verb)
        return false;
    if (isRawVerb(verb->word)) {
        // The vector is a temporary, so `send` must have finished with the bytes when it returns.
        send(verb->port, collect_byte_args(verb->args), verb->time);
        return true;
    }

    auto message = readMessage(*verb);
    if (!message)
        return false;
    MidiStorage storage;
    if (message->isForAllChannels())
        for (message->channel = 1; message->channel <= kMidiChannels; ++message->channel)
            send(verb->port, midi_to_bytes(*message, storage), verb->time);
    else
        send(verb->port, midi_to_bytes(*message, storage), verb->time);
    return true;
}

size_t zuzarader_midi_encode_in_event(std::string_view port, Bytes data, TimeTag time, MutableBytes buffer) {
    const auto message = midi_parse(data);
    // Only channel messages get through: SysEx and system messages give 0, as does a port name
    // that is not UTF-8.
    if (!message || !midiKindInfo(message->kind).hasChannel() || !zelkor::isValidUtf8(port))
        return 0;
    return midi_encode_in_event(port, *message, time, buffer);
}

size_t zuzarader_midi_encode_ports(std::string_view input, std::string_view output, bool reply, MutableBytes buffer) {
    OscWriter writer(buffer, reply ? kMidiPortsReplyAddress : kMidiPortsAddress);
    // Each side always writes something, so the output's part can be found: an input "keys" with
    // no output gives 1, "keys", 1, 0.
    for (const std::string_view name : {input, output}) {
        if (!name.empty() && zelkor::isValidUtf8(name))
            writer.add(1, name, 1);
        else
            writer.add(0);
    }
    return writer.finish().size();
}

std::optional<MidiOutCommand> zuzarader_midi_decode_out_command(Bytes packet) {
    const auto verb = openOutVerb(packet);
    if (!verb)
        return {};
    MidiOutCommand command{verb->port, verb->time};
    // A "sysex" verb is never decoded here, and a "raw" one only when its numbers fit the command.
    if (isRawVerb(verb->word))
        return verb->word == "raw" && readShortRaw(verb->args, command) ? std::optional(command) : std::nullopt;

    const auto message = readMessage(*verb);
    if (!message)
        return {};
    // For all channels these bytes carry channel 1, and the flag below tells the caller to repeat
    // them for the others.
    command.length = midi_to_bytes(*message, command.bytes).size();
    command.allChannels = message->isForAllChannels();
    return command;
}

} // namespace zuzarader
