// Hands the shared-memory segments, which have no names, to local processes that prove the secret: the arena to any
// number of readers, and the command segment to one peer at a time, for as long as it keeps its connection.
//
// Its own thread serves one client after another, and gives none more than two seconds to ask or to be answered.
#pragma once

#include "core/core_handle.h"
#include "zuzarader/comms/secret.h"

#include <memory>
#include <string>

namespace zelkor {

class CommandSegment;
class ShmSegment;
class ZuzaraderEngine;

class AttachServer {
public:
    AttachServer();
    ~AttachServer();

    /// The segments must stay until `stop`; `commands` may be null. While a reader or the command peer has been served,
    /// `core`'s blocks keep their times. On failure nothing is served, and `error` says why.
    bool start(const std::string& endpoint, const ShmSegment* published, const CommandSegment* commands,
               const zuzarader::ClientSecret* secret, ZuzaraderCore* core, std::string& error);

    /// Closes every connection and removes the socket. Mappings that clients have made stay valid.
    void stop();

private:
    class Service;

    std::unique_ptr<Service> mService;
};

/// Serves the engine's segments and logs the outcome. A server without the endpoint runs on.
bool startAttachEndpoint(AttachServer& server, const ZuzaraderEngine& engine, const std::string& endpoint,
                         const zuzarader::ClientSecret* secret);

} // namespace zelkor
