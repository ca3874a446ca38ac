/*
 * Reads OSC packets by cutting views off the front of the bytes, and writes arguments back through
 * an `OscWriter`. `osc_check_packet` goes through a whole packet, nested bundles included, and
 * says what is wrong with it. The `osc_next_` functions then step through the arguments or
 * elements and give nothing both at the end and on a fault, so a caller that must tell these apart
 * checks first. Nothing read is copied: the views point into the packet, which must outlive them.
 */
#include "zuzarader/osc/wire.h"

#include "zuzarader/base/text.h"

namespace zuzarader {
namespace {

using zelkor::alignUp;
using zelkor::asText;
using zelkor::Bytes;
using zelkor::loadBig;

// The length is given because the mark includes its NUL, at which a plain literal would end.
constexpr std::string_view kBundleMark{"#bundle\0", 8};
constexpr size_t kBundleHeaderBytes = 16;
constexpr size_t kSizeFieldBytes = 4;

bool hasBundleMark(Bytes packet) { return asText(packet).starts_with(kBundleMark); }

/// Takes `size` bytes and their padding off the front of `data`.
std::optional<Bytes> takePadded(Bytes& data, size_t size) {
    // The padding must be there too: a size of 5 needs 8 bytes, of which 5 are returned. On
    // failure `data` is left as it was. A size of 0 succeeds with an empty view, which the tags
    // without data rely on.
    const size_t padded = alignUp(size, 4);
    if (padded > data.size())
        return {};
    const Bytes taken = data.first(size);
    data = data.subspan(padded);
    return taken;
}

/// The string at the front of `data`, with its NUL.
std::optional<Bytes> takeString(Bytes& data) {
    const size_t length = asText(data).find('\0');
    if (length == std::string_view::npos || !zelkor::isValidUtf8(asText(data.first(length))))
        return {};
    // With its NUL the result is never empty, so callers may look at its first byte. "abc" takes 4
    // bytes, "abcd" takes 8.
    return takePadded(data, length + 1);
}

/// The bytes that the size field at the front of `data` claims, with that field.
std::optional<size_t> sizedLength(Bytes data) {
    if (data.size() < kSizeFieldBytes)
        return {};
    const int32_t size = loadBig<int32_t>(data.data());
    // A negative size is refused before the sum, where it would turn into a huge unsigned number
    // and wrap: -4 would give a length of 0.
    if (size < 0 || kSizeFieldBytes + size > data.size())
        return {};
    return kSizeFieldBytes + size;
}

std::optional<Bytes> takeBlob(Bytes& data) {
    const auto length = sizedLength(data);
    return length ? takePadded(data, *length) : std::nullopt;
}

/// Unlike a blob, an element of a bundle is not padded.
std::optional<Bytes> takeElement(Bytes& elements) {
    const auto length = sizedLength(elements);
    if (!length)
        return {};
    const Bytes element = elements.first(*length).subspan(kSizeFieldBytes);
    elements = elements.subspan(*length);
    return element;
}

/// Takes the argument of the first tag, which is not a bracket.
OscResult<OscArg> osc_decode_arg(OscArgs& args) {
    // Kept with the argument, because T and F have no bytes and differ only in their tag.
    const std::string_view tag = args.tags.substr(0, 1);
    args.tags.remove_prefix(1);
    const auto make = [&](OscArgKind kind, std::optional<Bytes> wire, OscDecodeError error) {
        return wire ? OscResult<OscArg>(OscArg{kind, tag, *wire}) : error;
    };
    const auto fixed = [&](OscArgKind kind, size_t size) {
        return make(kind, takePadded(args.data, size), OscDecodeError::Truncated);
    };

    switch (tag[0]) {
    case 'i': return fixed(OscArgKind::int32, 4);
    case 'f': return fixed(OscArgKind::float32, 4);
    case 'h': return fixed(OscArgKind::int64, 8);
    case 'd': return fixed(OscArgKind::float64, 8);
    case 't': return fixed(OscArgKind::timeTag, 8);
    case 'c': return fixed(OscArgKind::character, 4);
    case 'r': return fixed(OscArgKind::colour, 4);
    case 'm': return fixed(OscArgKind::midi, 4);
    case 'u': return fixed(OscArgKind::uuid, 16);
    case 'T':
    case 'F': return fixed(OscArgKind::boolean, 0);
    case 'N': return fixed(OscArgKind::nil, 0);
    case 'I': return fixed(OscArgKind::impulse, 0);
    case 's': return make(OscArgKind::string, takeString(args.data), OscDecodeError::BadString);
    case 'S': return make(OscArgKind::symbol, takeString(args.data), OscDecodeError::BadString);
    case 'b': return make(OscArgKind::blob, takeBlob(args.data), OscDecodeError::Truncated);
    default: return OscFault{OscDecodeError::UnknownTag, tag[0]};
    }
}

/// Takes one argument; an array is taken whole.
OscResult<OscArg> takeArg(OscArgs& args) {
    // The array's extent is what has gone from this copy by the end. With the tags "[ii]f", the
    // loop stops with "f" left, so the array gets "[ii]" and the 8 bytes of its two numbers.
    // Arguments inside an array are read only to step over them and to find faults; at depth 0 the
    // first one is the result.
    const OscArgs start = args;
    uint32_t depth = 0;
    do {
        if (args.tags.empty() || (args.tags[0] == ']' && depth == 0))
            return OscDecodeError::UnbalancedArray;
        if (args.tags[0] == '[' || args.tags[0] == ']') {
            // Adding -1 to the unsigned depth takes one off. It cannot go below 0, since a closing
            // bracket at depth 0 was refused above.
            depth += args.tags[0] == '[' ? 1 : -1;
            if (depth > kMaxOscDepth)
                return OscDecodeError::NestedTooDeep;
            args.tags.remove_prefix(1);
        } else if (const auto arg = osc_decode_arg(args); !arg || depth == 0) {
            return arg;
        }
    } while (depth > 0);
    return OscArg{OscArgKind::array, start.tags.substr(0, start.tags.size() - args.tags.size()),
                  start.data.first(start.data.size() - args.data.size())};
}

OscResult<OscPacketView> checkPacket(Bytes packet, uint32_t depth) {
    if (!hasBundleMark(packet)) {
        const auto message = osc_parse_message(packet);
        return message ? OscResult<OscPacketView>(*message) : message.fault();
    }
    // The outermost bundle has depth 0, so at most `kMaxOscDepth` bundles lie within each other,
    // which also bounds the recursion. A message is accepted inside the innermost of them.
    if (depth >= kMaxOscDepth)
        return OscDecodeError::NestedTooDeep;
    const auto bundle = osc_parse_bundle_header(packet);
    if (!bundle)
        return OscDecodeError::BadBundle;

    for (Bytes elements = bundle->elements; !elements.empty();) {
        const auto element = takeElement(elements);
        if (!element)
            return OscDecodeError::BadBundle;
        if (const auto checked = checkPacket(*element, depth + 1); !checked)
            return checked;
    }
    return OscPacketView(*bundle);
}

} // namespace

OscResult<OscMessageView> osc_parse_header(Bytes message) {
    const auto address = takeString(message);
    if (!address)
        return OscDecodeError::BadString;
    if (address->front() != '/')
        return OscDecodeError::BadAddress;
    const auto tags = takeString(message);
    if (!tags)
        return OscDecodeError::BadString;
    if (tags->front() != ',')
        return OscDecodeError::BadTypeTags;
    // Cuts the NUL off the address, and the comma and NUL off the tags: ",if" with its NUL is 4
    // bytes, of which the middle 2 remain. By now `message` has shrunk to the argument data.
    return OscMessageView{asText(address->first(address->size() - 1)),
                          {asText(tags->subspan(1, tags->size() - 2)), message}};
}

OscResult<OscMessageView> osc_parse_message(Bytes message) {
    const auto header = osc_parse_header(message);
    // Walks a copy, so that the header returned still has all its arguments.
    if (header)
        for (OscArgs args = header->args; !args.tags.empty();)
            if (const auto arg = takeArg(args); !arg)
                return arg.fault();
    return header;
}

OscResult<OscPacketView> osc_check_packet(Bytes packet) { return checkPacket(packet, 0); }

std::optional<OscBundleView> osc_parse_bundle_header(Bytes packet) {
    if (packet.size() < kBundleHeaderBytes || !hasBundleMark(packet))
        return {};
    return OscBundleView{loadBig<TimeTag>(&packet[kBundleMark.size()]), packet.subspan(kBundleHeaderBytes)};
}

std::optional<OscArg> osc_next_arg(OscArgs& args) {
    if (const auto arg = takeArg(args))
        return *arg;
    // A fault may leave the arguments half taken. Emptying them makes every later call return
    // nothing too.
    args = {};
    return {};
}

// Looks only at the element's header; its arguments or inner elements are read by further calls. A
// malformed element has already been taken off `elements` when this returns nothing.
std::optional<OscPacketView> osc_next_bundle_element(Bytes& elements) {
    const auto element = takeElement(elements);
    if (!element)
        return {};
    if (const auto bundle = osc_parse_bundle_header(*element))
        return *bundle;
    if (const auto message = osc_parse_header(*element))
        return *message;
    return {};
}

namespace {

/// Pushes an array's brackets and everything between them.
zelkor::WireResult<void> pushArray(zelkor::OscWriter& writer, const OscArg& array) {
    // Nested arrays come back here through `osc_push_args`, so the depth is counted in the writer.
    // If anything fails, the whole array is undone, and the writer holds what it held before.
    if (writer.depth >= zelkor::kMaxOscArrayDepth)
        return zelkor::WireError::TooDeep;
    // The rollback below puts the arguments back behind the padded tags, so no spare room may lie between.
    osc_close_tag_room(writer);
    const size_t tagCount = writer.tag_count, end = writer.end;
    ++writer.depth;
    zelkor::WireResult<void> pushed = zelkor::WireError::NoRoom;
    if (osc_push_tag(writer, '[', 0)) {
        pushed = osc_push_args(writer, array.elements());
        if (pushed && !osc_push_tag(writer, ']', 0))
            pushed = zelkor::WireError::NoRoom;
    }
    --writer.depth;
    if (pushed)
        return {};

    // The arguments from before the array go back behind the tag string as it was, and its word is cleared after
    // the last tag it kept.
    const auto paddedTags = [](size_t count) { return count / 4 * 4 + 4; };
    uint8_t* tags = writer.buffer + writer.tag_offset;
    uint8_t* arguments = tags + paddedTags(tagCount);
    // The array's tags may have pushed the earlier arguments back. If 3 tags had grown to 5, these
    // move from 8 bytes after the start of the tags to 4. The old and new places can overlap,
    // hence `memmove`.
    std::memmove(arguments, tags + paddedTags(writer.tag_count), writer.buffer + end - arguments);
    std::fill(tags + tagCount, arguments, 0);
    writer.tag_count = tagCount;
    writer.tag_room = paddedTags(tagCount);
    writer.end = end;
    return pushed;
}

} // namespace

zelkor::WireResult<void> osc_push_arg(zelkor::OscWriter& writer, const OscArg& arg) {
    switch (arg.kind) {
    case OscArgKind::boolean: return osc_push_bool(writer, arg.boolean());
    case OscArgKind::string:
    // The tag is passed on so that a symbol stays a symbol.
    case OscArgKind::symbol: return osc_push_string_tagged(writer, arg.tags[0], arg.text());
    case OscArgKind::blob: return osc_push_blob(writer, arg.blob());
    case OscArgKind::array: return pushArray(writer, arg);
    default: break;
    }
    // A number in its big-endian bytes: all of these fill whole words.
    const auto offset = osc_push_tag(writer, arg.tags[0], arg.wire.size());
    if (!offset)
        return offset.error();
    std::ranges::copy(arg.wire, writer.buffer + *offset);
    return {};
}

// Takes its own copy of `args`, so the caller's is not advanced. When a push fails, the arguments
// before it stay in the writer; only `pushArray` takes them back.
zelkor::WireResult<void> osc_push_args(zelkor::OscWriter& writer, OscArgs args) {
    while (const auto arg = osc_next_arg(args))
        if (auto pushed = osc_push_arg(writer, *arg); !pushed)
            return pushed;
    return {};
}

} // namespace zuzarader
