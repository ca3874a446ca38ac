// The command transports that are byte streams. Each serves one client at a time.
//
// A frame is a 4-byte big-endian length and then an OSC packet. A client's first frame must be the `AuthPacket`, within
// two seconds; the later ones hold 1 to `kMaxStreamFrameBytes` bytes. Connections are numbered from 1.
//
// A few connections may be proving the secret at once, each against its own clock; a newcomer beyond them closes the
// oldest. The first to prove it while no client is admitted is admitted; the others are closed. Nothing that has not
// proved it can delay or displace the admitted client.
#pragma once

#include "zuzarader/comms/secret.h"
#include "zuzarader/log/log.h"

#include <functional>
#include <memory>
#include <span>

namespace zuzarader {

constexpr uint32_t kMaxStreamFrameBytes = 0x40000;

/// Both run on a thread of the server's. They may send, but must not stop the server.
struct StreamCallbacks {
    /// The packet is valid during the call, and may lie at any address.
    std::function<void(uint32_t connection, zelkor::Bytes packet)> on_packet;
    /// An admitted client has gone, other than by the server's stop.
    std::function<void(uint32_t connection)> on_closed;
};

class StreamServer;

/// Closes the connections and waits for the threads. No callback runs afterwards, and no send may.
void zuzarader_comms_stop(StreamServer* server);

struct StreamServerStopper {
    void operator()(StreamServer* server) const { zuzarader_comms_stop(server); }
};
/// Null when the server could not start.
using StreamServerHandle = std::unique_ptr<StreamServer, StreamServerStopper>;

/// An empty address is 127.0.0.1. Port 0 lets the system choose.
StreamServerHandle zuzarader_comms_start_tcp(ZuzaraderCore* log, StreamCallbacks callbacks, const ClientSecret* secret,
                                             uint32_t port, std::string_view bindAddress);

/// A socket at `path`, for this user alone.
StreamServerHandle zuzarader_comms_start_unix(ZuzaraderCore* log, StreamCallbacks callbacks, const ClientSecret* secret,
                                              std::string_view path);

/// The same, except that a `name` without a slash is placed in the user's runtime folder.
StreamServerHandle zuzarader_comms_start_pipe(ZuzaraderCore* log, StreamCallbacks callbacks, const ClientSecret* secret,
                                              std::string_view name);

/// Writes one frame, on the calling thread, whichever that is. A client that has not taken it after two seconds is
/// dropped. False then, and for a null server or an unknown connection.
bool zuzarader_comms_send(StreamServer* server, uint32_t connection, zelkor::Bytes packet);

/// Writes the packets in order as `zuzarader_comms_send` would one at a time, each with its two seconds, in as few
/// writes as the socket takes. The number written; the rest were not, as the connection closed.
size_t zuzarader_comms_send_all(StreamServer* server, uint32_t connection, std::span<const zelkor::Bytes> packets);

/// The TCP port that was bound; 0 for a local socket.
uint16_t zuzarader_comms_bound_port(const StreamServer& server);
uint64_t zuzarader_comms_refused_count(const StreamServer& server);

} // namespace zuzarader
