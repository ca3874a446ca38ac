/*
 * `OscMessage` checks the whole packet once with `findFault`, and only if that finds nothing does
 * it let oscpack locate the first argument. Each `OscArgument` is a pair of pointers, to a type
 * tag and to its data, and `next` moves both on together. Nothing is copied, so the packet's
 * buffer must outlive the message and its arguments. The typed getters read without further checks
 * and rely on that first pass.
 */
#include "core/osc_message.h"

#include <oscpack/osc/OscReceivedElements.h>

namespace zelkor {
namespace {

// oscpack throws on a malformed message, which allocates, and it trusts the size of a blob. So it sees only messages
// that have passed `findFault`, whose rules and texts are its own with the blob check added.

/// Takes a padded string off the front of `rest`. It ends with the first word that starts or ends in a NUL.
bool skipString(Bytes& rest) {
    // "/ab" with its NUL takes 4 bytes, while "/abc" takes 8, since its fourth byte is not a NUL.
    for (size_t end = 4; end <= rest.size(); end += 4) {
        if (rest[end - 1] == 0 || rest[0] == 0) {
            rest = rest.subspan(end);
            return true;
        }
    }
    return false;
}

const char* skipData(Bytes& rest, size_t size) {
    if (size > rest.size())
        return "arguments exceed message size";
    rest = rest.subspan(size);
    return nullptr;
}

const char* skipArgument(char tag, Bytes& rest) {
    const auto isAmong = [tag](std::string_view tags) { return tags.find(tag) != tags.npos; };
    if (isAmong("ifcrm"))
        return skipData(rest, 4);
    if (isAmong("htd"))
        return skipData(rest, 8);
    // The tag alone carries these values, so they take no bytes from the data.
    if (isAmong("TFNI[]"))
        return nullptr;
    if (!isAmong("sSb"))
        return "unknown type tag";
    // Must come before the blob's size is read. As all skips are multiples of four, a `rest` that
    // is not empty holds at least the 4 bytes of that size.
    if (rest.empty())
        return skipData(rest, 4);
    // A blob is its size word and then its padded bytes: a size of 5 skips 4 + 8 = 12.
    if (tag == 'b')
        return skipData(rest, 4 + alignUp<size_t>(loadBig<uint32_t>(rest.data()), 4));
    return skipString(rest) ? nullptr : "unterminated string argument";
}

const char* findFault(Bytes rest) {
    if (rest.size() > osc::OSC_BUNDLE_ELEMENT_SIZE_MAX)
        return "invalid packet size";
    if (rest.empty())
        return "zero length elements not permitted";
    if (rest.size() % 4 != 0)
        return "element size must be multiple of four";
    if (!skipString(rest))
        return "unterminated address pattern";
    // An address without a type tag string is accepted as a message without arguments.
    if (rest.empty())
        return nullptr;
    if (rest[0] != ',')
        return "type tags not present";

    // `tags` is the text after the comma. `rest` still starts at the comma, and skipping that
    // string moves it to the first argument's data, where the loop below needs it.
    const std::string_view tags = oscAddress(rest.subspan(1));
    if (!tags.empty() && !skipString(rest))
        return "type tags were not terminated before end of message";
    for (const char tag : tags) {
        if (const char* fault = skipArgument(tag, rest))
            return fault;
    }
    if (std::ranges::count(tags, '[') != std::ranges::count(tags, ']'))
        return "array was not terminated before end of message (expected ']' end of array tag)";
    return nullptr;
}

template <class Value>
std::optional<Value> readAs(char wanted, const char* tag, const char* data,
                            Value (osc::ReceivedMessageArgument::*decode)() const) {
    // The tag must match exactly, with no conversion: an 'h' argument read as int32 gives nothing.
    // The match is also what makes the unchecked decoding valid.
    if (*tag != wanted)
        return std::nullopt;
    return (osc::ReceivedMessageArgument(tag, data).*decode)();
}

/// Where an argument's data lies, whatever its type.
const char* dataOf(const osc::ReceivedMessageArgumentIterator& argument) { return argument->AsStringUnchecked(); }

} // namespace

std::optional<int32_t> OscArgument::int32() const {
    return readAs('i', mTag, mData, &osc::ReceivedMessageArgument::AsInt32Unchecked);
}

std::optional<int64_t> OscArgument::int64() const {
    return readAs('h', mTag, mData, &osc::ReceivedMessageArgument::AsInt64Unchecked);
}

std::optional<float> OscArgument::float32() const {
    return readAs('f', mTag, mData, &osc::ReceivedMessageArgument::AsFloatUnchecked);
}

std::optional<double> OscArgument::float64() const {
    return readAs('d', mTag, mData, &osc::ReceivedMessageArgument::AsDoubleUnchecked);
}

std::optional<uint64_t> OscArgument::timeTag() const {
    return readAs('t', mTag, mData, &osc::ReceivedMessageArgument::AsTimeTagUnchecked);
}

std::optional<bool> OscArgument::boolean() const {
    if (tag() != 'T' && tag() != 'F')
        return std::nullopt;
    return tag() == 'T';
}

std::optional<std::string_view> OscArgument::string() const {
    return readAs('s', mTag, mData, &osc::ReceivedMessageArgument::AsStringUnchecked);
}

std::optional<Bytes> OscArgument::blob() const {
    if (tag() != 'b')
        return std::nullopt;
    const void* data = nullptr;
    osc::osc_bundle_element_size_t size = 0;
    osc::ReceivedMessageArgument(mTag, mData).AsBlobUnchecked(data, size);
    return Bytes(static_cast<const uint8_t*>(data), static_cast<size_t>(size));
}

// Widens the numeric types to double; an int64 beyond 2^53 may be rounded. Any other tag ends in
// `float64`, which is empty unless the tag is 'd'.
std::optional<double> OscArgument::number() const {
    switch (tag()) {
    case 'i': return *int32();
    case 'h': return static_cast<double>(*int64());
    case 'f': return *float32();
    default: return float64();
    }
}

OscArgument OscArgument::next() const {
    if (!*this)
        return {};
    // Incrementing oscpack's iterator skips the data by the size that the current tag implies,
    // while the tag pointer moves on by one.
    return {mTag + 1, dataOf(++osc::ReceivedMessageArgumentIterator(mTag, mData))};
}

// With a fault or without arguments, `mFirst` stays empty, so that lookups find nothing instead of
// reading a malformed packet.
OscMessage::OscMessage(Bytes bytes) : mBytes(bytes), mFault(findFault(bytes)) {
    if (mFault)
        return;
    const osc::ReceivedMessage message(osc::ReceivedPacket(asText(bytes).data(), bytes.size()));
    if (message.ArgumentCount() != 0)
        mFirst = {message.TypeTags(), dataOf(message.ArgumentsBegin())};
}

// Walks from the first argument, as data sizes vary, so the cost grows with the index. An index
// past the end gives an empty argument.
OscArgument OscMessage::operator[](size_t index) const {
    OscArgument argument = mFirst;
    for (; index != 0 && argument; --index)
        argument = argument.next();
    return argument;
}

// Later matches replace earlier ones: for the arguments 3, "a", 7 the answer is 7.
std::optional<int32_t> OscMessage::lastInt32() const {
    std::optional<int32_t> last;
    for (const OscArgument argument : arguments()) {
        if (argument.tag() == 'i')
            last = argument.int32();
    }
    return last;
}

} // namespace zelkor
