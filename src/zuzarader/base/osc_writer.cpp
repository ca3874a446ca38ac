/*
 * Builds one OSC message in a buffer that the caller owns: padded address, tag string, then
 * arguments. Since the tag string lies before the arguments, a tag that no longer fits in
 * `tag_room` makes the arguments move up. The `osc_` functions do single steps and leave the
 * message as it was when they refuse one. `OscWriter`'s methods go through `push`, which keeps the
 * first error and ignores later additions, and they reserve spare tag room so that long arguments
 * move less often. Finishing closes that spare room.
 */
#include "zuzarader/base/osc_writer.h"

namespace zelkor {
namespace {

constexpr bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

/// The bytes that a text takes with its 1 to 4 NULs; also the padded length of a tag string of `length` tags.
constexpr size_t paddedText(size_t length) { return length / 4 * 4 + 4; }

// The size goes out as a signed 32-bit number, so 2^31 - 1 bytes is the most that a blob can have.
constexpr size_t kBlobLimit = size_t{1} << 31;

template <class Number>
WireResult<void> pushNumber(OscWriter& writer, char tag, Number value) {
    const auto offset = osc_push_tag(writer, tag, sizeof value);
    if (!offset)
        return offset.error();
    storeBig(writer.buffer + *offset, value);
    return {};
}

} // namespace

const char* wireErrorName(WireError error) {
    switch (error) {
    case WireError::NoRoom: return "NoRoom";
    case WireError::Address: return "Address";
    case WireError::Nul: return "Nul";
    case WireError::TooDeep: return "TooDeep";
    case WireError::TooLong: return "TooLong";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

WireResult<OscWriter> osc_message_begin(MutableBytes buffer, std::string_view address) {
    if (address.empty() || address.front() != '/' || holdsNul(address))
        return WireError::Address;
    const size_t padded = paddedText(address.size());
    // The 4 bytes are the first word of the tag string, which even a message without arguments
    // has.
    if (buffer.size() < padded + 4)
        return WireError::NoRoom;

    std::fill(std::copy(address.begin(), address.end(), buffer.data()), buffer.data() + padded, 0);
    // Shifted to the top and stored big-endian, the comma comes first in memory, followed by three
    // NULs.
    storeBig<uint32_t>(buffer.data() + padded, uint32_t{','} << 24);
    OscWriter writer;
    writer.buffer = buffer.data();
    writer.capacity = buffer.size();
    writer.tag_offset = padded;
    // The comma counts as a tag, here and in each later use of `tag_count`.
    writer.tag_count = 1;
    writer.tag_room = 4;
    writer.end = padded + 4;
    writer.depth = 0;
    return writer;
}

WireResult<size_t> osc_push_tag(OscWriter& writer, char tag, size_t size) {
    // 4 when the new tag takes the last byte of the tag string's last word, so that its NUL needs another.
    const size_t tags = writer.tag_room;
    // With the comma and 2 tags the count is 3, so one more needs paddedText(4) = 8 bytes: a room
    // of 4 has to grow by 4.
    const size_t needed = paddedText(writer.tag_count + 1);
    const size_t extra = needed > tags ? needed - tags : 0;
    const size_t offset = writer.end + extra;
    // The first test keeps `capacity - size` from wrapping. Both come before any write, so a
    // refused tag changes nothing.
    if (size > writer.capacity || offset > writer.capacity - size)
        return WireError::NoRoom;

    // The new word is zeroed because the argument bytes that lay there would otherwise follow the
    // tags in place of their NULs.
    if (extra != 0) {
        uint8_t* arguments = writer.buffer + writer.tag_offset + tags;
        std::memmove(arguments + extra, arguments, writer.buffer + writer.end - arguments);
        std::fill_n(arguments, extra, 0);
        writer.tag_room += extra;
    }
    writer.buffer[writer.tag_offset + writer.tag_count++] = static_cast<uint8_t>(tag);
    // The argument's bytes are reserved but not yet written. The caller has to fill all `size` of
    // them from the returned offset, padding included.
    writer.end = offset + size;
    return offset;
}

WireResult<void> osc_push_int(OscWriter& writer, int32_t value) { return pushNumber(writer, 'i', value); }
WireResult<void> osc_push_float(OscWriter& writer, float value) { return pushNumber(writer, 'f', value); }
WireResult<void> osc_push_timetag(OscWriter& writer, uint64_t tag) { return pushNumber(writer, 't', tag); }

WireResult<void> osc_push_bool(OscWriter& writer, bool value) {
    const auto offset = osc_push_tag(writer, value ? 'T' : 'F', 0);
    return offset ? WireResult<void>() : offset.error();
}

WireResult<void> osc_push_string(OscWriter& writer, std::string_view text) {
    return osc_push_string_tagged(writer, 's', text);
}

WireResult<void> osc_push_string_tagged(OscWriter& writer, char tag, std::string_view text) {
    // A reader takes the first NUL for the end of the text, so one inside it would cut it short.
    // The test precedes the push, so that no tag is left without its argument.
    if (holdsNul(text))
        return WireError::Nul;
    const size_t padded = paddedText(text.size());
    const auto offset = osc_push_tag(writer, tag, padded);
    if (!offset)
        return offset.error();
    uint8_t* room = writer.buffer + *offset;
    std::fill(std::copy(text.begin(), text.end(), room), room + padded, 0);
    return {};
}

WireResult<void> osc_push_blob(OscWriter& writer, Bytes blob) {
    if (blob.size() >= kBlobLimit)
        return WireError::TooLong;
    // The size field comes first and there is no closing NUL: 5 bytes take 4 + 8 = 12, and an
    // empty blob takes 4.
    const size_t padded = 4 + alignUp(blob.size(), 4);
    const auto offset = osc_push_tag(writer, 'b', padded);
    if (!offset)
        return offset.error();
    uint8_t* room = writer.buffer + *offset;
    storeBig(room, static_cast<uint32_t>(blob.size()));
    std::fill(std::copy(blob.begin(), blob.end(), room + 4), room + padded, 0);
    return {};
}

// Moves the arguments down over the spare tag words. With a room of 16 and a count of 5 the tags
// need 8 bytes, so the message gets 8 shorter.
void osc_close_tag_room(OscWriter& writer) {
    const size_t tags = paddedText(writer.tag_count);
    if (writer.tag_room <= tags)
        return;
    uint8_t* first = writer.buffer + writer.tag_offset;
    std::memmove(first + tags, first + writer.tag_room, writer.end - writer.tag_offset - writer.tag_room);
    writer.end -= writer.tag_room - tags;
    writer.tag_room = tags;
}

Bytes osc_message_finish(OscWriter& writer) {
    osc_close_tag_room(writer);
    // The result is a view of the caller's buffer, so a later push can change the bytes under it.
    return {writer.buffer, writer.end};
}

OscWriter::OscWriter(MutableBytes storage, std::string_view address) {
    // The assignment replaces every member, so the error and the shown address have to be set
    // after it.
    if (auto begun = osc_message_begin(storage, address)) {
        *this = *begun;
    } else {
        // Refused at its start, the writer has no room at all, and its tag string would need another word for the
        // next tag: a push made past `add` is refused too and writes nothing.
        buffer = storage.data();
        capacity = tag_offset = end = depth = 0;
        // For the next tag paddedText(4) is 8, so the offset becomes 4, above the capacity of 0.
        // Even a tag without an argument is thus refused, while `size` still gives 0.
        tag_count = 3;
        tag_room = 4;
        mError = begun.error();
    }
    // The address is cut at its first NUL, and at one byte less than the array holds, so the last
    // byte is not overwritten.
    const std::string_view shown = address.substr(0, std::min(address.find('\0'), sizeof mShownAddress - 1));
    std::ranges::copy(shown, mShownAddress);
}

std::string OscWriter::describeError() const {
    if (!mError)
        return {};
    return std::string(mShownAddress).append(" (").append(wireErrorName(*mError)).append(")");
}

OscWriter& OscWriter::keep(const WireResult<void>& pushed) {
    // The first error stays, as it names the addition that really went wrong.
    if (!pushed && !mError)
        mError = pushed.error();
    return *this;
}

/// Below this many bytes of arguments, moving them for a tag costs less than the room would.
constexpr size_t kLongArguments = 256;

// Doubles the tag room when it is full and the arguments are long, so that they move once per
// doubling and not for every fourth tag.
void OscWriter::makeTagRoom() {
    const size_t arguments = end - tag_offset - tag_room;
    if (paddedText(tag_count + 1) <= tag_room || arguments < kLongArguments)
        return;
    // With a count of 7 in a room of 8, the room becomes paddedText(14) = 16, which leaves space
    // for 8 more tags and a NUL.
    const size_t room = paddedText(2 * tag_count);
    if (room - tag_room > capacity - end)
        return; // the push moves them by a word, as ever
    uint8_t* first = buffer + tag_offset + tag_room;
    std::memmove(first + (room - tag_room), first, arguments);
    // `osc_push_tag` writes only the tag when there is room, so the NULs after it have to be there
    // already.
    std::fill_n(first, room - tag_room, 0);
    end += room - tag_room;
    tag_room = room;
}

template <class Push>
void OscWriter::push(Push push) {
    if (mError)
        return;
    makeTagRoom();
    auto pushed = push();
    // The spare tag words may be just what the argument lacks, so they are given back and the push
    // is tried once more. That works because a refused push has written nothing.
    if (!pushed && pushed.error() == WireError::NoRoom && tag_room > paddedText(tag_count)) {
        osc_close_tag_room(*this);
        pushed = push();
    }
    if (!pushed)
        mError = pushed.error();
}

OscWriter& OscWriter::addEncoded(char tag, Bytes data) {
    // The data is padded to a multiple of 4 with no closing NUL added, unlike a string: 6 bytes
    // take 8, and 4 bytes take 4.
    const size_t padded = alignUp(data.size(), 4);
    push([&]() -> WireResult<void> {
        const auto offset = osc_push_tag(*this, tag, padded);
        if (!offset)
            return offset.error();
        uint8_t* room = buffer + *offset;
        std::fill(std::copy(data.begin(), data.end(), room), room + padded, 0);
        return {};
    });
    return *this;
}

void OscWriter::put(int32_t value) {
    push([&] { return osc_push_int(*this, value); });
}

void OscWriter::put(int64_t value) {
    push([&] { return pushNumber(*this, 'h', value); });
}

void OscWriter::put(float value) {
    push([&] { return osc_push_float(*this, value); });
}

void OscWriter::put(double value) {
    push([&] { return pushNumber(*this, 'd', value); });
}

void OscWriter::put(OscTime time) {
    push([&] { return osc_push_timetag(*this, time.tag); });
}

void OscWriter::put(OscFlag flag) {
    if (mError)
        return;
    // Tested before the push, so that an array nested too deeply leaves no opening tag behind.
    if (flag == OscFlag::arrayBegin && depth >= kMaxOscArrayDepth)
        return static_cast<void>(keep(WireError::TooDeep));
    push([&]() -> WireResult<void> {
        if (const auto offset = osc_push_tag(*this, static_cast<char>(flag), 0); !offset)
            return offset.error();
        return {};
    });
    // `depth` changes only once the tag is really in the message.
    if (mError)
        return;
    if (flag == OscFlag::arrayBegin)
        ++depth;
    else if (flag == OscFlag::arrayEnd && depth > 0)
        --depth;
}

void OscWriter::put(std::string_view text) {
    push([&] { return osc_push_string(*this, text); });
}

void OscWriter::put(Bytes blob) {
    push([&] { return osc_push_blob(*this, blob); });
}

// Leaves out the spare tag words, so it gives the length that `finish` would return without moving
// anything.
size_t OscWriter::size() const { return end - (tag_room - paddedText(tag_count)); }

Bytes OscWriter::finish() {
    // After an error the result is empty, so that a message lacking some of its arguments is not
    // handed out.
    if (mError)
        return {};
    return osc_message_finish(*this);
}

} // namespace zelkor
