// A cursor over the arguments of one OSC message: the bytes after its address. It is a view, cheap to copy, and never
// reads outside those bytes, whatever they hold. Every getter consumes one argument; when that argument is missing,
// cut short or of a type that the getter does not take, the answer is the fallback.
//
// A message may come without type tags. Its data is then taken to be whatever the getter asks for.
#pragma once

#include "zuzarader/base/bytes.h"

#include <optional>

namespace zelkor::engine {

/// The length, with its padding, of the OSC string at the start of `bytes`; 0 when the string has no terminator, or
/// its padding is cut short or not all zero.
size_t osc_string_padded_length(Bytes bytes);

class OscArgReader {
public:
    OscArgReader() = default;
    explicit OscArgReader(Bytes arguments);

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

} // namespace zelkor::engine
