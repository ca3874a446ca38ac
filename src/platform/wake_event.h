// Interrupts a thread that sleeps in `waitForInput`. Any thread may signal; nothing here blocks.
#pragma once

#include "platform/descriptor.h"

namespace zelkor::platform {

class WakeEvent {
public:
    static Result<WakeEvent> create();

    /// The event then reads as ready, for every waiter, until it is cleared.
    void signal() const;
    void clear() const;

    const Descriptor& descriptor() const { return mDescriptor; }

private:
    explicit WakeEvent(Descriptor descriptor) : mDescriptor(std::move(descriptor)) {}

    Descriptor mDescriptor;
};

} // namespace zelkor::platform
