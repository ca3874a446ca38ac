// The shapes of the queues of outbound sinks, as the core installs them for every guest. For a control call.
#pragma once

#include "zuzarader/sinks/sinks.h"

#include <string_view>

namespace zelkor {

// A size of cell in bytes, a colon and a count of cells, for each class, separated by commas.
inline constexpr std::string_view kOscSinkClasses = "1024:16,8192:2,16384:2,32768:2,65536:2";
inline constexpr std::string_view kMidiSinkClasses = "16:256,65536:2";

/// Installs the classes that `text` lists for sinks of that type: at most 8, each number decimal and below 2^32, with
/// blanks allowed around it. False, and nothing changed, for a syntax error, a ninth class, or classes that the
/// service refuses.
bool parseSinkClasses(zuzarader::SinkService* sinks, zuzarader::SinkType type, std::string_view text);

} // namespace zelkor
