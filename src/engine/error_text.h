// The texts of the engine's errors, as clients see them in "/fail".
#pragma once

#include "engine/errors.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace zelkor::engine {

using ErrorTextBuffer = std::array<char, 40>;

/// Writes the error's text into `buffer`, with a zero byte after it. The texts about a missing node name `nodeID`.
std::string_view ErrorText(Error error, ErrorTextBuffer& buffer, int32_t nodeID = 0);

} // namespace zelkor::engine
