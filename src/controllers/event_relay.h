// Takes the messages of the MIDI side or of the game controllers into the server. Replies go straight to their client.
// Events and announcements go through the IN ring, so that they reach a subscriber in step with the blocks; those that
// find it full are lost, and the first few are logged.
#pragma once

#include "core/osc_egress.h"
#include "core/osc_message.h"
#include "zuzarader/base/rate_limiter.h"
#include "zuzarader/peripheral/event_outlet.h"

#include <string>

namespace zelkor {

class EventRelay final : public zuzarader::EventOutlet {
public:
    /// Gives an announcement's line for the log.
    using Describe = std::string (*)(OscArguments announcement);

    /// `kind` names the events in warnings.
    EventRelay(OscEgress& egress, const char* kind, Describe describe)
        : mEgress(egress), mKind(kind), mDescribe(describe) {}

    /// Says whose verb is being run. Only the control drain calls this, and replies.
    void setClient(int32_t source) { mClient = source; }

    void reply(Bytes message) override { mEgress.send(mClient, message); }
    void announce(Bytes message) override;
    void pushEvent(size_t size, const Writer& writer) override;

private:
    void logDrop(Bytes message);

    OscEgress& mEgress;
    const char* const mKind;
    const Describe mDescribe;
    int32_t mClient = 0;
    RateLimiter mDropLog = RateLimiter::firstThenEvery(8, 0);
};

/// Takes one list of devices off the arguments, and gives its slugs with commas between them.
std::string takeSlugList(OscArguments& arguments);

} // namespace zelkor
