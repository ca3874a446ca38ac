// Counts the messages that are turned away on their way in, and logs one of them a second. Any thread may call, the
// audio thread included.
#pragma once

#include "core/core_handle.h"
#include "zuzarader/base/bytes.h"
#include "zuzarader/base/rate_limiter.h"

namespace zelkor {

class RefusalLog {
public:
    /// `core` may be null.
    void logRefusal(ZuzaraderCore* core, Bytes packet, const char* reason);

private:
    RateLimiter mLimiter = RateLimiter::oncePer(std::chrono::seconds(1));
};

} // namespace zelkor
