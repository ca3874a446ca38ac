/*
 * Turns words into OSC packets, and the engine's replies, log and node tree back into text, so
 * that a test can compare plain strings. A request goes through message and ask, which sends it,
 * runs a block and joins the replies; logOf does the same but keeps the log.
 */
#include "engine/commands/command_rig.h"

#include <sstream>

namespace zelkor::test {
namespace {

// The form of a number picks its OSC type: "3" is an int32, "0.5" a float, "2.5d" a double and
// "5h" an int64. "1e5" has no point, so it becomes the int32 100000.
void addWord(OscWriter& writer, const std::string& word) {
    char* end = nullptr;
    const double number = std::strtod(word.c_str(), &end);
    const std::string_view suffix = end;
    // The string test must come before the suffix tests: for a lone "h" strtod stops at the start,
    // so the suffix is the whole word and would otherwise give the int64 0.
    if (word == "[" || word == "]")
        writer.add(static_cast<OscFlag>(word[0]));
    else if (end == word.c_str())
        writer.add(word);
    else if (suffix == "d")
        writer.add(number);
    else if (suffix == "h")
        writer.add(static_cast<int64_t>(number));
    else if (word.find('.') != std::string::npos)
        writer.add(static_cast<float>(number));
    else
        writer.add(static_cast<int32_t>(number));
}

// The first line is known by its address, not its text, so equal lines still get their separators.
std::string join(const Lines& lines, std::string_view separator) {
    std::string text;
    for (const std::string& line : lines)
        text.append(&line == lines.data() ? "" : separator).append(line);
    return text;
}

// The node must be a group, as the cast is unchecked. An empty group gives "2()".
std::string childrenOf(const engine::Node& group) {
    Lines children;
    for (const engine::Node* node = static_cast<const engine::Group&>(group).mHead; node; node = node->mNext)
        children.push_back(std::to_string(node->mID) + (node->mIsGroup ? "(" + childrenOf(*node) + ")" : ""));
    return join(children, " ");
}

} // namespace

Packet message(std::string_view text) {
    // A command may be addressed by its name alone, which the server's own encoder never writes.
    const std::string_view address = text.substr(0, text.find(' '));
    // The arguments are encoded under the placeholder "/", which is then replaced. Without a space
    // in the text the address is all of it, and no words remain.
    return readdressed(buildOscMessageWith("/",
                                           [&](OscWriter& writer) {
                                               std::istringstream words(std::string(text.substr(address.size())));
                                               for (std::string word; words >> word;)
                                                   addWord(writer, word);
                                           }),
                       address);
}

CommandRig::CommandRig(const RigSettings& settings) : EngineRig(settings) {
    Def pad("pad");
    pad.addControl("gain", {1});
    pad.addControl("chord", {2, 3, 4});
    load(pad);
}

std::string CommandRig::ask(Bytes packet) {
    sendPacket(packet);
    process(1);
    return join(takeReplies(), " | ");
}

void CommandRig::expect(std::initializer_list<Exchange> exchanges) {
    for (const Exchange& exchange : exchanges)
        EXPECT_EQ(ask(exchange.request), exchange.replies) << "in answer to " << exchange.request;
}

// Older lines are taken first, so that the result holds only what this packet caused.
std::string CommandRig::logOf(Bytes packet) {
    takeLog();
    ask(packet);
    return join(takeLog(), "");
}

std::string CommandRig::tree() { return childrenOf(*world().mTopGroup); }

} // namespace zelkor::test
