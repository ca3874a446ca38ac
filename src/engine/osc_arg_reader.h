// A cursor over the arguments of one OSC message: the bytes after its address. It is a view, cheap to copy, and never
// reads outside those bytes, whatever they hold. Every getter consumes one argument; when that argument is missing,
// cut short or of a type that the getter does not take, the answer is the fallback.
//
// A message may come without type tags. Its data is then taken to be whatever the getter asks for.
//
// All of it lies in this header: unit commands and buffer generators read their arguments with it, and unit code
// calls nothing of the engine's by name.
#pragma once

#include "zuzarader/base/bytes.h"
#include "zuzarader/base/saturate.h"

#include <optional>

namespace zelkor::engine {

namespace osc_text {

inline constexpr char kPaddedEmpty[4] = {};
inline constexpr std::string_view kEmpty(kPaddedEmpty, 0);

/// The index of the first zero byte, or the size when there is none. Names are short: a plain loop beats memchr.
inline size_t length(Bytes bytes) {
    size_t length = 0;
    while (length < bytes.size() && bytes[length] != 0)
        ++length;
    return length;
}

constexpr size_t paddedLength(size_t textLength) { return alignUp(textLength + 1, 4); }

inline bool isPadded(Bytes bytes, size_t textLength) {
    const size_t end = paddedLength(textLength);
    return end <= bytes.size() && loadLittle<uint32_t>(&bytes[end - 4]) >> (textLength % 4 * 8) == 0;
}

} // namespace osc_text

/// The length, with its padding, of the OSC string at the start of `bytes`; 0 when the string has no terminator, or
/// its padding is cut short or not all zero.
inline size_t osc_string_padded_length(Bytes bytes) {
    const size_t length = osc_text::length(bytes);
    return osc_text::isPadded(bytes, length) ? osc_text::paddedLength(length) : 0;
}

class OscArgReader {
public:
    OscArgReader() = default;
    explicit OscArgReader(Bytes arguments)
        : mReadPos(arguments.data()),
          mEnd(mReadPos + arguments.size()),
          mTyped(!arguments.empty() && arguments[0] == ',') {
        if (!mTyped)
            return;
        const size_t length = osc_text::length(arguments);
        if (length < arguments.size())
            mTag = asText(arguments).data() + 1;
        mReadPos += std::min(osc_text::paddedLength(length), arguments.size());
    }

    bool isTyped() const { return mTyped; }

    /// The next argument's type tag; 0 after the last one, and in a message without tags.
    char nextTag() const { return *mTag; }

    size_t bytesLeft() const { return static_cast<size_t>(mEnd - mReadPos); }

    /// Whether an argument remains, and at least `bytes` of data with it.
    bool hasMore(size_t bytes = 1) const { return hasTags() && bytesLeft() >= bytes; }

    /// Takes 'i', and 'f' truncated with saturation.
    int32_t getInt(int32_t fallback = 0) { return isNext('i') ? takeWord<int32_t>() : convertToInt(fallback); }

    /// Takes 'f', 'i' and 'd'.
    float getFloat(float fallback = 0) { return isNext('f') ? takeWord<float>() : convertToFloat(fallback); }
    double getDouble(double fallback = 0);

    /// Nothing when no argument is left, `fallback` for another type, and the empty text for a string without an end.
    /// A zero byte follows the text.
    std::optional<std::string_view> getString(std::optional<std::string_view> fallback = {});

    /// For names: as `getString`, but a string with faulty padding is empty too. Zero bytes follow the text up to a
    /// multiple of 4.
    std::optional<std::string_view> getStringChecked();

    /// The bytes of a 'b' argument, or the four of an 'm'; empty for anything else.
    Bytes getBlob();

    /// Moves past one argument of any type; without tags, past one word.
    void skip();

private:
    bool hasTags() const { return *mTag != 0 || !mTyped; }
    bool isNext(char tag) const { return *mTag == tag && bytesLeft() >= 4; }

