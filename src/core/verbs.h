// Sorts packets by their address: which thread answers a verb, and which verbs need no guest. Safe on any bytes.
#pragma once

#include "zuzarader/base/bytes.h"

#include <optional>

namespace zelkor {

inline constexpr std::string_view kVerbPrefix = "/zuzarader/";

/// What follows the prefix in a message's address. Empty for any other packet, and when the address has no NUL.
std::optional<std::string_view> verbOf(Bytes packet);

/// A verb that travels through the IN ring, in step with the engine's commands.
bool isCoreVerb(Bytes packet);

/// A verb that goes straight to the control drain.
bool isControlRingVerb(Bytes packet);

/// A verb that needs no guest, and so is served between guests too.
bool isControlVerb(Bytes packet);

/// A bundle, or a message whose address starts with a slash and ends in a NUL.
bool isRoutable(Bytes packet);

} // namespace zelkor
