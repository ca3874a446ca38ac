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

/// Picks the one transport that the options name, and starts it. The options and the engine must outlive it.
class CommandTransports {
public:
    CommandTransports();
    ~CommandTransports();

    /// The transport that `options` name, not yet started; null when they name none or lack the secret.
    IOscTransport* select(const Options& options, const ZuzaraderEngine& engine, PacketSink sink, std::string& error);

    /// After the engine's bring-up; false when nothing was chosen or it does not start. The reason is in the log.
    bool start();
    /// No packet reaches the sink afterwards.
    void stop();

    const std::string& description() const { return mDescription; } ///< With its port or path.
    const std::string& label() const { return mLabel; }             ///< For the banner.

private:
    bool startStreamServer();
    bool startShmPlane();

    class StreamOscTransport;
    class ShmTransport;
    std::unique_ptr<StreamOscTransport> mStream;
    std::unique_ptr<ShmTransport> mShm;
    PacketSink mSink;
    bool (CommandTransports::*mStart)() = nullptr;
    std::string mDescription;
    std::string mLabel;
};

/// Offers every reply to the front before the client. Both members are changed only while nobody sends.
struct FrontedTransport final : IOscTransport {
    IOscTransport* inner = nullptr;
    OscFront* front = nullptr;

    void setCore(ZuzaraderCore* core) override;
    bool send(Bytes message, int32_t source, uint64_t tag) override;
    size_t sendAll(std::span<const EgressItem> items) override;
};

} // namespace zelkor
