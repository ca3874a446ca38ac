/*
 * Wraps an eventfd counter that stays readable from the first `signal` until `clear`, so a signal
 * sent before anyone waits is kept.
 */
#include "platform/wake_event.h"

#include "platform/linux/last_error.h"

#include <sys/eventfd.h>

namespace zelkor::platform {

Result<WakeEvent> WakeEvent::create() {
    Descriptor descriptor(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!descriptor)
        return lastError();
    return WakeEvent(std::move(descriptor));
}

void WakeEvent::signal() const { eventfd_write(mDescriptor.number(), 1); }

// One read resets the counter however many signals it holds, and returns at once when there are
// none.
void WakeEvent::clear() const {
    eventfd_t signals;
    eventfd_read(mDescriptor.number(), &signals);
}

} // namespace zelkor::platform
