// The one road of every log line: it becomes a "/zuzarader/debug" message on the egress rings.
//
// Any thread may log, the audio thread included. Before the core has an arena a line is held, when holding is on, or
// else printed on stderr; once it has one, a line that finds the ring full is lost and counted.
#pragma once

#include "core/core_handle.h"
#include "zuzarader/base/bytes.h"

#include <cstdarg>
#include <optional>

namespace zelkor {

/// Logs at most 1023 characters. `core` may be null.
[[gnu::format(printf, 2, 3)]] void corePrintf(ZuzaraderCore* core, const char* format, ...);
[[gnu::format(printf, 2, 0)]] void coreVprintf(ZuzaraderCore* core, const char* format, va_list arguments);
void coreLogLine(ZuzaraderCore* core, std::string_view line);
/// A line handed over whole, as the runtime's services hand theirs. Returns its length; an empty one is not logged.
int32_t coreLogSink(ZuzaraderCore* core, std::string_view text);

/// Holds up to 256 lines until the arena is live or `coreFlushHeldLog` is called. The core must have its state.
void coreHoldLog(ZuzaraderCore* core);
void coreFlushHeldLog(ZuzaraderCore* core);

/// The line in a message read from the egress rings; empty for any other message.
std::optional<std::string_view> logLineOf(Bytes message);

} // namespace zelkor
