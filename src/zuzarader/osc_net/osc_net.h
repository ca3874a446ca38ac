// The cue server: takes OSC from other programs on a UDP port, within rate limits, and hands each message on as
// "/external-osc-cue" with the sender's address and port and the message's own address before its arguments.
//
// Any thread may configure it, and may wait for a cue thread to end. A null `OscNet` does nothing.
#pragma once

#include "zuzarader/base/bytes.h"
#include "zuzarader/log/log.h"

#include <functional>
#include <memory>

namespace zuzarader {

/// Both run on the cue threads, of which there are two.
struct CueCallbacks {
    /// The cue is valid during the call.
    std::function<void(zelkor::Bytes cue)> on_cue;
    /// That many cues were over a limit.
    std::function<void(uint32_t count)> on_dropped;
};

struct OscNet;

/// No callback runs afterwards.
void zuzarader_osc_net_close(OscNet* net);

struct OscNetCloser {
    void operator()(OscNet* net) const { zuzarader_osc_net_close(net); }
};
using OscNetHandle = std::unique_ptr<OscNet, OscNetCloser>;

/// Nothing listens yet.
OscNetHandle zuzarader_osc_net_open(ZuzaraderCore* log, CueCallbacks callbacks);

/// Listens on `port` over IPv4 and IPv6, starting afresh only when the port or the binding changes. A port below 1
/// stops it. While cues are off, datagrams are discarded. Failures are logged.
void zuzarader_osc_net_cue_server(OscNet* net, int32_t port, bool loopbackOnly, bool cuesOn);

/// Cues a second; below 1 is no limit. Every sender starts again with its full allowance.
void zuzarader_osc_net_cue_limit(OscNet* net, int32_t perPort, int32_t perSender);

} // namespace zuzarader
