// Executes OSC packets. Engine thread only, between blocks. Everything that a packet asks for, its replies included, is
// done when the call returns. A malformed packet is logged and dropped, a failed command is answered with "/fail", and
// no exception gets out.
#pragma once

#include "engine/reply.h"

namespace zelkor::engine {

/// Performs a message, or each element of a bundle in turn. Time tags are the host's concern and are not looked at.
void PerformOSCPacket(World& world, Bytes packet, const ReplyTarget& sender);

} // namespace zelkor::engine
