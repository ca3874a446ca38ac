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

    /// One line for the log.
    virtual std::string_view describe() const = 0;
};

} // namespace zelkor
