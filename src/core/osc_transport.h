// The way by which replies leave the process.
#pragma once

#include "core/client_boundary.h"
#include "core/core_handle.h"
#include "zuzarader/base/bytes.h"

#include <span>

namespace zelkor {

class IOscTransport {
public:
    virtual ~IOscTransport() = default;

    /// The core whose client this transport serves; null at shutdown.
    virtual void setCore(ZuzaraderCore*) {}

    /// Called by the egress reader. `tag` is the time tag of the latest block when the message was written.
    /// False: nobody was there to take it.
    virtual bool send(Bytes message, int32_t source, uint64_t tag) = 0;

    /// Sends the messages in order, as `send` would one at a time; a transport may write them together. The number
    /// that nobody was there to take.
    virtual size_t sendAll(std::span<const EgressItem> items) {
        size_t lost = 0;
        for (const EgressItem& item : items)
            lost += send(item.message, item.source, item.tag) ? 0 : 1;
        return lost;
    }
};

} // namespace zelkor
