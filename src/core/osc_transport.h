// The way by which replies leave the process.
#pragma once

#include "core/core_handle.h"
#include "zuzarader/base/bytes.h"

namespace zelkor {

class IOscTransport {
public:
    virtual ~IOscTransport() = default;

    /// The core whose client this transport serves; null at shutdown.
    virtual void setCore(ZuzaraderCore*) {}

    /// Called by the egress reader. `tag` is the time tag of the latest block when the message was written.
    /// False: nobody was there to take it.
    virtual bool send(Bytes message, int32_t source, uint64_t tag) = 0;
};

} // namespace zelkor
