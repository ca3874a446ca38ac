// Token buckets for the cue port as a whole and for each sender. A rate of r allows r cues a second, and bursts of r.
// It never allocates, and keeps only the senders seen most recently. One thread at a time.
#pragma once

#include "platform/socket_address.h"
#include "platform/time.h"

namespace zuzarader {

/// Cues a second; 0 is no limit.
struct CueRates {
    uint32_t perPort = 2000;
    uint32_t perSender = 1000;
};

class CueLimiter {
public:
    using TimePoint = zelkor::platform::MonotonicClock::time_point;

    /// Every bucket starts full.
    CueLimiter(CueRates rates, TimePoint now) : mRates(rates), mPort(Bucket::full(rates.perPort, now)) {}

    /// Grants as many of the wanted cues as both buckets hold.
    uint32_t cue_rate_limit(const zelkor::platform::IpAddress& sender, TimePoint now, uint32_t wanted);

    CueRates rates() const { return mRates; }

private:
    static constexpr size_t kMaxSenders = 64;

    struct Bucket {
        static Bucket full(uint32_t rate, TimePoint now);
        /// Returns the whole cues that it then holds.
        uint32_t refill(uint32_t rate, TimePoint now);

        uint64_t tokens = 0; ///< Millionths of a cue.
        TimePoint refilled;
    };

    struct SenderBucket {
        zelkor::platform::IpAddress address;
        Bucket bucket;
    };

    Bucket& bucketOf(const zelkor::platform::IpAddress& sender, TimePoint now);

    CueRates mRates;
    Bucket mPort;
    std::array<SenderBucket, kMaxSenders> mSenders;
    size_t mSenderCount = 0;
};

} // namespace zuzarader
