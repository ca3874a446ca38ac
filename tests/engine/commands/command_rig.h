// Conversations with an engine, written as text in the form of `oscText`.
#pragma once

#include "engine/hidden_world.h"
#include "engine/osc_arg_reader.h"
#include "support/engine_rig.h"

#include <gmock/gmock.h>

namespace zelkor::test {

/// An address and its arguments, between spaces. A word that is no number and no bracket is a string.
Packet message(std::string_view text);

/// A message, and all that the engine sends for it by the end of the next block, with " | " between the replies.
struct Exchange {
    std::string_view request;
    std::string_view replies = "";
};

/// It has the definition "pad", which has no units and the controls gain = 1 and chord = 2 3 4.
class CommandRig : public EngineRig {
public:
    explicit CommandRig(const RigSettings& settings = {});

    /// Sends a packet, runs a block, and returns the replies.
    std::string ask(Bytes packet);
    std::string ask(std::string_view request) { return ask(message(request)); }
    void expect(std::initializer_list<Exchange> exchanges);

    /// The same, but returns what was logged, as one text.
    std::string logOf(Bytes packet);
    std::string logOf(std::string_view request) { return logOf(message(request)); }

    /// The ids below the root in order, with each group's children in brackets: "1(10 11) 12".
    std::string tree();
};

} // namespace zelkor::test
