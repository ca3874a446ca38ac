// The runtime's OSC codec behind the stream framing, and the other readers of what arrives from outside.
// An input is the bytes of a stream.
#include "core/osc_message.h"
#include "support/packets.h"
#include "support/target.h"
#include "zuzarader/comms/frame_buffer.h"
#include "zuzarader/osc/wire.h"
#include "zuzarader/osc_net/cue_state.h"

namespace zelkor::fuzz {
namespace {

using namespace zuzarader;

// The lengths matter because OSC ends a string with a zero byte and pads it to a multiple of four:
// "abc" fills 4 bytes, while "abcd" needs 8. Likewise a blob of 3 bytes needs one byte of padding
// and an empty one needs none.
const Vocabulary kVocabulary = {
    .forms = {"/a", "/b/c ifs", "/ hdt", "/flags TFNI", "/array i[f[s]b][]", "/blob bb", "/zuzarader/auth b"},
    .words = {"", "abc", "abcd", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb9"},
    .blobs = {{}, {1, 2, 3}}};

/// The stream arrives in reads of changing sizes.
std::vector<Input> takeFrames(Bytes stream) {
    std::vector<Input> taken;
    FrameBuffer frames;
    while (!stream.empty()) {
        const MutableBytes room = frames.room();
        // The size of a read comes from the next unread byte, so the same input is cut in the same
        // places each time: a 0 asks for one byte, a 255 for 256. The added one keeps the loop
        // moving, provided that room() has space again once the finished frames are taken.
        const size_t count = std::min({stream.size(), room.size(), size_t{1} + stream[0]});
        std::ranges::copy(stream.first(count), room.begin());
        frames.commit(count);
        stream = stream.subspan(count);
        // One read can finish several frames, so they are taken until none is left. Each is
        // copied, and the result doesn't depend on what later reads do to the buffer.
        while (const auto frame = frames.take())
            taken.emplace_back(frame->begin(), frame->end());
    }
    return taken;
}

Input encode(const OscMessageView& message) {
    return buildOscMessageWith(message.address,
                               [&](OscWriter& writer) { writer.keep(osc_push_args(writer, message.args)); });
}

void checkRoundTrip(const OscPacketView& packet) {
    if (const auto* bundle = std::get_if<OscBundleView>(&packet)) {
        // The loop has no step of its own and counts on osc_next_bundle_element() to move
        // `elements` on. An element can be a bundle again, hence the recursion.
        for (Bytes elements = bundle->elements; const auto element = osc_next_bundle_element(elements);)
            checkRoundTrip(*element);
        return;
    }
    const auto& message = std::get<OscMessageView>(packet);
    const Input written = encode(message);
    const auto again = osc_parse_message(written);
    // Address and tags are compared directly, the argument values through their bytes: the second
    // writing must equal the first. Testing `again` first guards the dereferences after it.
    require(again && again->address == message.address && again->args.tags == message.args.tags &&
                encode(*again) == written,
            "what was read can be written and read again");
}

void forwardAsCues(Bytes datagram) {
    static Input scratch(CueState::kMaxCueBytes);
    const auto onCue = [](Bytes cue) { require(static_cast<bool>(osc_parse_message(cue)), "a cue is strict OSC"); };
    // A new forwarder for each packet keeps the state of one from reaching the next; only the
    // static `scratch` is shared, and it is allocated once.
    CueState forwarder(nullptr, {onCue, [](uint32_t) {}});
    forwarder.setEnabled(true);
    forwarder.forward(datagram, {platform::IpAddress::loopback(platform::AddressFamily::ipv4), 9000}, scratch);
}

void readAsVerb(Bytes packet) {
    const OscMessage message(packet);
    for (size_t i = 0; message && i < message.tags().size(); ++i) {
        // An argument that yields neither a blob nor a string counts as empty here and passes the
        // check below.
        const Bytes data = message[i].blob().value_or(asBytes(message[i].string().value_or("")));
        // The start must lie strictly after the packet's first byte, because the address comes
        // before the arguments. Empty data is let through first: it has no back(), and the "" used
        // as a fallback isn't part of the packet.
        require(data.empty() || (data.data() > packet.data() && &data.back() <= &packet.back()),
                "an argument lies in its message");
    }
}

} // namespace

void run(Bytes input) {
    const std::vector<Input> frames = takeFrames(input);
    const Input whole = joinPackets(frames);
    // joinPackets() puts the framing back, so the result must be the beginning of the input. This
    // also makes the subspan() below valid, as `whole` can't be longer than the input.
    require(asText(input).starts_with(asText(whole)), "the frames are those that were sent");
    const Bytes rest = input.subspan(whole.size());
    // Fewer than 4 bytes can't hold a length. Otherwise the length must exceed what follows it:
    // with 9 bytes left and a length of 8, only 5 bytes have come, and the frame rightly waits.
    require(rest.size() < 4 || loadBig<uint32_t>(rest.data()) > rest.size() - 4, "only an unfinished frame waits");

    for (const Input& packet : frames) {
        if (const auto checked = osc_check_packet(packet)) {
            checkRoundTrip(*checked);
            forwardAsCues(packet);
        }
        // Packets that the strict check refused are read here too, so OscMessage has to cope with
        // malformed ones.
        readAsVerb(packet);
    }
}

std::vector<Input> seeds() { return kVocabulary.seeds(); }

void mutate(Input& input, Mutator& mutator) {
    mutator.oneIn(3) ? mutator.changeBytes(input) : kVocabulary.mutate(input, mutator);
}

} // namespace zelkor::fuzz
