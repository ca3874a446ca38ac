/*
 * Turns OSC messages into text that tests can compare, and builds packets. The readers take their
 * bytes from the front of a span they share by reference, so they have to be called in the order
 * of the message's layout. Running out of bytes throws, and `readText` turns that into false.
 */
#include "support/osc_text.h"

#include "zuzarader/base/text.h"

#include <stdexcept>

namespace zelkor::test {
namespace {

Bytes take(Bytes& rest, size_t size) {
    if (size > rest.size())
        throw std::out_of_range("message cut short");
    const Bytes taken = rest.first(size);
    rest = rest.subspan(size);
    return taken;
}

template <class Number>
Number takeNumber(Bytes& rest) {
    return loadBig<Number>(take(rest, sizeof(Number)).data());
}

std::string takeString(Bytes& rest) {
    // The text is copied before the span moves on. "freq" takes 8 bytes with its zero and padding.
    // Without a zero the text is all that is left, and `take` then throws.
    const std::string text(asText(rest).substr(0, asText(rest).find('\0')));
    take(rest, alignUp(text.size() + 1, 4));
    return text;
}

std::string realText(double value) {
    const std::string text = formatText("%g", value);
    // Keeps reals apart from integers: 440 becomes "440.0", while "0.5", "1e+06" and "nan" stay.
    return text.find_first_not_of("-0123456789") == std::string::npos ? text + ".0" : text;
}

std::string takeArgument(char tag, Bytes& rest) {
    switch (tag) {
    case 'i': return std::to_string(takeNumber<int32_t>(rest));
    case 'h': return std::to_string(takeNumber<int64_t>(rest)) + 'h';
    case 't': return std::to_string(takeNumber<uint64_t>(rest)) + 't';
    case 'f': return realText(takeNumber<float>(rest));
    case 'd': return realText(takeNumber<double>(rest)) + 'd';
    case 's': return takeString(rest);
    case 'b': {
        const size_t size = takeNumber<uint32_t>(rest);
        // The padding is skipped but not shown: 5 bytes take up 8 and print as <5>.
        take(rest, alignUp(size, 4));
        return formatText("<%zu>", size);
    }
    // Any other tag stands for itself and takes no data.
    default: return {tag};
    }
}

} // namespace

Packet readdressed(Bytes message, std::string_view address) {
    // Where the tags begin: "/done" and its zero are padded to 8 bytes.
    const size_t oldEnd =
        alignUp(std::string_view(reinterpret_cast<const char*>(message.data()), message.size()).find('\0') + 1, 4);
    Packet packet(address.begin(), address.end());
    packet.resize(alignUp(address.size() + 1, 4), 0);
    packet.insert(packet.end(), message.begin() + oldEnd, message.end());
    return packet;
}

Packet oscBundle(uint64_t timeTag, const std::vector<Packet>& elements) {
    Packet bundle(16);
    std::memcpy(bundle.data(), "#bundle", 8);
    storeBig(&bundle[8], timeTag);
    for (const Packet& element : elements) {
        // An index, as the resize may move the storage.
        const size_t at = bundle.size();
        bundle.resize(at + 4 + element.size());
        storeBig<uint32_t>(&bundle[at], element.size());
        std::copy(element.begin(), element.end(), bundle.begin() + at + 4);
    }
    return bundle;
}

namespace {

/// Reads the message into `text`; false when its tags and data do not match.
bool readText(Bytes message, std::string& text) {
    // `substr(1)` drops the comma before the tags; on an empty string it throws the same exception
    // as `take`.
    try {
        text = takeString(message);
        for (const char tag : takeString(message).substr(1))
            text += ' ' + takeArgument(tag, message);
    } catch (const std::out_of_range&) {
        return false;
    }
    // Bytes left over mean that the tags did not cover the data.
    return message.empty();
}

} // namespace

std::string oscText(Bytes message) {
    std::string text;
    // What was read before the failure is kept in front of the mark.
    return readText(message, text) ? text : text + " MALFORMED";
}

bool oscWellFormed(Bytes message) {
    std::string text;
    return readText(message, text);
}

} // namespace zelkor::test
