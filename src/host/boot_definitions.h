// Loads the definition folders at boot on a thread of its own, so that clients may connect while it waits for blocks to
// run, and keeps the client's packets that the engine would perform behind those definitions (those of the
// shared-memory command peer wait in their ring, through `HoldOthers`).
//
// The transport's threads call `holdBehind`; the main thread calls `start` and `stop`. A client that sends more than
// `kHeldBytes` meanwhile waits in `holdBehind` until the definitions are in, or until `stop`. What is held when `stop`
// comes is dropped.
#pragma once

#include "zuzarader/base/bytes.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zelkor {

class Commands;

class BootDefinitions {
public:
    using Deliver = std::function<void(Bytes packet)>;
    /// The number of blocks that the engine has run.
    using BlockCount = std::function<uint32_t()>;
    /// Holds, or lets go, what reaches the engine by other ways than `holdBehind`.
    using HoldOthers = std::function<void(bool hold)>;

    ~BootDefinitions() { stop(); }

    /// Once blocks run, loads each folder through `commands`, logging how each went, then hands on what was held, in
    /// order. Waiting for blocks first keeps the load clear of the rebuild that comes with the first device.
    void start(Commands& commands, std::vector<std::string> folders, BlockCount blocks, Deliver deliver,
               HoldOthers holdOthers);

    /// True when the packet was kept, to be delivered after the definitions. Verbs that bypass the engine's commands
    /// (those of the control side, and the recorder's) and "/quit" are never kept, nor is anything when no folder
    /// holds definitions.
    bool holdBehind(Bytes packet);

    /// Ends the loading and the thread. Before the command gate closes, as `holdBehind` may be waiting inside it.
    void stop();

private:
    static constexpr size_t kHeldBytes = 1 << 20;

    void load(const std::stop_token& stop, Commands& commands, const std::vector<std::string>& folders,
              const BlockCount& blocks);
    void release(const std::stop_token& stop);

    Deliver mDeliver;
    HoldOthers mHoldOthers;
    std::mutex mMutex;
    std::condition_variable mRoom;
    std::atomic<bool> mLoading = false; ///< Goes false once, after which nothing is held.
    bool mStopping = false;
    std::deque<std::vector<uint8_t>> mHeld;
    size_t mHeldBytes = 0;
    std::jthread mThread;
};

} // namespace zelkor
