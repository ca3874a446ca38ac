// How the MIDI and game-controller verbs read their arguments. Nothing here allocates or waits.
#pragma once

#include "zuzarader/osc/wire.h"

namespace zuzarader {

// Why a verb was refused.
inline constexpr const char* kMalformedVerb = "malformed";
inline constexpr const char* kUnknownVerb = "unknown zuzarader verb";

// Each takes the next argument whatever its type, and is empty when that is missing or of the wrong kind.

/// A string or a symbol.
std::optional<std::string_view> read_text_arg(OscArgs& args);
/// Any number. An int64 gives its low half, and a float its whole part.
std::optional<int32_t> read_int_arg(OscArgs& args);
/// Any number.
std::optional<double> read_real_arg(OscArgs& args);

/// The last argument if it is a time tag, else 0.
TimeTag trailingTimeTag(OscArgs args);

} // namespace zuzarader
