/*
 * Cuts an input into packets, changes one of them or their order, and joins them again. A packet
 * that parses as a message is taken apart into arguments, each with its tags and its encoded
 * bytes, so that one can be changed and the tag string and padding still come out right; others
 * are changed as plain bytes. New values come from the vocabulary. Making a blob may make a whole
 * message, which may hold a blob in turn, with the depth left to chance.
 */
#include "support/packets.h"

#include "support/osc_text.h"
#include "support/target.h"
#include "zuzarader/osc/wire.h"

namespace zelkor::fuzz {
namespace {

constexpr size_t kLengthBytes = 4;
// A letter that is repeated is drawn more often: 's' stands here four times, 'd' once.
constexpr std::string_view kAnyTag = "iiiiiiiiiffffssssbbdhtTFN[]";

// Fills up with zeros to a multiple of four, as OSC wants: 5 bytes become 8. The padding is
// reckoned from the start of `to`, so a piece must begin at an aligned place.
void appendPadded(Input& to, Bytes bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
    to.resize(alignUp(to.size(), 4));
}

template <class Number>
Input wireOf(Number value) {
    Input wire(sizeof value);
    storeBig(wire.data(), value);
    return wire;
}

// The closing zero is included, so a text of four letters takes eight bytes once padded.
Input wireOfText(const std::string& text) { return {text.c_str(), text.c_str() + text.size() + 1}; }

Input wireOfBlob(Bytes blob) {
    // The length counts the bytes without padding: a blob of 5 bytes says 5 and takes 4 + 8.
    Input wire = wireOf<uint32_t>(blob.size());
    appendPadded(wire, blob);
    return wire;
}

// Arguments that are made here have one tag. Tags without data, such as 'T' or '[', leave `wire`
// empty.
struct Argument {
    std::string tags;
    Input wire;
};

struct Message {
    Input encode() const {
        std::string tags = ",";
        for (const Argument& argument : arguments)
            tags += argument.tags;
        Input packet;
        appendPadded(packet, wireOfText(address));
        appendPadded(packet, wireOfText(tags));
        for (const Argument& argument : arguments)
            appendPadded(packet, argument.wire);
        return packet;
    }

