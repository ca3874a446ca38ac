// The reader of the engine's egress rings: log lines go to the console, all else to the transport. Its thread sleeps
// until the core rings the doorbell; another thread may deliver in its place with `deliverHere`, one at a time. One
// thread starts and stops it, between the engine's bring-up and shutdown.
#pragma once

#include "core/client_boundary.h"
#include "core/osc_transport.h"

#include <functional>
#include <mutex>
#include <thread>

namespace zelkor {

class EgressPump {
public:
    using DebugLine = std::function<void(std::string_view line)>;

    /// Starts at once. With a null boundary there is nothing to pump.
    EgressPump(ClientBoundary* boundary, IOscTransport& transport, DebugLine debugLine);

    /// Delivers what is still in the rings, such as the reason why the server is giving up, and ends the thread.
    ~EgressPump();

    /// Delivers on the calling thread until the rings are empty, unless another thread is delivering; false then.
    bool deliverHere();

private:
    void run();
    /// False when the rings were empty.
    bool deliverBatch();
    /// The same, for the holder of `mReading`.
    bool readAndDeliver();

    ClientBoundary* mBoundary;
    IOscTransport& mTransport;
    DebugLine mDebugLine;
    std::atomic<bool> mStopping = false;
    std::mutex mReading; ///< The rings have one reader at a time.
    std::thread mThread;
};

} // namespace zelkor
