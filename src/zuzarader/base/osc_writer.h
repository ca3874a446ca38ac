// Builds one OSC message. Each argument's type picks its tag:
//
//     int32_t, uint32_t  i      int64_t  h      float  f      double  d      text  s
//     Bytes  b                  OscTime  t      OscFlag  T, F, N, I, [ or ]
//
// `OscWriter` and `OscBuffer` neither allocate nor throw, so the audio thread may use them. A message that outgrows
// its storage finishes as no bytes at all.
//
//     send(OscBuffer<64>("/done", "/b_alloc", number).finish());
#pragma once

#include "zuzarader/base/bytes.h"

#include <vector>

namespace zelkor {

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

    bool overflowed() const { return mOverflowed; }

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
    void put(OscFlag flag) { reserve(static_cast<char>(flag), 0); }
    void put(std::string_view text);
    void put(Bytes blob);

    template <class Number>
    void putNumber(char tag, Number value) {
        if (uint8_t* data = reserve(tag, sizeof value))
            storeBig(data, value);
    }

    /// Notes the tag and returns room for the data with its padding cleared, or null when it does not fit.
    uint8_t* reserve(char tag, size_t size);

    // Until `finish`, the data follows the address directly and the tags grow backwards from the storage's end.
    MutableBytes mStorage;
    size_t mAddressEnd = 0;
    size_t mDataEnd = 0;
    size_t mTagCount = 0;
    bool mOverflowed = false;
    bool mFinished = false;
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

/// Builds a message of any length on the heap: `fill(OscWriter&)` adds the arguments, and may be called again.
template <class Fill>
std::vector<uint8_t> buildOscMessageWith(std::string_view address, Fill&& fill) {
    for (std::vector<uint8_t> storage(256);; storage.resize(storage.size() * 4)) {
        OscWriter writer(storage, address);
        fill(writer);
        if (!writer.overflowed()) {
            storage.resize(writer.finish().size());
            return storage;
        }
    }
}

template <class... Arguments>
std::vector<uint8_t> buildOscMessage(std::string_view address, const Arguments&... arguments) {
    return buildOscMessageWith(address, [&](OscWriter& writer) { writer.add(arguments...); });
}

} // namespace zelkor
