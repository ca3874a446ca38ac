/*
 * Takes a datagram through limiting, checking and rewriting to the host's callback. One cue is
 * paid for first, then the packet is checked and its messages counted, and the rest are paid for
 * together; the messages that were granted are then rebuilt one by one in the caller's scratch
 * buffer. The mutex is held only around the limiter, so threads can parse and call back at the
 * same time, each with a scratch buffer of its own.
 */
#include "zuzarader/osc_net/cue_state.h"

#include "zuzarader/osc/wire.h"

namespace zuzarader {

using namespace zelkor::platform;
using zelkor::Bytes;

namespace {

/// Depth first, in the packet's order.
void forEachMessage(const OscPacketView& packet, const auto& visit) {
    if (const auto* message = std::get_if<OscMessageView>(&packet))
        return visit(*message);
    for (Bytes elements = std::get<OscBundleView>(packet).elements;
         const auto element = osc_next_bundle_element(elements);)
        forEachMessage(*element, visit);
}

/// Messages inside bundles count at any depth.
uint32_t count_messages(const OscPacketView& packet) {
    uint32_t messages = 0;
    // Stays at the maximum instead of wrapping round to a small count.
    forEachMessage(packet, [&](const OscMessageView&) { messages += messages < UINT32_MAX ? 1 : 0; });
    return messages;
}

/// The sender, its port, and the message's address and arguments, after the cue's address.
zelkor::WireResult<void> encode_cue(zelkor::OscWriter& cue, const std::string& host, uint16_t port,
                                    const OscMessageView& message) {
    if (auto pushed = osc_push_string(cue, host); !pushed)
        return pushed;
    if (auto pushed = osc_push_int(cue, port); !pushed)
        return pushed;
    if (auto pushed = osc_push_string(cue, message.address); !pushed)
        return pushed;
    return osc_push_args(cue, message.args);
}

} // namespace

// Replacing the whole limiter also empties its table of senders, so nothing spent under the old
// rates counts against the new ones.
void CueState::setRates(CueRates rates) {
    const std::lock_guard guard(mMutex);
    mLimiter = CueLimiter(rates, MonotonicClock::now());
}

uint32_t CueState::grant(const IpAddress& sender, uint32_t wanted) {
    const std::lock_guard guard(mMutex);
    // The clock is read under the lock, so that one thread's grant cannot carry an earlier time
    // than the grant before it.
    return mLimiter.cue_rate_limit(sender, MonotonicClock::now(), wanted);
}

void CueState::forward(Bytes datagram, const SocketAddress& sender, zelkor::MutableBytes scratch) {
    if (!mEnabled)
        return;
    // The first cue is paid for before anything is parsed, so that a flood costs next to nothing.
    if (grant(sender.ip, 1) == 0)
        return report_dropped_cues(sender.ip, 1);

    const std::string host = sender.ip.text();
    const auto packet = osc_check_packet(datagram);
    // A malformed datagram has already cost its sender one cue, and is not counted as dropped.
    if (!packet) {
        if (mMalformedLines.admit())
            log_line(mLog, "[osc] dropped malformed inbound OSC from %s (%zu bytes)", host.c_str(), datagram.size());
        return;
    }

    const uint32_t messages = count_messages(*packet);
    // The first message is already paid for. If a bundle of 5 is granted 2 of the other 4, then 3
    // are forwarded and 2 reported as dropped.
    const uint32_t allowed = messages > 1 ? 1 + grant(sender.ip, messages - 1) : messages;

    forward_cues(*packet, allowed, sender, host, scratch);
    if (allowed < messages)
        report_dropped_cues(sender.ip, messages - allowed);
}

void CueState::forward_cues(const OscPacketView& packet, uint32_t allowed, const SocketAddress& sender,
                            const std::string& host, zelkor::MutableBytes scratch) {
    uint32_t seen = 0;
    // The walk cannot be cut short, so messages past the limit are visited and skipped.
    forEachMessage(packet, [&](const OscMessageView& message) {
        if (++seen > allowed)
            return;
        // Each cue overwrites the last one in the scratch buffer, which is why its bytes are good
        // only during the callback. A message that cannot be encoded is left out and the walk goes
        // on.
        zelkor::OscWriter cue(scratch, "/external-osc-cue");
        if (!cue.keep(encode_cue(cue, host, sender.port, message)).error())
            mCallbacks.on_cue(cue.finish());
        else if (mMalformedLines.admit())
            log_line(mLog, "[osc] a cue from %s could not be forwarded: %s", host.c_str(), cue.describeError().c_str());
    });
}

void CueState::report_dropped_cues(const IpAddress& sender, uint32_t count) {
    mCallbacks.on_dropped(count);
    if (!mDropLines.admit())
        return;
    // The rates are copied under the lock, which is released before the line is written, so that
    // logging does not hold up other grants.
    std::unique_lock guard(mMutex);
    const CueRates rates = mLimiter.rates();
    guard.unlock();
    log_line(mLog, "[osc] cue port: dropping cues from %s: over the limit (%u/s for the port, %u/s a sender)",
             sender.text().c_str(), rates.perPort, rates.perSender);
}

} // namespace zuzarader
