/*
 * Reads OSC arguments with two cursors that move together, one over the type tags and one over the
 * data. The constructor places both; the getters then check the tag and go through `take`, which
 * clamps to the bytes left, or through `takeWord` once `isNext` has seen four bytes. An argument
 * of the wrong type is passed over by `skip`, so the next getter starts at the next argument.
 */
#include "engine/osc_arg_reader.h"

#include "zuzarader/base/saturate.h"

namespace zelkor::engine {
namespace {

constexpr char kPaddedEmptyText[4] = {};
constexpr std::string_view kEmptyText(kPaddedEmptyText, 0);

/// The index of the first zero byte, or the size when there is none. Names are short: a plain loop beats memchr.
size_t textLength(Bytes bytes) {
    size_t length = 0;
    while (length < bytes.size() && bytes[length] != 0)
        ++length;
    return length;
}

// The terminator counts, so 3 characters take 4 bytes and 4 take 8.
constexpr size_t paddedLength(size_t textLength) { return alignUp(textLength + 1, 4); }

bool isPadded(Bytes bytes, size_t textLength) {
    const size_t end = paddedLength(textLength);
    // The bound is checked before the load. For 5 characters the last word holds bytes 4 to 7, and
    // the shift by 8 drops the one text byte, so the rest must be zero. Without a terminator the
    // padded end lies past the bytes, which fails as well.
    return end <= bytes.size() && loadLittle<uint32_t>(&bytes[end - 4]) >> (textLength % 4 * 8) == 0;
}

} // namespace

size_t osc_string_padded_length(Bytes bytes) {
    const size_t length = textLength(bytes);
    return isPadded(bytes, length) ? paddedLength(length) : 0;
}

OscArgReader::OscArgReader(Bytes arguments)
    : mReadPos(arguments.data()), mEnd(mReadPos + arguments.size()), mTyped(!arguments.empty() && arguments[0] == ',') {
    if (!mTyped)
        return;
    const size_t length = textLength(arguments);
    // When the tags have no terminator, `mTag` stays at the empty text and the message reads as
    // having no arguments.
    if (length < arguments.size())
        mTag = asText(arguments).data() + 1;
    mReadPos += std::min(paddedLength(length), arguments.size());
}

Bytes OscArgReader::take(size_t size) {
    const Bytes taken(mReadPos, std::min(size, bytesLeft()));
    mReadPos += taken.size();
    // The tag cursor stops at its zero byte, so reading past the last argument is harmless.
    if (*mTag != 0)
        ++mTag;
    return taken;
}

template <class Number>
Number OscArgReader::takeNumber(Number fallback) {
    // A number cut short still uses up what is left.
    const Bytes data = take(sizeof(Number));
    return data.size() == sizeof(Number) ? loadBig<Number>(data.data()) : fallback;
}

int32_t OscArgReader::convertToInt(int32_t fallback) {
    if (!mTyped)
        return takeNumber(fallback);
    if (isNext('f'))
        return float_to_int_saturated(takeWord<float>());
    skip();
    return fallback;
}

float OscArgReader::convertToFloat(float fallback) {
    // Untyped data does not go through `getDouble`, which would take 8 bytes instead of 4.
    return mTyped ? static_cast<float>(getDouble(fallback)) : takeNumber(fallback);
}

double OscArgReader::getDouble(double fallback) {
    if (!mTyped || *mTag == 'd')
        return takeNumber(fallback);
    if (isNext('i'))
        return takeWord<int32_t>();
    if (isNext('f'))
        return takeWord<float>();
    skip();
    return fallback;
}

std::optional<std::string_view> OscArgReader::getString(std::optional<std::string_view> fallback) {
    if (mTyped ? *mTag == 0 : mReadPos == mEnd)
        return std::nullopt;
    if (mTyped && *mTag != 's') {
        skip();
        return fallback;
    }
    const size_t length = textLength({mReadPos, mEnd});
    const Bytes text = take(paddedLength(length));
    // Without a terminator the length equals the bytes taken, and the answer is the empty text.
    return length < text.size() ? asText(text.first(length)) : kEmptyText;
}

std::optional<std::string_view> OscArgReader::getStringChecked() {
    // Kept from before the read, since the padding is checked from the start of the string.
    const Bytes rest(mReadPos, mEnd);
    const std::optional<std::string_view> text = getString();
    if (text && (text->empty() || !isPadded(rest, text->size())))
        return kEmptyText;
    return text;
}

std::optional<size_t> OscArgReader::peekBlobSize() const {
    if (bytesLeft() < 4)
        return std::nullopt;
    const size_t size = loadBig<uint32_t>(mReadPos);
    // Compared by subtraction, which the check above keeps from wrapping, so a huge size cannot
    // overflow a sum.
    return size <= bytesLeft() - 4 ? std::optional(size) : std::nullopt;
}

Bytes OscArgReader::getBlob() {
    if (isNext('m'))
        return take(4);
    if (const std::optional<size_t> size = peekBlobSize(); size && *mTag == 'b')
        return take(4 + alignUp(*size, 4)).subspan(4, *size);
    skip();
    return {};
}

void OscArgReader::skip() {
    switch (mTyped ? *mTag : 'i') {
    case 'i':
    case 'f':
    case 'c':
    case 'r':
    case 'm': take(4); break;
    case 'd':
    case 'h':
    case 't': take(8); break;
    case 's':
    case 'S': take(paddedLength(textLength({mReadPos, mEnd}))); break;
    // A blob whose size does not fit uses up all the remaining data.
    case 'b': take(4 + alignUp(peekBlobSize().value_or(bytesLeft()), 4)); break;
    // Moves the tag alone, as for OSC's 'T', 'F' and 'N', which carry no data.
    default: take(0);
    }
}

} // namespace zelkor::engine
