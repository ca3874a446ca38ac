/*
 * Counts every refusal in the arena's metrics, then lets the limiter decide whether this one is
 * also logged.
 */
#include "orchestration/refusal_log.h"

#include "core/core.h"
#include "core/core_log.h"
#include "core/osc_message.h"
#include "core/shared_memory/arena.h"

namespace zelkor {

void RefusalLog::logRefusal(ZuzaraderCore* core, Bytes packet, const char* reason) {
    ZuzaraderArena* arena = coreArena(core);
    // Counted before the limiter, so the logged total includes refusals that got no line. Without
    // an arena it reads 0.
    const uint32_t refused = arena ? arena->metrics.messagesRefused.add() : 0;
    if (!mLimiter.admit())
        return;
    const std::string_view address = oscAddress(packet).substr(0, 64);
    corePrintf(
        core,
        "[engine] a message was refused on its way in: %.*s (%zu bytes): %s (%u refused since the engine started)",
        static_cast<int>(address.size()), address.empty() ? "" : address.data(), packet.size(), reason, refused);
}

} // namespace zelkor
