#include "core/core_log.h"

#include "core/core_state.h"
#include "core/osc_message.h"
#include "zuzarader/base/text.h"

namespace zelkor {

void corePrintf(ZuzaraderCore* core, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    coreVprintf(core, format, arguments);
    va_end(arguments);
}

void coreVprintf(ZuzaraderCore* core, const char* format, va_list arguments) {
    char buffer[kLogBufferBytes];
    coreLogLine(core, formatListInto(buffer, format, arguments));
}

void coreLogLine(ZuzaraderCore* core, std::string_view line) {
    if (const StateRef state(core); state)
        state->outbox.logLine(line);
    else
        printOnStderr(line);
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
    constexpr size_t kTextOffset = 24; // After the padded address and ",s".
    if (message.size() < kTextOffset || !asText(message).starts_with(kLogAddress))
        return std::nullopt;
    return oscAddress(message.subspan(kTextOffset));
}

} // namespace zelkor
