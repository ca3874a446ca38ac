// The one path by which the runtime's services log. Any thread but the audio thread may.
#pragma once

#include <string_view>

namespace zuzarader {

struct ZuzaraderCore;

/// `core` is whatever the service was given, and may be null. `text` does not end in a NUL.
using LogCallback = void (*)(ZuzaraderCore* core, std::string_view text);

/// The first callback stays for the life of the process; later calls, and null, change nothing.
void zuzarader_core_set_log(LogCallback callback);

/// Formats one line and hands it to the callback, or to standard error while there is none.
[[gnu::format(printf, 2, 3)]] void log_line(ZuzaraderCore* core, const char* format, ...);

} // namespace zuzarader
