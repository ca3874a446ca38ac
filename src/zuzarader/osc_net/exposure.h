// The warning that every server gives when other machines can reach it.
#pragma once

#include "platform/socket_address.h"
#include "zuzarader/log/log.h"

namespace zuzarader {

inline void log_exposed_binding(ZuzaraderCore* log, const char* what, const zelkor::platform::SocketAddress& address,
                                const char* why) {
    if (!address.ip.isLoopback())
        log_line(log, "[osc] %s bound to %s: %s", what, address.text().c_str(), why);
}

} // namespace zuzarader
