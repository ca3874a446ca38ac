// A strict reader of OSC packets. Everything it returns is a view into the caller's bytes, which need no alignment.
// Nothing here allocates, throws or waits. Messages are written with the `osc_push_` functions of `OscWriter`.
//
//     if (const auto message = osc_parse_message(packet))
//         for (OscArgs args = message->args; const auto arg = osc_next_arg(args);)
//             ...
#pragma once

#include "zuzarader/base/osc_writer.h"
#include "zuzarader/osc/time_tag.h"

#include <optional>
#include <variant>

namespace zuzarader {

/// How deep arrays may nest, and bundles too.
constexpr uint32_t kMaxOscDepth = 64;

enum class OscDecodeError {
    BadString,   ///< Not terminated, not padded or not UTF-8; also a message without type tags.
    BadAddress,  ///< Does not begin with "/".
    BadTypeTags, ///< Do not begin with ",".
    UnknownTag,
    Truncated,
    UnbalancedArray,
    NestedTooDeep,
    BadBundle,
};

struct OscFault {
    OscDecodeError kind;
    char tag = 0; ///< The unknown one.
};

/// What was decoded, or why nothing was.
template <class T>
class OscResult : public zelkor::Outcome<T, OscFault> {
public:
    using zelkor::Outcome<T, OscFault>::Outcome;
    OscResult(OscDecodeError kind) : zelkor::Outcome<T, OscFault>(OscFault{kind}) {}

    OscFault fault() const { return this->error(); }
};

enum class OscArgKind {
    int32,     ///< i
    float32,   ///< f
    int64,     ///< h
    float64,   ///< d
    timeTag,   ///< t
    character, ///< c
    colour,    ///< r
    midi,      ///< m
    boolean,   ///< T or F
    nil,       ///< N
    impulse,   ///< I
    string,    ///< s
    symbol,    ///< S
    blob,      ///< b
    uuid,      ///< u
    array,     ///< [ ... ]
};

/// The arguments not yet read. A copy goes on independently.
struct OscArgs {
    std::string_view tags;
    zelkor::Bytes data;
};

/// One argument. Only the accessor that goes with its kind may be called.
struct OscArg {
    OscArgKind kind;
    std::string_view tags; ///< Its tag; for an array, everything from bracket to bracket.
    zelkor::Bytes wire;    ///< Its bytes in the packet, without the padding.

    /// Also for a character, a colour and MIDI bytes.
    int32_t int32() const { return zelkor::loadBig<int32_t>(wire.data()); }
    float float32() const { return zelkor::loadBig<float>(wire.data()); }
    int64_t int64() const { return zelkor::loadBig<int64_t>(wire.data()); }
    double float64() const { return zelkor::loadBig<double>(wire.data()); }
    TimeTag timeTag() const { return zelkor::loadBig<TimeTag>(wire.data()); }
    bool boolean() const { return tags[0] == 'T'; }
    /// A string or a symbol. A NUL follows it.
    std::string_view text() const { return zelkor::asText(wire.first(wire.size() - 1)); }
    zelkor::Bytes blob() const { return wire.subspan(4); }
    OscArgs elements() const { return {tags.substr(1, tags.size() - 2), wire}; }
};

struct OscMessageView {
    std::string_view address;
    OscArgs args;
};

struct OscBundleView {
    TimeTag time;
    zelkor::Bytes elements;
};

using OscPacketView = std::variant<OscMessageView, OscBundleView>;

/// Checks the address and the type tags, but not the arguments.
OscResult<OscMessageView> osc_parse_header(zelkor::Bytes message);
/// Checks every argument too. Bytes after the last are ignored, and padding need not be zero.
OscResult<OscMessageView> osc_parse_message(zelkor::Bytes message);
/// Checks a message, or a bundle with everything in it.
OscResult<OscPacketView> osc_check_packet(zelkor::Bytes packet);

/// Reads a bundle's time, without looking at its elements. Empty for anything but a bundle.
std::optional<OscBundleView> osc_parse_bundle_header(zelkor::Bytes packet);

/// These two advance their argument. They end quietly at the first thing that is malformed.
std::optional<OscArg> osc_next_arg(OscArgs& args);
std::optional<OscPacketView> osc_next_bundle_element(zelkor::Bytes& elements);

/// Writes a decoded argument again, of whatever kind, with zeros for padding. An array goes in whole or not at all.
zelkor::WireResult<void> osc_push_arg(zelkor::OscWriter& writer, const OscArg& arg);
/// `osc_push_arg` for each argument in turn, up to the first that is refused.
zelkor::WireResult<void> osc_push_args(zelkor::OscWriter& writer, OscArgs args);

} // namespace zuzarader
