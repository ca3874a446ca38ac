// Inputs that are a run of OSC packets, each behind its length as on a stream, and their mutation.
#pragma once

#include "support/mutator.h"

#include <string>

namespace zelkor::fuzz {

/// Each packet gets memory of its own, so that reading past its end is seen. A length that is too long takes the rest.
std::vector<Input> splitPackets(Bytes input);
Input joinPackets(const std::vector<Input>& packets);

/// What new messages are made of.
struct Vocabulary {
    /// An address, and after a space its usual type tags. Without the space any tags are tried.
    std::vector<std::string> forms;
    std::vector<std::string> words;
    /// A blob is one of these, or another message.
    std::vector<Input> blobs;

    Input message(std::string_view form, Mutator& mutator) const;
    /// Every form once, a few to an input.
    std::vector<Input> seeds() const;
    void mutate(Input& input, Mutator& mutator) const;
};

/// Ends the process unless the message's tags and data agree.
void requireWellFormed(Bytes reply);

} // namespace zelkor::fuzz
