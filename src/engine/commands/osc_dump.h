// Writes a message to the log, for "/dumpOSC" and for commands that do not exist. Takes any bytes; allocates nothing.
#pragma once

#include "engine/world.h"
#include "zuzarader/base/bytes.h"

namespace zelkor::engine {

/// The bits of a dump mode.
inline constexpr int32_t kDumpText = 1;
inline constexpr int32_t kDumpHex = 2;

/// `prefix` opens the text form.
void DumpOSCMessage(World& world, int32_t mode, Bytes message, const char* prefix);

} // namespace zelkor::engine
