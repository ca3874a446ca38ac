/*
 * Turns printf-style calls and whole strings into log lines, which all pass through `coreLogLine`
 * to the state's outbox, or to stderr when the core has no state or is closing. Holding and
 * flushing act on that same outbox. `logLineOf` works at the far end and takes the text back out
 * of a message.
 */
#include "core/core_log.h"

#include "core/core_state.h"
#include "core/osc_message.h"
#include "zuzarader/base/saturate.h"
#include "zuzarader/base/text.h"

namespace zelkor {
namespace {

/// Cuts the line at 1023 characters, on the stack.
[[gnu::format(printf, 2, 0)]] void formatCoreLog(ZuzaraderCore* core, const char* format, va_list arguments) {
    char buffer[kLogBufferBytes];
    coreLogLine(core, formatListInto(buffer, format, arguments));
}

} // namespace

void corePrintf(ZuzaraderCore* core, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    formatCoreLog(core, format, arguments);
    va_end(arguments);
}

void coreVprintf(ZuzaraderCore* core, const char* format, va_list arguments) { formatCoreLog(core, format, arguments); }

void coreLogLine(ZuzaraderCore* core, std::string_view line) {
    if (const StateRef state(core); state)
        state->outbox.logLine(line);
    else
        printOnStderr(line);
}

int32_t coreLogSink(ZuzaraderCore* core, std::string_view text) {
    if (text.empty())
        return 0;
    coreLogLine(core, text);
    return saturate<int32_t>(text.size());
}

void coreHoldLog(ZuzaraderCore* core) {
    if (const StateRef state(core); state)
        state->outbox.holdLog();
}

void coreFlushHeldLog(ZuzaraderCore* core) {
    if (const StateRef state(core); state)
        state->outbox.flushHeldLog();
}

std::optional<std::string_view> logLineOf(Bytes message) {
    // The 16 characters of "/zuzarader/debug" pad to 20 bytes, and ",s" pads to 4.
    constexpr size_t kTextOffset = 24; // After the padded address and ",s".
    if (message.size() < kTextOffset || !asText(message).starts_with(kLogAddress))
        return std::nullopt;
    // An OSC string ends in a null just as an address does, so the address reader yields the text.
    return oscAddress(message.subspan(kTextOffset));
}

} // namespace zelkor
