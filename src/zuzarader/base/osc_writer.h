// Builds one OSC message in place, in storage that the caller owns. Each argument's type picks its tag:
//
//     int32_t, uint32_t  i      int64_t  h      float  f      double  d      text  s
//     Bytes  b                  OscTime  t      OscFlag  T, F, N, I, [ or ]
//
// The encoder is the `osc_` functions below; `OscWriter::add` and `OscBuffer` are a convenience over them. None of
// these allocates, throws or waits, so the audio thread may use them (`buildOscMessage` allocates). What cannot be
// encoded is refused with a `WireError`: an address that is empty, lacks its "/" or holds a NUL, a text that holds a
// NUL, a message that outgrows its storage, arrays nested more than 64 deep, a blob of 2 GiB or more. A refused push
// leaves the writer and the message as they were. `add` keeps the first error, adds nothing after it and finishes as no
// bytes at all: whoever sends the message tells someone, rather than letting it vanish.
//
//     send(OscBuffer<64>("/done", "/b_alloc", number).finish());
//
// Between pushes the storage holds the padded address up to `tag_offset`, then the type tags, the "," counted, with 1
// to 4 NULs, then the arguments up to `end`. When one more tag needs another word, the arguments move 4 bytes on.
// A long message built through `add` would move its arguments once for every four of them, which for the largest
// replies is tens of megabytes on the audio thread; so `add` leaves room for as many tags again as it holds when it
// has to move them, and `finish` closes what is left of that room. The finished bytes are the same.
#pragma once

#include "zuzarader/base/bytes.h"
#include "zuzarader/base/outcome.h"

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

/// A push's value, or the error that left the writer and its message as they were.
template <class T>
class [[nodiscard]] WireResult : public Outcome<T, WireError> {
public:
    using Outcome<T, WireError>::Outcome;
};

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
    /// `osc_message_begin`, with its error kept for `add`, `error` and `finish`.
    OscWriter(MutableBytes storage, std::string_view address);

    template <class... Arguments>
    OscWriter& add(const Arguments&... arguments) {
        (put(arguments), ...);
        return *this;
    }

    /// Adds an argument that is already in wire form; `data` is padded to a multiple of 4.
    OscWriter& addEncoded(char tag, Bytes data);
    /// Keeps the failure of a push made with the functions below, as `add` does.
    OscWriter& keep(const WireResult<void>& pushed);

    /// The first argument or address that was refused.
    std::optional<WireError> error() const { return mError; }
    bool overflowed() const { return mError == WireError::NoRoom; }
    /// The address and the error, for a log line; empty while there is none.
    std::string describeError() const;

    /// The length of the message as it stands.
    size_t size() const;

    /// The message, at the start of the storage; empty when something was refused.
    Bytes finish();

    uint8_t* buffer;
    size_t capacity;
    size_t tag_offset; ///< Where the "," lies: the padded length of the address.
    size_t tag_count;  ///< Type tags written, the "," counted.
    size_t tag_room;   ///< Bytes from `tag_offset` to the first argument: the padded tags, and any room left by `add`.
    size_t end;        ///< Bytes of the message.
    uint32_t depth;    ///< Arrays open.

private:
    friend WireResult<OscWriter> osc_message_begin(MutableBytes buffer, std::string_view address);
    OscWriter() = default;

    void put(int32_t value);
    void put(uint32_t value) { put(static_cast<int32_t>(value)); }
    void put(int64_t value);
    void put(float value);
    void put(double value);
    void put(OscTime time);
    void put(OscFlag flag);
    void put(std::string_view text);
    void put(Bytes blob);
    /// Before a push: leaves room for more tags when the next would move a long run of arguments.
    void makeTagRoom();
    /// Keeps a push's result; a push refused for room is tried again once the spare tag room is closed.
    template <class Push>
    void push(Push push);

    std::optional<WireError> mError;
    char mShownAddress[48] = {}; ///< Its start, for `describeError`.
};

/// Writes the padded address and the "," into `buffer`.
WireResult<OscWriter> osc_message_begin(MutableBytes buffer, std::string_view address);
/// Adds `tag` and reserves `size` bytes for its argument at the end of the message; returns their offset in the buffer.
/// The caller writes all of them.
WireResult<size_t> osc_push_tag(OscWriter& writer, char tag, size_t size);
WireResult<void> osc_push_int(OscWriter& writer, int32_t value);
WireResult<void> osc_push_float(OscWriter& writer, float value);
/// `tag` is a TimeTag: seconds since 1900 in the high word.
WireResult<void> osc_push_timetag(OscWriter& writer, uint64_t tag);
/// T or F, with no bytes.
WireResult<void> osc_push_bool(OscWriter& writer, bool value);
/// Tag s.
WireResult<void> osc_push_string(OscWriter& writer, std::string_view text);
/// Tag s or S: the text and 1 to 4 NULs.
WireResult<void> osc_push_string_tagged(OscWriter& writer, char tag, std::string_view text);
/// Tag b: the size, the bytes, and NULs to a multiple of 4.
WireResult<void> osc_push_blob(OscWriter& writer, Bytes blob);
/// The message: the start of the buffer, `end` bytes, once any spare tag room is closed.
Bytes osc_message_finish(OscWriter& writer);
/// Moves the arguments back behind the padded tags, closing any spare room that `OscWriter::add` left.
void osc_close_tag_room(OscWriter& writer);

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

    OscBuffer(const OscBuffer&) = delete;
    OscBuffer& operator=(const OscBuffer&) = delete;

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
