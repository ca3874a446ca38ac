// The one reader of the engine's egress rings: log lines go to the console, all else to the transport. Its thread
// sleeps until the core rings the doorbell. One thread starts and stops it, between the engine's bring-up and shutdown.
#pragma once

#include "core/client_boundary.h"
#include "core/osc_transport.h"

#include <functional>
#include <thread>

namespace zelkor {

class EgressPump {
public:
    using DebugLine = std::function<void(std::string_view line)>;

    /// Starts at once. With a null boundary there is nothing to pump.
    EgressPump(ClientBoundary* boundary, IOscTransport& transport, DebugLine debugLine);

    /// Delivers what is still in the rings, such as the reason why the server is giving up, and ends the thread.
    ~EgressPump();

private:
    void run();
    /// False when the rings were empty.
    bool deliverBatch();

    ClientBoundary* mBoundary;
    IOscTransport& mTransport;
    DebugLine mDebugLine;
    std::atomic<bool> mStopping = false;
    std::thread mThread;
};

} // namespace zelkor
