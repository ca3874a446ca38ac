// A whole `ZuzaraderEngine` that can reach nothing outside the process, with its blocks and its control drain run in
// turn while the caller waits. See "support/surroundings.h".
//
// Booting one takes far longer than most inputs, so one server serves input after input. Between two, it is put back as
// it booted, and replaced by a new one where that cannot be done or cannot be seen to have worked.
#pragma once

#include "orchestration/zuzarader_engine.h"
#include "support/packets.h"

namespace zelkor::fuzz {

class Server {
public:
    /// With a peer, replies go to the peer's ring.
    explicit Server(bool withPeer);

    /// The server for the next input, as it was when it booted.
    static Server& lend(bool withPeer);
    /// Hands the server back after `input`. It undoes what the input may have changed, and ends the server unless what
    /// it then answers is what a new one answers. One that has been given what no verb undoes is ended at once.
    static void giveBack(Bytes input);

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
    /// The replies to questions about what an input may leave behind, asked through every way in.
    Input fingerprint();
    /// Undoes, by the verbs that clients have, what an input may have changed; then rewinds.
    void reset();
    /// Has time start again from the first frame, with the timeline and the peer's segment as they were at boot.
    void rewind();

    std::atomic<bool> mAnswered = false;
    std::vector<Input>* mRecording = nullptr; ///< Where replies are kept, while they are.
    Input mSegmentAtBoot;                     ///< The peer's segment, as it was before the first input.
    uint64_t mFramesDone = 0;
    std::atomic<int64_t> mDeviceMillis = 0; ///< The device side's clock, which moves only as it is read.
    ZuzaraderEngine mEngine;                ///< Last, for it replies until it has shut down.
};

} // namespace zelkor::fuzz
