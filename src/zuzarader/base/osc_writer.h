// Builds one OSC message. Each argument's type picks its tag:
//
//     int32_t, uint32_t  i      int64_t  h      float  f      double  d      text  s
//     Bytes  b                  OscTime  t      OscFlag  T, F, N, I, [ or ]
//
// `OscWriter` and `OscBuffer` neither allocate nor throw, so the audio thread may use them. What cannot be encoded is
// refused with a `WireError`: an address that is empty, lacks its "/" or holds a NUL, a text that holds a NUL, a
// message that outgrows its storage, arrays nested more than 64 deep, a blob of 2 GiB or more. A refused argument
// leaves the message as it was, the writer keeps the first error, and a writer with an error adds nothing more and
// finishes as no bytes at all: whoever sends the message tells someone, rather than letting it vanish.
//
//     send(OscBuffer<64>("/done", "/b_alloc", number).finish());
#pragma once

#include "zuzarader/base/bytes.h"

#include <optional>
#include <string>
#include <vector>

namespace zelkor {

enum class WireError {
    NoRoom,  ///< The storage is too small.
    Address, ///< Empty, without its leading "/", or with a NUL in it.
    Nul,     ///< A text argument holds a NUL.
    TooDeep, ///< More than 64 arrays open.
    TooLong, ///< A blob of 2^31 bytes or more.
};

/// The error's name, as diagnostics give it.
const char* wireErrorName(WireError error);

/// How deep arrays may nest.
inline constexpr uint32_t kMaxOscArrayDepth = 64;

/// An argument of type time tag.
struct OscTime {
    uint64_t tag;
};

/// The tags that carry no data.
enum class OscFlag : char { yes = 'T', no = 'F', nil = 'N', infinity = 'I', arrayBegin = '[', arrayEnd = ']' };

class OscWriter {
public:
    OscWriter(MutableBytes storage, std::string_view address);
    OscWriter(const OscWriter&) = delete;
    OscWriter& operator=(const OscWriter&) = delete;

    template <class... Arguments>
    OscWriter& add(const Arguments&... arguments) {
        (put(arguments), ...);
        return *this;
    }

    /// Adds an argument that is already in wire form; `data` is padded to a multiple of 4.
    OscWriter& addEncoded(char tag, Bytes data);

    /// The first argument or address that was refused.
    std::optional<WireError> error() const { return mError; }
    bool overflowed() const { return mError == WireError::NoRoom; }
    /// The address and the error, for a log line; empty while there is none.
    std::string describeError() const;

    /// The length of the message if it were finished now.
    size_t size() const { return mDataEnd + tagStringSize(mTagCount); }

    /// The message, at the start of the storage; empty when it overflowed. Nothing may be added afterwards.
    Bytes finish();

private:
    static constexpr size_t tagStringSize(size_t tagCount) { return alignUp(tagCount + 2, 4); }

    void put(int32_t value) { putNumber('i', value); }
    void put(uint32_t value) { putNumber('i', value); }
    void put(int64_t value) { putNumber('h', value); }
    void put(float value) { putNumber('f', value); }
    void put(double value) { putNumber('d', value); }
    void put(OscTime time) { putNumber('t', time.tag); }
    void put(OscFlag flag);
    void put(std::string_view text);
    void put(Bytes blob);

    template <class Number>
    void putNumber(char tag, Number value) {
        if (uint8_t* data = reserve(tag, sizeof value))
            storeBig(data, value);
    }

    /// Notes the tag and returns room for the data with its padding cleared, or null when it does not fit.
    uint8_t* reserve(char tag, size_t size);
    void fail(WireError error) {
        if (!mError)
            mError = error;
    }

    // Until `finish`, the data follows the address directly and the tags grow backwards from the storage's end.
    MutableBytes mStorage;
    size_t mAddressEnd = 0;
    size_t mDataEnd = 0;
    size_t mTagCount = 0;
    uint32_t mDepth = 0;
    std::optional<WireError> mError;
    bool mFinished = false;
    char mShownAddress[48] = {}; ///< Its start, for `describeError`.
};

/// An `OscWriter` that brings its own storage.
template <size_t Capacity>
class OscBuffer {
public:
    template <class... Arguments>
    explicit OscBuffer(std::string_view address, const Arguments&... arguments) : mWriter(mStorage, address) {
        mWriter.add(arguments...);
    }

    template <class... Arguments>
    OscWriter& add(const Arguments&... arguments) {
        return mWriter.add(arguments...);
    }

    Bytes finish() { return mWriter.finish(); }
    OscWriter& writer() { return mWriter; }

private:
    alignas(8) uint8_t mStorage[Capacity];
    OscWriter mWriter;
};

/// A message built on the heap. Empty when it could not be encoded, and then `error` says why.
struct BuiltOscMessage : std::vector<uint8_t> {
    std::optional<WireError> error;
    std::string errorText; ///< The address and the error's name.
};

/// Builds a message of any length on the heap: `fill(OscWriter&)` adds the arguments, and may be called again.
template <class Fill>
BuiltOscMessage buildOscMessageWith(std::string_view address, Fill&& fill) {
    BuiltOscMessage built;
    for (built.resize(256);; built.resize(built.size() * 4)) {
        OscWriter writer(built, address);
        fill(writer);
        if (!writer.error()) {
            built.resize(writer.finish().size());
            return built;
        }
        if (!writer.overflowed()) {
            built.clear();
            built.error = writer.error();
            built.errorText = writer.describeError();
            return built;
        }
    }
}

template <class... Arguments>
BuiltOscMessage buildOscMessage(std::string_view address, const Arguments&... arguments) {
    return buildOscMessageWith(address, [&](OscWriter& writer) { writer.add(arguments...); });
}

} // namespace zelkor
