// The ways by which the one client reaches the server: a byte stream (TCP or a local socket), or the command plane in
// shared memory. One thread starts and stops a transport; any thread may send through it.
#pragma once

#include "core/osc_transport.h"
#include "host/command_line.h"
#include "host/osc_front.h"

#include <functional>
#include <memory>

namespace zelkor {

class ZuzaraderEngine;

/// Takes each packet of the client, on the transport's thread.
using PacketSink = std::function<void(Bytes packet)>;

class CommandTransport : public IOscTransport {
public:
    const std::string description; ///< With its port or path, for the error when it does not start.
    const std::string label;       ///< For the banner.

    /// After the engine's bring-up. When it fails, the reason is in the engine's log.
    virtual bool start() = 0;
    /// No packet reaches the sink afterwards.
    virtual void stop() {}

protected:
    CommandTransport(std::string described, std::string labelled)
        : description(std::move(described)), label(std::move(labelled)) {}
};

/// The transport that `options` name, not yet started; null when they name none or lack the secret.
/// The options and the engine must outlive its use.
std::unique_ptr<CommandTransport> selectCommandTransport(const Options& options, const ZuzaraderEngine& engine,
                                                         PacketSink sink, std::string& error);

/// Offers every reply to the front before the client. Both members are changed only while nobody sends.
struct FrontedTransport final : IOscTransport {
    IOscTransport* inner = nullptr;
    OscFront* front = nullptr;

    void setCore(ZuzaraderCore* core) override;
    bool send(Bytes message, int32_t source, uint64_t tag) override;
};

} // namespace zelkor
