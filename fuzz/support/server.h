// A whole `ZuzaraderEngine` that can reach nothing outside the process, with its blocks and its control drain run in
// turn while the caller waits. See "support/surroundings.h".
#pragma once

#include "orchestration/zuzarader_engine.h"
#include "support/packets.h"

namespace zelkor::fuzz {

class Server {
public:
    /// With a peer, replies go to the peer's ring.
    explicit Server(bool withPeer);

    /// Whether the bytes hold a verb that must not be sent: the one that enables Link, or the one that would render on
    /// a second thread.
    static bool forbids(Bytes bytes);

    /// The verbs, and the few engine commands that meet them.
    static const Vocabulary& vocabulary();

    /// The drain, a block, and the drain again.
    void step();

    /// Ends the process unless a ping given to `send` is answered after a while of `step` and `between`.
    void requireAlive(
        const std::function<void(Bytes)>& send, const std::function<void()>& between = [] {});

    ZuzaraderEngine& engine() { return mEngine; }

private:
    std::atomic<bool> mAnswered = false;
    uint64_t mFramesDone = 0;
    ZuzaraderEngine mEngine; ///< Last, for it replies until it has shut down.
};

} // namespace zelkor::fuzz
