// What the cue server's threads share: the host's callbacks, the limiter and the log limits. It turns datagrams into
// cues: limits them, checks them and readdresses their messages. Any thread may call.
#pragma once

#include "zuzarader/base/rate_limiter.h"
#include "zuzarader/osc/wire.h"
#include "zuzarader/osc_net/cue_limiter.h"
#include "zuzarader/osc_net/osc_net.h"

#include <mutex>

namespace zuzarader {

class CueState {
public:
    static constexpr size_t kMaxDatagramBytes = 65536;
    /// The new address, the sender and their tags add at most 76 bytes.
    static constexpr size_t kMaxCueBytes = kMaxDatagramBytes + 76;

    CueState(ZuzaraderCore* log, CueCallbacks callbacks) : mLog(log), mCallbacks(std::move(callbacks)) {}

    void setEnabled(bool enabled) { mEnabled = enabled; }
    void setRates(CueRates rates);

    /// The cues are built in `scratch`, which holds `kMaxCueBytes`.
    void forward(zelkor::Bytes datagram, const zelkor::platform::SocketAddress& sender, zelkor::MutableBytes scratch);

private:
    static constexpr uint64_t kLinesOfEachKind = 5;

    uint32_t grant(const zelkor::platform::IpAddress& sender, uint32_t wanted);
    void report_dropped_cues(const zelkor::platform::IpAddress& sender, uint32_t count);
    /// Hands on the first `allowed` messages, depth first and in the packet's order.
    void forward_cues(const OscPacketView& packet, uint32_t allowed, const zelkor::platform::SocketAddress& sender,
                      const std::string& host, zelkor::MutableBytes scratch);

    ZuzaraderCore* mLog;
    CueCallbacks mCallbacks;
    std::atomic<bool> mEnabled = false;
    zelkor::RateLimiter mMalformedLines = zelkor::RateLimiter::firstThenEvery(kLinesOfEachKind, 0);
    zelkor::RateLimiter mDropLines = zelkor::RateLimiter::firstThenEvery(kLinesOfEachKind, 0);
    std::mutex mMutex; ///< Guards the limiter. Never held during a callback.
    CueLimiter mLimiter{{}, zelkor::platform::MonotonicClock::now()};
};

} // namespace zuzarader
