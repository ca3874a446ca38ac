// OSC for tests: bundles to send, and messages as text to compare.
#pragma once

#include "zuzarader/base/osc_writer.h"

#include <string>
#include <vector>

namespace zelkor::test {

using Packet = std::vector<uint8_t>;

Packet oscBundle(uint64_t timeTag, const std::vector<Packet>& elements);

/// `message` under another address, which may be one that the server's own encoder refuses to write: without its
/// "/", or a number.
Packet readdressed(Bytes message, std::string_view address);

/// `buildOscMessage` for any address.
template <class... Arguments>
Packet anyOscMessage(std::string_view address, const Arguments&... arguments) {
    return readdressed(buildOscMessage("/", arguments...), address);
}

/// The address and the arguments, with spaces between them: `/b_info 3 1024 2 48000.0`. A float always has a point or
/// an exponent; a double ends in d, a 64-bit integer in h and a time tag in t; a blob is its length, as `<12>`.
/// A message whose tags and data do not match ends in " MALFORMED".
std::string oscText(Bytes message);

/// Whether the tags and data match, judged by the bytes: a message's own text may end in " MALFORMED".
bool oscWellFormed(Bytes message);

} // namespace zelkor::test