    template <class Word>
    Word takeWord() {
        ++mTag;
        mReadPos += 4;
        return loadBig<Word>(mReadPos - 4);
    }

    /// Consumes the next tag and `size` bytes, or all that are left. Returns the bytes consumed.
    Bytes take(size_t size);
    template <class Number>
    Number takeNumber(Number fallback);
    std::optional<size_t> peekBlobSize() const;
    int32_t convertToInt(int32_t fallback);
    float convertToFloat(float fallback);

    const uint8_t* mReadPos = nullptr;
    const uint8_t* mEnd = nullptr;
    const char* mTag = ""; // ends in a zero byte
    bool mTyped = false;
};

// The longer paths stay out of line, one copy for the program: inlined into every command that reads arguments, they
// made a run of notes 3% slower.

[[gnu::noinline]] inline Bytes OscArgReader::take(size_t size) {
    const Bytes taken(mReadPos, std::min(size, bytesLeft()));
    mReadPos += taken.size();
    if (*mTag != 0)
        ++mTag;
    return taken;
}

template <class Number>
[[gnu::noinline]] Number OscArgReader::takeNumber(Number fallback) {
    const Bytes data = take(sizeof(Number));
    return data.size() == sizeof(Number) ? loadBig<Number>(data.data()) : fallback;
}

[[gnu::noinline]] inline int32_t OscArgReader::convertToInt(int32_t fallback) {
    if (!mTyped)
        return takeNumber(fallback);
    if (isNext('f'))
        return float_to_int_saturated(takeWord<float>());
    skip();
    return fallback;
}

[[gnu::noinline]] inline float OscArgReader::convertToFloat(float fallback) {
    return mTyped ? static_cast<float>(getDouble(fallback)) : takeNumber(fallback);
}

[[gnu::noinline]] inline double OscArgReader::getDouble(double fallback) {
    if (!mTyped || *mTag == 'd')
        return takeNumber(fallback);
    if (isNext('i'))
        return takeWord<int32_t>();
    if (isNext('f'))
        return takeWord<float>();
    skip();
    return fallback;
}

[[gnu::noinline]] inline std::optional<std::string_view>
OscArgReader::getString(std::optional<std::string_view> fallback) {
    if (mTyped ? *mTag == 0 : mReadPos == mEnd)
        return std::nullopt;
    if (mTyped && *mTag != 's') {
        skip();
        return fallback;
    }
    const size_t length = osc_text::length({mReadPos, mEnd});
    const Bytes text = take(osc_text::paddedLength(length));
    return length < text.size() ? asText(text.first(length)) : osc_text::kEmpty;
}

[[gnu::noinline]] inline std::optional<std::string_view> OscArgReader::getStringChecked() {
    const Bytes rest(mReadPos, mEnd);
    const std::optional<std::string_view> text = getString();
    if (text && (text->empty() || !osc_text::isPadded(rest, text->size())))
        return osc_text::kEmpty;
    return text;
}

[[gnu::noinline]] inline std::optional<size_t> OscArgReader::peekBlobSize() const {
    if (bytesLeft() < 4)
        return std::nullopt;
    const size_t size = loadBig<uint32_t>(mReadPos);
    return size <= bytesLeft() - 4 ? std::optional(size) : std::nullopt;
}

[[gnu::noinline]] inline Bytes OscArgReader::getBlob() {
    if (isNext('m'))
        return take(4);
    if (const std::optional<size_t> size = peekBlobSize(); size && *mTag == 'b')
        return take(4 + alignUp(*size, 4)).subspan(4, *size);
    skip();
    return {};
}

[[gnu::noinline]] inline void OscArgReader::skip() {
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
    case 'S': take(osc_text::paddedLength(osc_text::length({mReadPos, mEnd}))); break;
    case 'b': take(4 + alignUp(peekBlobSize().value_or(bytesLeft()), 4)); break;
    default: take(0);
    }
}

} // namespace zelkor::engine
