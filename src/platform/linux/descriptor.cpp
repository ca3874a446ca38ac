/*
 * Closes descriptors and sleeps on several at once. `waitForInput` turns its list into poll
 * entries, `pollUntil` waits on them, and the marks the system leaves there become the bits of the
 * result.
 */
#include "platform/descriptor.h"

#include "platform/linux/last_error.h"
#include "platform/linux/poll.h"
#include "platform/linux/timespec.h"

#include <unistd.h>

#include <algorithm>

namespace zelkor::platform {

// The number is given up before the system call, so closing again, as the destructor does, touches
// nothing and returns true.
bool Descriptor::close() { return mNumber < 0 || ::close(std::exchange(mNumber, -1)) == 0; }

std::error_code pollUntil(std::span<pollfd> entries, Deadline deadline) {
    while (true) {
        timespec left{};
        // Worked out anew on each turn, so signals cannot stretch the wait. A deadline already
        // past gives zero, which still polls once.
        if (deadline)
            left = toTimespec(std::max(*deadline - MonotonicClock::now(), MonotonicClock::duration::zero()));
        const int ready = ppoll(entries.data(), entries.size(), deadline ? &left : nullptr, nullptr);
        if (ready > 0)
            return {};
        if (ready == 0)
            return make_error_code(std::errc::timed_out);
        if (errno != EINTR)
            return lastError();
    }
}

Result<ReadySet> waitForInput(std::initializer_list<const Descriptor*> watched, Deadline deadline) {
    if (watched.size() > kMaxWatched)
        return make_error_code(std::errc::invalid_argument);

    pollfd entries[kMaxWatched];
    size_t count = 0;
    // `ppoll` skips a negative number and leaves its `revents` at 0, so null and empty entries
    // keep their place in the bit order.
    for (const Descriptor* descriptor : watched)
        entries[count++] = {.fd = descriptor ? descriptor->number() : -1, .events = POLLIN, .revents = 0};

    if (const std::error_code error = pollUntil({entries, count}, deadline); error && error != std::errc::timed_out)
        return error;

    ReadySet ready;
    for (size_t i = 0; i < count; ++i)
        ready[i] = entries[i].revents != 0;
    return ready;
}

} // namespace zelkor::platform
