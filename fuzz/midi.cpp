// MIDI bytes, from a port through the parser to the client and the clock. An input is a run of packets: an empty one
// runs a block, one that begins with a slash is a verb, and any other is a delay, a repeat count and a MIDI message.
#include "support/server.h"
#include "support/surroundings.h"
#include "support/target.h"
#include "zuzarader/base/osc_writer.h"
#include "zuzarader/midi/osc_forms.h"

#include <chrono>

namespace zelkor::fuzz {
namespace {

using namespace zuzarader;

constexpr size_t kTimingBytes = 2;

const std::vector<Input> kArrivals = {
    {144, 48, 0xF8}, {70, 30, 0xF8},     {1, 0, 0xFA},          {1, 0, 0xFB},
    {1, 0, 0xFC},    {1, 0, 0xF2, 5, 1}, {1, 0, 0x90, 60, 100}, {1, 0, 0xE3, 0, 64},
    {1, 0, 0xC1, 7}, {1, 0, 0xF1, 0x21}, {1, 0, 0xF0, 1, 0xF7},
};

const Vocabulary& vocabulary() {
    static const Vocabulary verbs = [] {
        Vocabulary made = Server::vocabulary();
        std::erase_if(made.forms, [](const std::string& form) { return form.find("midi") == form.npos; });
        return made;
    }();
    return verbs;
}

void checkForms(Bytes bytes) {
    std::array<uint8_t, 64> small;
    if (const size_t size = zuzarader_midi_encode_in_event("a", bytes, 1, small))
        requireWellFormed(Bytes(small).first(size));

    const std::optional<MidiMessage> message = midi_parse(bytes);
    if (!message)
        return;
    MidiStorage storage;
    const std::optional<MidiMessage> again = midi_parse(midi_to_bytes(*message, storage));
    require(again && again->channel == message->channel, "what was read can be written and read again");

    Input event(midiInEventSize("a", *message));
    event.resize(midi_encode_in_event("a", *message, 1, event));
    if (message->kind != MidiKind::clock)
        requireWellFormed(event);
}

} // namespace

void run(Bytes input) {
    if (Server::forbids(input))
        return;
    Server& server = Server::lend(false);
    const auto send = [&](Bytes packet) { server.engine().submitPacket(packet, 0); };
    send(buildOscMessage("/zuzarader/midi/notify/subscribe"));
    send(buildOscMessage("/zuzarader/clock/notify/subscribe"));
    // On a busy machine a new server has been seen to need more than one step before its MIDI input opened.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        send(buildOscMessage("/zuzarader/midi/in/enable", "a", 1));
        server.step();
    } while (!midiInputOpen() && std::chrono::steady_clock::now() < limit);
    std::chrono::microseconds stamp{};
    require(receiveMidi(stamp, {}), "the input opens");

    for (const Input& packet : splitPackets(input)) {
        if (packet.size() < kTimingBytes) {
            server.step();
        } else if (packet[0] == '/') {
            zuzarader_midi_decode_out_command(packet);
            send(packet);
            server.step();
        } else {
            const Bytes message = Bytes(packet).subspan(kTimingBytes);
            checkForms(message);
            for (int repeats = packet[1] % 64; repeats >= 0; --repeats)
                receiveMidi(stamp += std::chrono::microseconds(packet[0] * packet[0]), message);
        }
    }
    server.requireAlive(send);
    Server::giveBack(input);
}

std::vector<Input> seeds() {
    std::vector<Input> inputs = vocabulary().seeds();
    inputs.push_back(joinPackets(kArrivals));
    return inputs;
}

void mutate(Input& input, Mutator& mutator) {
    if (!mutator.oneIn(3))
        return vocabulary().mutate(input, mutator);
    std::vector<Input> packets = splitPackets(input);
    Input& arrival = *packets.insert(packets.begin() + mutator.below(packets.size() + 1), mutator.among(kArrivals));
    if (mutator.oneIn(2))
        mutator.changeBytes(arrival);
    input = joinPackets(packets);
}

} // namespace zelkor::fuzz
