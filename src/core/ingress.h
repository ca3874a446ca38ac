// Puts packets into an arena's IN and control rings. Any thread may; the writers of one ring take turns.
#pragma once

#include "core/client_boundary.h"
#include "core/shared_memory/arena.h"

#include <optional>

namespace zelkor {

/// The ways into an arena.
struct IngressRings {
    const ArenaHeader& header;
    const ControlBlock& control;
    ByteRing in;
    std::optional<ByteRing> controlRing; ///< Empty for an arena without one.

    /// Half the ring, so that an empty ring takes it wherever the cursors stand.
    size_t largestMessage() const { return in.capacity() / 2 - sizeof(RingFrame); }

    /// Between guests, only the verbs that need none may enter.
    bool ingressAdmits(Bytes packet) const;
    bool takesControlRing(Bytes packet) const;
    /// One frame in the control ring, which must exist.
    bool writeControlRing(int32_t source, Bytes packet);

    /// Wakes the control drain of `core` when the packet is for it.
    BoundaryStatus push(ZuzaraderCore* core, Bytes packet, int32_t source);
};

} // namespace zelkor
