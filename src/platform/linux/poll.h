#pragma once

#include "platform/time.h"

#include <poll.h>

#include <span>
#include <system_error>

namespace zelkor::platform {

/// `poll` to a deadline, through any signals. `std::errc::timed_out` when no entry has an event by then.
std::error_code pollUntil(std::span<pollfd> entries, Deadline deadline);

} // namespace zelkor::platform
