// Reads a received OSC message in place.
//
// The whole message is checked once, at construction; after that every argument is known to lie inside the bytes.
// Nothing here throws, allocates or waits, so the audio thread may use it. The bytes must outlive the reader, and
// need no alignment.
//
//     const OscMessage message(bytes);
//     if (!message)
//         return refuse(message.fault());
//     const int32_t token = message[0].int32().value_or(0);
#pragma once

#include "zuzarader/base/bytes.h"

#include <optional>

namespace zelkor {

/// The text up to the first NUL, or all of it. Safe on any bytes.
inline std::string_view oscAddress(Bytes packet) {
    const std::string_view text = asText(packet);
    return text.substr(0, text.find('\0'));
}

/// One argument, or the lack of one. Each accessor is empty unless the argument has exactly that type.
class OscArgument {
public:
    OscArgument() = default;

    explicit operator bool() const { return tag() != 0; }
    /// 0 for a missing argument.
    char tag() const { return *mTag; }

    std::optional<int32_t> int32() const;
    std::optional<int64_t> int64() const;
    std::optional<float> float32() const;
    std::optional<double> float64() const;
    std::optional<uint64_t> timeTag() const;
    /// The tags T and F.
    std::optional<bool> boolean() const;
    /// A NUL follows the text.
    std::optional<std::string_view> string() const;
    std::optional<Bytes> blob() const;

    /// Any of the four kinds of number.
    std::optional<double> number() const;

    /// The argument after this one; a missing one after the last.
    OscArgument next() const;

private:
    friend class OscMessage;

    OscArgument(const char* tag, const char* data) : mTag(tag), mData(data) {}

    const char* mTag = "";
    const char* mData = nullptr;
};

/// The arguments that have not been read yet. Also a range: `for (OscArgument argument : message.arguments())`.
class OscArguments {
public:
    explicit OscArguments(OscArgument first) : mFront(first) {}

    bool empty() const { return !mFront; }
    OscArgument front() const { return mFront; }

    /// Takes the next argument whatever its type.
    OscArgument take() {
        const OscArgument taken = mFront;
        mFront = mFront.next();
        return taken;
    }

    /// Takes one argument for each value, in order. Stops with false at the first that is missing or of another type,
    /// and leaves that argument and the remaining values as they were.
    template <class... Values>
    bool read(Values&... values) {
        return (readOne(values) && ...);
    }

    /// Why `read` has just failed.
    const char* fault() const { return empty() ? "missing argument" : "wrong argument type"; }

    OscArguments begin() const { return *this; }
    std::default_sentinel_t end() const { return {}; }
    OscArgument operator*() const { return mFront; }
    void operator++() { take(); }
    bool operator==(std::default_sentinel_t) const { return empty(); }

private:
    bool readOne(int32_t& value) { return accept(value, mFront.int32()); }
    bool readOne(int64_t& value) { return accept(value, mFront.int64()); }
    bool readOne(float& value) { return accept(value, mFront.float32()); }
    bool readOne(double& value) { return accept(value, mFront.float64()); }
    bool readOne(bool& value) { return accept(value, mFront.boolean()); }
    bool readOne(std::string_view& value) { return accept(value, mFront.string()); }
    bool readOne(Bytes& value) { return accept(value, mFront.blob()); }

    template <class Value>
    bool accept(Value& value, const std::optional<Value>& found) {
        if (!found)
            return false;
        value = *found;
        take();
        return true;
    }

    OscArgument mFront;
};

class OscMessage {
public:
    explicit OscMessage(Bytes bytes);

    /// False for a malformed message, which has an address but no arguments.
    explicit operator bool() const { return mFault == nullptr; }
    /// What is wrong with the message; null when nothing is.
    const char* fault() const { return mFault; }

    Bytes bytes() const { return mBytes; }
    std::string_view address() const { return oscAddress(mBytes); }
    /// The type tags, without the comma.
    std::string_view tags() const { return mFirst.mTag; }

    /// False for a message that ends with its address, which counts as well-formed.
    bool hasTypeTags() const { return !mFault && mBytes.size() > alignUp(address().size() + 1, 4); }

    OscArguments arguments() const { return OscArguments(mFirst); }
    /// Walks from the first argument; a missing one beyond the last.
    OscArgument operator[](size_t index) const;

    /// The last int32 among the arguments: the token by which a client matches a reply to its request.
    std::optional<int32_t> lastInt32() const;

private:
    Bytes mBytes;
    const char* mFault;
    OscArgument mFirst;
};

} // namespace zelkor
