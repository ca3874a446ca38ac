/*
 * Turns a packet into calls of command handlers. performAtDepth sends a packet either to the
 * bundle loop or to the message path, and the loop hands its elements back to it one level deeper.
 * A message is split into address and arguments, its command is looked up, and a Request carries
 * both to CommandEntry_Perform. Elements run in order as they are cut off, so those before a
 * malformed one have already taken effect when the bundle is given up.
 */
#include "engine/commands/perform.h"

#include "engine/commands/command_table.h"
#include "engine/commands/osc_dump.h"
#include "engine/world_functions.h"

#include <utility>

namespace zelkor::engine {
namespace {

// Holds for a message, for a bundle and for the declared size of an element.
constexpr size_t kMaxPacketSize = 65536;
constexpr int kMaxBundleDepth = 8;
// Counted for each bundle on its own, not over the nested ones together.
constexpr int kMaxBundleElements = 256;
// The length is given because the closing zero is part of the mark; the literal alone would make a
// view of 7 characters.
constexpr std::string_view kBundleMark("#bundle\0", 8);
constexpr size_t kBundleHeaderSize = 16; // the mark and a time tag

void answerUnknownCommand(World& world, std::string_view name, Bytes message, const ReplyTarget& sender) {
    constexpr size_t kLongestEchoedName = kMaxReplySize - 33; // what the rest of the reply leaves
    DumpOSCMessage(world, kDumpText, message, "Command not found: ");
    SendFailReply(sender, name.substr(0, kLongestEchoedName), "Command not found");
}

void PerformOSCMessage(World& world, Bytes message, const ReplyTarget& sender) {
    if (message.empty() || message.size() > kMaxPacketSize)
        return World_Print(world, "ERROR: PerformOSCMessage invalid size: %zu", message.size());
    // Comes before the address is parsed, so that messages refused below are dumped as well.
    if (world.mDumpOSC != 0) [[unlikely]]
        DumpOSCMessage(world, world.mDumpOSC, message, "dumpOSC: ");

    // A message that begins with a zero byte gives its command's number in place of a name.
    const bool byNumber = message[0] == 0;
    // A name counts with its closing zero and padding: "/s_new" takes 8 bytes. Zero means that no
    // end was found.
    const size_t addressSize = byNumber ? 4 : osc_string_padded_length(message);
    if (addressSize == 0)
        return World_Print(world, "ERROR: Command name has no end inside the message (data size: %zu)", message.size());
    // Stops a numbered message of under 4 bytes before message[3] is read.
    if (addressSize > message.size())
        return World_Print(world, "ERROR: Integer command too short: %zu bytes", message.size());

    // Reads up to the first zero byte, which the check above has shown to exist. For a numbered
    // command the name is empty.
    const std::string_view name = asText(message).data();
    const CommandEntry* command = byNumber ? findCommand(message[3]) : findCommand(name);
    if (!command)
        return answerUnknownCommand(world, name, message, sender);

    const char* address = command->address.data();
    // Replies keep the client's spelling: "n_free" is answered without the slash, while a number
    // is answered with the full address.
    const bool withSlash = byNumber || name[0] == '/';
    const Bytes arguments = message.subspan(addressSize);
    Request request{world, OscArgReader(arguments), sender, address, address + (withSlash ? 0 : 1), arguments};
    CommandEntry_Perform(command->handler, request);
}

/// Takes the next element off the front of `rest`. Empty, after a log line, when the bundle is malformed there.
Bytes takeElement(World& world, Bytes& rest, int index) {
    if (rest.size() < 4) {
        World_Print(world, "ERROR: Bundle truncated at message %d (need 4 bytes, have %zu)", index, rest.size());
        return {};
    }
    const auto declared = loadBig<int32_t>(rest.data());
    const auto size = static_cast<size_t>(declared);
    rest = rest.subspan(4);

    // The sign is tested first, since a negative size turns into a huge one in the cast. The
    // remaining tests end with a size that fits and is a multiple of 4.
    if (declared <= 0)
        World_Print(world, "ERROR: Invalid message size %d at message %d", declared, index);
    else if (size > kMaxPacketSize)
        World_Print(world, "ERROR: Message %d too large: %d bytes", index, declared);
    else if (size > rest.size())
        World_Print(world, "ERROR: Message %d overflows bundle (size=%d, avail=%zu)", index, declared, rest.size());
    else if (size % 4 != 0)
        World_Print(world, "ERROR: Message %d size %d is not a multiple of 4", index, declared);
    else
        return std::exchange(rest, rest.subspan(size)).first(size);
    return {};
}

void performAtDepth(World& world, Bytes packet, const ReplyTarget& sender, int depth);

void PerformOSCBundle(World& world, Bytes bundle, const ReplyTarget& sender, int depth) {
    // The outermost bundle has depth 0, so nine levels run and a tenth is skipped; the bundle
    // around it goes on with its next element.
    if (depth > kMaxBundleDepth)
        return World_Print(world, "ERROR: Bundle nesting too deep (%d > %d), skipping", depth, kMaxBundleDepth);
    if (bundle.size() < kBundleHeaderSize)
        return World_Print(world, "ERROR: Bundle too small: %zu bytes (min 16)", bundle.size());
    if (bundle.size() > kMaxPacketSize)
        return World_Print(world, "ERROR: Bundle too large: %zu bytes", bundle.size());

    int performed = 0;
    for (Bytes rest = bundle.subspan(kBundleHeaderSize); !rest.empty() && performed < kMaxBundleElements; ++performed) {
        const Bytes element = takeElement(world, rest, performed);
        if (element.empty())
            break;
        performAtDepth(world, element, sender, depth + 1);
    }
    if (performed == kMaxBundleElements)
        World_Print(world, "WARNING: Bundle hit message limit (%d)", kMaxBundleElements);
    // Ends the bundle's own error setting. A nested bundle clears it for the enclosing one too, as
    // both share the field.
    world.mBundleErrorNotification = 0;
}

void performAtDepth(World& world, Bytes packet, const ReplyTarget& sender, int depth) {
    if (asText(packet).starts_with(kBundleMark))
        PerformOSCBundle(world, packet, sender, depth);
    else
        PerformOSCMessage(world, packet, sender);
}

} // namespace

void PerformOSCPacket(World& world, Bytes packet, const ReplyTarget& sender) {
    performAtDepth(world, packet, sender, 0);
}

void PerformCompletionMsg(World& world, Bytes completion, const ReplyTarget& sender) {
    if (completion.empty())
        return World_Print(world, "PerformCompletionMsg: empty completion message");
    PerformOSCPacket(world, completion, sender);
}

} // namespace zelkor::engine
