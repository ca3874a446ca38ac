/*
 * Formats a message as one log line of text, of hex, or one of each, in a fixed buffer on the
 * stack. The text form writes the address first, because what follows it is what the argument
 * reader is built on. Arguments are then added until they run out or the line is nearly full.
 */
#include "engine/commands/osc_dump.h"

#include "engine/osc_arg_reader.h"
#include "engine/world_functions.h"
#include "zuzarader/base/text.h"

namespace zelkor::engine {
namespace {

// No argument is begun at or past this column, which leaves room in the 1024 bytes for the closing
// bracket unless the last argument is a long one.
constexpr size_t kLastArgumentColumn = 960;
constexpr size_t kMaxHexBytes = 64;

/// A log line that is written piece by piece. What does not fit is cut.
class Line {
public:
    [[gnu::format(printf, 2, 3)]] void add(const char* format, ...) {
        va_list values;
        va_start(values, format);
        // Each piece starts where the last one ended, and mLength grows by what was written, not
        // by what was asked for.
        mLength += formatListInto(std::span(mText).subspan(mLength), format, values).size();
        va_end(values);
    }

    size_t length() const { return mLength; }
    void print(World& world) const { World_Print(world, "%s", mText); }

private:
    char mText[1024] = {};
    size_t mLength = 0;
};

const char* textOfValuelessTag(char tag) {
    switch (tag) {
    case 'T': return ", true";
    case 'F': return ", false";
    case 'N': return ", nil";
    case '[': return ", [";
    case ']': return " ]";
    default: return ", ?";
    }
}

void addArgument(Line& line, OscArgReader& args) {
    // Without type tags the arguments are shown as integers.
    switch (const char tag = args.isTyped() ? args.nextTag() : 'i') {
    case 'i': return line.add(", %d", args.getInt());
    case 'f':
    case 'd': return line.add(", %g", args.getDouble());
    case 's': return line.add(", \"%s\"", args.getString()->data());
    case 'b': return line.add(", DATA[%zu]", args.getBlob().size());
    // The skip moves the reader past a tag that no getter consumed; without it the loop in
    // dumpText would meet the same tag again.
    default: args.skip(); return line.add("%s", textOfValuelessTag(tag));
    }
}

/// Returns the bytes after the address.
Bytes addAddress(Line& line, Bytes message) {
    // A leading zero byte marks a numbered command: the bytes 0 0 0 9 print as 9.
    if (message.size() >= 4 && message[0] == 0) {
        line.add("%d", loadBig<int32_t>(message.data()));
        return message.subspan(4);
    }
    if (const size_t size = osc_string_padded_length(message)) {
        line.add("\"%s\"", asText(message).data());
        return message.subspan(size);
    }
    line.add("<name without an end>");
    // With no end to the address there is no telling where arguments start, so none are shown.
    return {};
}

void dumpText(World& world, Bytes message, const char* prefix) {
    Line line;
    line.add("%s[ ", prefix);
    for (OscArgReader args(addAddress(line, message)); args.hasMore() && line.length() < kLastArgumentColumn;)
        addArgument(line, args);
    line.add(" ]\n");
    line.print(world);
}

void dumpHex(World& world, Bytes message) {
    Line line;
    line.add("OSC HEX (%zu bytes): ", message.size());
    for (const uint8_t byte : message.first(std::min(message.size(), kMaxHexBytes)))
        line.add("%02x ", byte);
    // A message of 100 bytes shows its first 64 and then the dots; the count in front still says
    // 100.
    line.add("%s\n", message.size() > kMaxHexBytes ? "..." : "");
    line.print(world);
}

} // namespace

void DumpOSCMessage(World& world, int32_t mode, Bytes message, const char* prefix) {
    // The bits are independent, so mode 3 writes both forms.
    if (mode & kDumpText)
        dumpText(world, message, prefix);
    if (mode & kDumpHex)
        dumpHex(world, message);
}

} // namespace zelkor::engine
