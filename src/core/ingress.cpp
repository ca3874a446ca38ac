#include "core/ingress.h"

#include "core/core_messages.h"
#include "core/osc_message.h"
#include "core/verbs.h"

namespace zelkor {
namespace {

/// The rings are published. A client that proves the secret a second time is told of an unknown verb all the same.
Bytes withoutSecret(Bytes packet) {
    constexpr std::string_view kProof = "/zuzarader/auth";
    return oscAddress(packet) == kProof ? packet.first(std::min(packet.size(), kProof.size() + 1)) : packet;
}

} // namespace

bool IngressRings::ingressAdmits(Bytes packet) const { return header.hasGuest() || isControlVerb(packet); }

bool IngressRings::takesControlRing(Bytes packet) const {
    return controlRing && control.has(ControlFlag::controlRingActive) && isControlRingVerb(packet);
}

BoundaryStatus IngressRings::push(ZuzaraderCore* core, Bytes packet, int32_t source) {
    if (packet.empty())
        return BoundaryStatus::InvalidArgument;
    if (packet.size() > largestMessage())
        return BoundaryStatus::TooLarge;

    packet = withoutSecret(packet);
    if (takesControlRing(packet)) {
        if (!controlRing->writeRingFrame(source, packet))
            return controlRing->couldTakeLater(packet.size()) ? BoundaryStatus::IngressFull : BoundaryStatus::TooLarge;
        coreWakeControl(core);
        return BoundaryStatus::Ok;
    }

    // A rebuild marks the ring under the same lock, after it has ended the guest's epoch. So a packet that is admitted
    // here lies before that mark, and never reaches the next guest.
    RingReservation reservation = in.reserveRingFrame(packet.size());
    if (!ingressAdmits(packet))
        return BoundaryStatus::NoInstance;
    if (!reservation)
        return BoundaryStatus::IngressFull;
    std::ranges::copy(packet, reservation.payload().begin());
    in.commitRingFrame(std::move(reservation), packet.size(), source);
    return BoundaryStatus::Ok;
}

} // namespace zelkor
