/*
 * Turns an error code into the text that clients read, by using the code as an index into a table
 * of format strings.
 */
#include "engine/errors.h"

#include "engine/error_text.h"
#include "zuzarader/base/text.h"

namespace zelkor::engine {
namespace {

constexpr std::array kFormats = {
    "none",
    "failed",
    "Node %i not found",
    "target Node %i not found",
    "Group %i not found",
    "SynthDef not found",
    "no such command",
    "wrong argument type",
    "index out of range",
    "access denied",
    "no reply port",
    "invalid control index",
    "already logged in",
    "not logged in",
    "too many users",
    "too many nodes",
    "duplicate node ID",
    "negative node IDs are reserved",
    "can't replace group 0",
    "out of real time memory",
    "unsupported header format",
    "unsupported sample format",
    "buf gen routine not found",
    "command queue full",
};
// Catches an added or missing text, but not two in the wrong order.
static_assert(kFormats.size() == static_cast<size_t>(Error::commandQueueFull) + 1);

} // namespace

std::string_view ErrorText(Error error, ErrorTextBuffer& buffer, int32_t nodeID) {
    const auto code = static_cast<size_t>(error);
    // A code outside the table gets a fixed text instead of reading past the end. The longest
    // result, "target Node -2147483648 not found", has 33 characters and fits the 40-byte buffer.
    return formatInto(buffer, code < kFormats.size() ? kFormats[code] : "unknown error", nodeID);
}

} // namespace zelkor::engine
