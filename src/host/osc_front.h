// Something that stands between a client and the engine, and sees all that passes in either direction first.
#pragma once

#include "zuzarader/base/bytes.h"

namespace zelkor {

class OscFront {
public:
    virtual ~OscFront() = default;

    /// On the transport's thread. True: the front took the packet, and the engine is not to see it.
    virtual bool handleRequest(Bytes packet, int32_t source) = 0;

    /// On the egress pump's thread. True: the front consumed the reply, and the client is not to see it.
    virtual bool handleEngineReply(Bytes message, int32_t source) = 0;

    /// False for a reply that `handleEngineReply` passes on without doing anything: the replies on either side of it
    /// may then go out together. What the front does with one that it takes may reach the client at once, so the
    /// replies before such a one go first.
    virtual bool mayTakeEngineReply(Bytes, int32_t) const { return true; }

    /// One line for the log.
    virtual std::string_view describe() const = 0;
};

} // namespace zelkor
