/*
 * Turns elapsed time into tokens and spends them on cues, in millionths so that fractions carry
 * over between calls. A request is cut first to what the port's bucket holds, then to what the
 * sender's holds, and both pay for the result. Calls must not overlap, since a request can change
 * both buckets and replace a sender's entry.
 */
#include "zuzarader/osc_net/cue_limiter.h"

#include <algorithm>
#include <span>

namespace zuzarader {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;
using zelkor::platform::IpAddress;

/// So a rate of r adds r tokens each microsecond.
constexpr uint64_t kTokensPerCue = 1'000'000;

} // namespace

CueLimiter::Bucket CueLimiter::Bucket::full(uint32_t rate, TimePoint now) { return {rate * kTokensPerCue, now}; }

uint32_t CueLimiter::Bucket::refill(uint32_t rate, TimePoint now) {
    // One second fills any bucket, and stopping there keeps the product in range.
    const uint64_t elapsed = std::clamp<microseconds>(duration_cast<microseconds>(now - refilled), 0s, 1s).count();
    // At 1000 cues a second, 2500 microseconds add 2,500,000 tokens: two whole cues are returned
    // and the half stays.
    tokens = std::min(tokens + elapsed * rate, rate * kTokensPerCue);
    refilled = now;
    return static_cast<uint32_t>(tokens / kTokensPerCue);
}

CueLimiter::Bucket& CueLimiter::bucketOf(const IpAddress& sender, TimePoint now) {
    const std::span known(mSenders.data(), mSenderCount);
    if (const auto entry = std::ranges::find(known, sender, &SenderBucket::address); entry != known.end())
        return entry->bucket;

    const auto lastSeen = [](const SenderBucket& entry) { return entry.bucket.refilled; };
    // With the table full, the sender seen longest ago loses its entry, and would come back to a
    // full bucket.
    SenderBucket& entry =
        mSenderCount < kMaxSenders ? mSenders[mSenderCount++] : *std::ranges::min_element(known, {}, lastSeen);
    entry = {sender, Bucket::full(mRates.perSender, now)};
    return entry.bucket;
}

uint32_t CueLimiter::cue_rate_limit(const IpAddress& sender, TimePoint now, uint32_t wanted) {
    if (mRates.perPort != 0)
        wanted = std::min(wanted, mPort.refill(mRates.perPort, now));
    if (mRates.perSender != 0) {
        Bucket& own = bucketOf(sender, now);
        wanted = std::min(wanted, own.refill(mRates.perSender, now));
        own.tokens -= wanted * kTokensPerCue;
    }
    // Charged last, so that cues refused by the sender's bucket cost the port nothing: of 10
    // wanted, with 8 in the port's bucket and 3 in the sender's, each pays for 3.
    if (mRates.perPort != 0)
        mPort.tokens -= wanted * kTokensPerCue;
    return wanted;
}

} // namespace zuzarader
