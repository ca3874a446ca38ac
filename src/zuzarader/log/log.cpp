/*
 * Formats log lines in a stack buffer and passes each to one process-wide callback, held in an
 * atomic so that logging threads read it without a lock.
 */
#include "zuzarader/log/log.h"

#include "zuzarader/base/text.h"

#include <atomic>
#include <cstdio>

namespace zuzarader {
namespace {

constexpr size_t kMaxLineBytes = 1024;

std::atomic<LogCallback> gCallback = nullptr;

} // namespace

void zuzarader_core_set_log(LogCallback callback) {
    LogCallback none = nullptr;
    // The exchange succeeds only while the stored pointer is null, so a second callback loses and
    // a null argument swaps null for null.
    gCallback.compare_exchange_strong(none, callback);
}

void log_line(ZuzaraderCore* core, const char* format, ...) {
    char buffer[kMaxLineBytes];
    va_list arguments;
    va_start(arguments, format);
    const std::string_view line = zelkor::formatListInto(buffer, format, arguments);
    va_end(arguments);

    if (const LogCallback callback = gCallback.load())
        callback(core, line);
    else
        std::fprintf(stderr, "%s\n", line.data());
}

} // namespace zuzarader
