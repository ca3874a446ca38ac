#include "core/ingress.h"

#include "core/core_messages.h"
#include "core/core_state.h"
#include "core/osc_message.h"
#include "core/verbs.h"
#include "zuzarader/osc/wire.h"
#include "zuzarader/schedule/schedule.h"

namespace zelkor {
namespace {

constexpr std::string_view kProofAddress = "/zuzarader/auth";
constexpr std::string_view kScheduleAddress = "/zuzarader/schedule";

/// Hands `blank` the bytes of each message in `packet` that proves the secret, in order: the arguments of every
/// "/zuzarader/auth", also inside bundles and inside the packets that "/zuzarader/schedule" holds for later.
void findProofs(Bytes packet, uint32_t depth, auto blank) {
    if (depth > zuzarader::kMaxOscDepth)
        return;
    if (const auto bundle = zuzarader::osc_parse_bundle_header(packet)) {
        for (Bytes rest = bundle->elements; rest.size() >= 4;) {
            const uint32_t size = loadBig<uint32_t>(rest.data());
            if (size > rest.size() - 4)
                return;
            findProofs(rest.subspan(4, size), depth + 1, blank);
            rest = rest.subspan(4 + size);
        }
        return;
    }

    const std::string_view address = oscAddress(packet);
    if (address == kProofAddress) {
        // Blanking only the arguments leaves the message whole, so that a bundle around it still runs.
        const auto header = zuzarader::osc_parse_header(packet);
        blank(header ? header->args.data : packet.subspan(std::min(packet.size(), address.size() + 1)));
    } else if (address == kScheduleAddress) {
        if (const auto scheduled = zuzarader::zuzarader_schedule_parse(packet))
            findProofs(scheduled->payload, depth + 1, blank);
    }
}

/// In one move: this library's `std::ranges::copy` from constant bytes goes a byte at a time, some four instructions a
/// byte, which on the transport's thread came to more than all else that a packet costs there.
void copyBytes(Bytes from, uint8_t* to) { std::copy(from.data(), from.data() + from.size(), to); }

/// The rings are published, so a client that proves the secret again has it blanked on the way in. It is told of an
/// unknown verb all the same.
void copyWithoutProofs(Bytes packet, MutableBytes out) {
    size_t copied = 0;
    findProofs(packet, 0, [&](Bytes proof) {
        const auto start = static_cast<size_t>(proof.data() - packet.data());
        copyBytes(packet.subspan(copied, start - copied), out.data() + copied);
        std::ranges::fill(out.subspan(start, proof.size()), 0);
        copied = start + proof.size();
    });
    copyBytes(packet.subspan(copied), out.data() + copied);
}

bool writeWithoutProofs(ByteRing& ring, int32_t source, Bytes packet) {
    RingReservation reservation = ring.reserveRingFrame(packet.size());
    if (!reservation)
        return false;
    copyWithoutProofs(packet, reservation.payload());
    ring.commitRingFrame(std::move(reservation), packet.size(), source);
    return true;
}

} // namespace

bool IngressRings::writeControlRing(int32_t source, Bytes packet) {
    return writeWithoutProofs(*controlRing, source, packet);
}

bool IngressRings::ingressAdmits(Bytes packet) const { return header.hasGuest() || isControlVerb(packet); }

bool IngressRings::takesControlRing(Bytes packet) const {
    return controlRing && control.has(ControlFlag::controlRingActive) && isControlRingVerb(packet);
}

BoundaryStatus IngressRings::push(ZuzaraderCore* core, Bytes packet, int32_t source) {
    if (packet.empty())
        return BoundaryStatus::InvalidArgument;
    if (packet.size() > largestMessage())
        return BoundaryStatus::TooLarge;

    if (takesControlRing(packet)) {
        if (coreTakeControlAtOnce(core, source, packet)) {
            coreNoteArrival(core);
            return BoundaryStatus::Ok;
        }
        if (!writeControlRing(source, packet))
            return controlRing->couldTakeLater(packet.size()) ? BoundaryStatus::IngressFull : BoundaryStatus::TooLarge;
        coreWakeControl(core);
        coreNoteArrival(core);
        return BoundaryStatus::Ok;
    }

    // A rebuild marks the ring under the same lock, after it has ended the guest's epoch. So a packet that is admitted
    // here lies before that mark, and never reaches the next guest.
    RingReservation reservation = in.reserveRingFrame(packet.size());
    if (!ingressAdmits(packet))
        return BoundaryStatus::NoInstance;
    if (!reservation)
        return BoundaryStatus::IngressFull;
    copyWithoutProofs(packet, reservation.payload());
    in.commitRingFrame(std::move(reservation), packet.size(), source);
    coreNoteArrival(core);
    return BoundaryStatus::Ok;
}

} // namespace zelkor