    std::string address;
    std::vector<Argument> arguments{};
};

// Gives nothing for a packet that is not a message, a bundle for instance. The parts are copied,
// so the packet may be overwritten afterwards.
std::optional<Message> decode(Bytes packet) {
    const auto view = zuzarader::osc_parse_message(packet);
    if (!view)
        return {};
    Message message{std::string(view->address)};
    for (zuzarader::OscArgs args = view->args; const auto arg = osc_next_arg(args);)
        message.arguments.push_back({std::string(arg->tags), {arg->wire.begin(), arg->wire.end()}});
    return message;
}

// Draws from the words, forms and blobs, none of which may be empty when its turn comes.
Input makeWire(char tag, const Vocabulary& vocabulary, Mutator& mutator) {
    switch (tag) {
    case 'i': return wireOf(mutator.integer());
    case 'f': return wireOf(mutator.real());
    case 'd': return wireOf<double>(mutator.real());
    case 'h': return mutator.oneIn(2) ? wireOf<int64_t>(mutator.integer()) : wireOf(mutator.timeTag());
    case 't': return wireOf(mutator.timeTag());
    case 's': return wireOfText(mutator.among(vocabulary.words));
    case 'b':
        return wireOfBlob(mutator.oneIn(2) ? vocabulary.message(mutator.among(vocabulary.forms), mutator)
                                           : mutator.among(vocabulary.blobs));
    default: return {};
    }
}

Argument makeArgument(char tag, const Vocabulary& vocabulary, Mutator& mutator) {
    return {{tag}, makeWire(tag, vocabulary, mutator)};
}

void changeValue(Argument& argument, const Vocabulary& vocabulary, Mutator& mutator) {
    if (argument.tags == "b" && !mutator.oneIn(4)) {
        // The length is taken off before the change and written anew after it, so that the blob
        // changes and the message around it stays sound.
        Input blob(argument.wire.begin() + kLengthBytes, argument.wire.end());
        mutator.changeBytes(blob);
        argument.wire = wireOfBlob(blob);
    } else if (argument.tags == "s" && mutator.oneIn(4)) {
        mutator.changeBytes(argument.wire);
        // The change may have moved or removed the closing zero. The text is cut at the first
        // zero, or kept whole if there is none, and closed again.
        argument.wire = wireOfText({argument.wire.begin(), std::ranges::find(argument.wire, 0)});
    } else {
        argument = makeArgument(argument.tags[0], vocabulary, mutator);
    }
}

void changeArguments(std::vector<Argument>& arguments, const Vocabulary& vocabulary, Mutator& mutator) {
    const auto place = arguments.begin() + mutator.below(arguments.size());
    // Without arguments only the first case will do, since `place` is then the end and must not be
    // read.
    switch (arguments.empty() ? 0 : mutator.below(10)) {
    case 0: arguments.push_back(makeArgument(mutator.among(kAnyTag), vocabulary, mutator)); break;
    case 1: arguments.insert(place, makeArgument(mutator.among(kAnyTag), vocabulary, mutator)); break;
    case 2: *place = makeArgument(mutator.among(kAnyTag), vocabulary, mutator); break;
    case 3: arguments.erase(place); break;
    case 4: {
        // The tail is copied first, because a vector cannot insert a range of itself. With `place`
        // at b, the arguments a b c become a b c b c.
        const std::vector<Argument> tail(place, arguments.end());
        arguments.insert(arguments.end(), tail.begin(), tail.end());
        break;
    }
    default: changeValue(*place, vocabulary, mutator);
    }
}

} // namespace

std::vector<Input> splitPackets(Bytes input) {
    std::vector<Input> packets;
    while (input.size() >= kLengthBytes) {
        // Each round takes at least the four length bytes, so the loop ends even on lengths of 0,
        // which give empty packets. One to three bytes left at the end are dropped.
        const size_t length = std::min<size_t>(loadBig<uint32_t>(input.data()), input.size() - kLengthBytes);
        const Bytes packet = input.subspan(kLengthBytes, length);
        packets.emplace_back(packet.begin(), packet.end());
        input = input.subspan(kLengthBytes + length);
    }
    return packets;
}

// The reverse of splitPackets(), which gets the same packets back, empty ones too.
Input joinPackets(const std::vector<Input>& packets) {
    Input input;
    for (const Input& packet : packets)
        for (const Input& part : {wireOf<uint32_t>(packet.size()), packet})
            input.insert(input.end(), part.begin(), part.end());
    return input;
}

Input Vocabulary::message(std::string_view form, Mutator& mutator) const {
    const size_t space = form.find(' ');
    Message made{std::string(form.substr(0, space))};
    std::string tags(space == form.npos ? "" : form.substr(space + 1));
    // A form without a space gets up to six tags, at least two in three of them 'i'. A space with
    // nothing behind it would mean no arguments.
    for (size_t count = space == form.npos ? mutator.below(7) : 0; count > 0; --count)
        tags += mutator.oneIn(3) ? mutator.among(kAnyTag) : 'i';
    for (const char tag : tags)
        made.arguments.push_back(makeArgument(tag, *this, mutator));
    return made.encode();
}

std::vector<Input> Vocabulary::seeds() const {
    constexpr size_t kFormsInASeed = 6;
    // A fixed seed, so the same vocabulary gives the same inputs each time. 13 forms make three
    // inputs, of 6, 6 and 1.
    Mutator mutator(1);
    std::vector<Input> inputs;
    for (size_t first = 0; first < forms.size(); first += kFormsInASeed) {
        std::vector<Input> packets;
        for (size_t i = first; i < std::min(first + kFormsInASeed, forms.size()); ++i)
            packets.push_back(message(forms[i], mutator));
        inputs.push_back(joinPackets(packets));
    }
    return inputs;
}

void Vocabulary::mutate(Input& input, Mutator& mutator) const {
    std::vector<Input> packets = splitPackets(input);
    const auto packet = packets.begin() + mutator.below(packets.size());
    const auto gap = packets.begin() + mutator.below(packets.size() + 1);
    // With no packets, `packet` is the end and must not be read, so a new message is inserted.
    switch (packets.empty() ? 0 : mutator.below(16)) {
    case 0:
    case 1:
    case 2:
    case 3: packets.insert(gap, message(mutator.among(forms), mutator)); break;
    case 4: packets.insert(gap, mutator.oneIn(2) ? Input() : *packet); break;
    case 5:
    case 6: packets.erase(packet); break;
    // The packet is wrapped in a bundle with another one, which may be the same one again. Later
    // rounds can wrap it deeper.
    case 7: *packet = test::oscBundle(mutator.timeTag(), {*packet, mutator.among(packets)}); break;
    case 8:
    case 9: mutator.changeBytes(*packet); break;
    default:
        if (std::optional<Message> decoded = decode(*packet)) {
            changeArguments(decoded->arguments, *this, mutator);
            *packet = decoded->encode();
        } else {
            mutator.changeBytes(*packet);
        }
    }
    input = joinPackets(packets);
}

void requireWellFormed(Bytes reply) {
    // A reply may quote what a client sent, and so the text of a sound one may end as a broken one's does.
    if (!test::oscWellFormed(reply))
        require(false, ("a reply is well-formed: " + test::oscText(reply)).c_str());
}

} // namespace zelkor::fuzz
