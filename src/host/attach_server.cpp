/*
 * Serves shared-memory sections over a local socket from a single thread. For a connection it
 * reads a fixed-size request, checks the proof against the secret, and sends a reply with the
 * descriptors of the section asked for. A command peer's connection is then kept, since its end is
 * the sign that the place is free again; other clients are let go. Starting builds the service
 * object and its thread, and stopping destroys the object, which signals and joins that thread.
 */
#include "host/attach_server.h"

#include "core/core.h"
#include "host/console.h"
#include "orchestration/command_segment.h"
#include "orchestration/shm_segment.h"
#include "orchestration/zuzarader_engine.h"
#include "platform/stream_socket.h"
#include "platform/thread.h"

#include <optional>
#include <thread>

namespace zelkor {

using namespace platform;

namespace {

constexpr auto kClientPatience = std::chrono::seconds(2);
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

template <class Record>
MutableBytes bytesOf(Record& record) {
    return {reinterpret_cast<uint8_t*>(&record), sizeof record};
}

/// The bytes read, which may be none; empty when the connection has ended.
std::optional<size_t> receiveSome(const StreamSocket& socket, MutableBytes buffer) {
    const auto received = socket.receive(buffer);
    // A wake-up with nothing to read counts as zero bytes, so callers wait again; a successful
    // read of zero bytes is the end of the stream.
    if (!received)
        return received.error() == std::errc::operation_would_block ? std::optional<size_t>(0) : std::nullopt;
    return *received != 0 ? std::optional(*received) : std::nullopt;
}

/// False when the connection has ended.
bool discardInput(const StreamSocket& socket) {
    uint8_t ignored[4096];
    return receiveSome(socket, ignored).has_value();
}

} // namespace

class AttachServer::Service {
public:
    Service(LocalSocket listener, WakeEvent stop, const ShmSegment& published, const CommandSegment* commands,
            const zuzarader::ClientSecret& secret, ZuzaraderCore* core)
        : mListener(std::move(listener)),
          mStop(std::move(stop)),
          mPublished(published),
          mCommands(commands),
          mSecret(secret),
          mCore(core),
          mThread(&Service::acceptLoop, this) {}

    // The signal wakes a thread that waits for input, and the join must come before the fields it
    // uses are destroyed.
    ~Service() {
        mStop.signal();
        mThread.join();
    }

private:
    /// A reply, and the descriptors that travel with it.
    struct Answer {
        AttachReply reply;
        std::vector<const Descriptor*> handles;

        // Returns the descriptor's one-based place in the list: the section gets 1, and a command
        // peer's wake event gets 2. Pointers are kept, so the descriptors must live until the
        // reply is sent.
        uint64_t add(const Descriptor& descriptor) {
            handles.push_back(&descriptor);
            return handles.size();
        }
        void grant(const SharedSection& section) {
            reply.segmentBytes = section.bytes().size();
            reply.sectionHandle = add(section.descriptor());
        }
    };

    void acceptLoop() {
        setThreadName("cw-attach");
        while (!mStopping) {
            if (!awaitInput(&mListener.descriptor(), {}))
                continue;
            // A client may be gone before it is accepted, which needs no pause. Other errors may
            // last, so the thread waits 50 ms, still noticing a stop or a leaving peer.
            if (auto client = mListener.accept())
                serveClient(std::move(*client));
            else if (client.error() != std::errc::operation_would_block)
                awaitInput(nullptr, deadlineAfter(kAcceptRetry));
        }
    }

    void serveClient(StreamSocket client) {
        AttachRequest request;
        // The order of these tests matters: no field is read before the whole request has arrived,
        // and the proof is checked after its stated length has matched. A client that fails is
        // disconnected without a reply.
        if (!readRequest(client, bytesOf(request)) || loadBig<uint32_t>(request.proofLength) != sizeof request.proof ||
            !zuzarader_comms_check_auth(&mSecret, request.proof))
            return;

        Answer answer = answerTo(AttachRole{loadBig<uint32_t>(request.role)});
        const bool granted = answer.reply.status == AttachStatus::granted;
        // A reader's mapping outlives its connection, so once the arena has been handed out, its blocks keep their
        // times for good. A command peer sees the tags of replies, and holds them while it stays.
        if (granted && answer.reply.role == AttachRole::reader && !mReaderHold)
            mReaderHold.emplace(mCore);
        if (granted && answer.reply.role == AttachRole::commandPeer)
            mPeerHold.emplace(mCore);
        // The holds are taken before the send, since a client can map the section as soon as the
        // descriptors reach it. If sending fails, the peer's hold is given back, unless a peer is
        // attached, whose hold it then is.
        if (client.sendWithDescriptors(bytesOf(answer.reply), answer.handles)) {
            if (!mPeer.descriptor())
                mPeerHold.reset();
            return;
        }
        if (answer.reply.role == AttachRole::commandPeer && granted) {
            mPeer = std::move(client);
            return;
        }

        // Readers and refused clients get up to two seconds to close their end.
        const Deadline deadline = deadlineAfter(kClientPatience);
        while (awaitInput(&client.descriptor(), deadline) && discardInput(client)) {
        }
    }

    bool readRequest(const StreamSocket& client, MutableBytes missing) {
        // One deadline covers the whole request: a client that sends one byte each second is still
        // cut off after two seconds.
        const Deadline deadline = deadlineAfter(kClientPatience);
        while (!missing.empty() && awaitInput(&client.descriptor(), deadline)) {
            const std::optional<size_t> received = receiveSome(client, missing);
            if (!received)
                break;
            missing = missing.subspan(*received);
        }
        return missing.empty();
    }

    Answer answerTo(AttachRole role) const {
        Answer answer;
        answer.reply.role = role;
        if (role == AttachRole::reader) {
            answer.grant(mPublished.section());
        } else if (role != AttachRole::commandPeer) {
            answer.reply.status = AttachStatus::unknownRole;
        } else if (!mCommands) {
            answer.reply.status = AttachStatus::noCommandPlane;
        } else if (mPeer.descriptor()) {
            answer.reply.status = AttachStatus::peerAlreadyAttached;
        } else {
            answer.grant(mCommands->section());
            answer.reply.wakeHandle = answer.add(mCommands->wakeEvent().descriptor());
        }
        return answer;
    }

    /// Every wait of the thread, so that each also sees the peer leave. False at the deadline, and for a stop.
    bool awaitInput(const Descriptor* descriptor, Deadline deadline) {
        // These follow the order of the descriptors given to `waitForInput`. An absent peer or a
        // null `descriptor` keeps its position.
        enum { kStop, kPeer, kWanted };
        while (!mStopping && (!deadline || MonotonicClock::now() < *deadline)) {
            const auto ready = waitForInput({&mStop.descriptor(), &mPeer.descriptor(), descriptor}, deadline);
            if (!ready) {
                // A failed wait may fail again at once, so the pause keeps the loop from spinning.
                std::this_thread::sleep_for(kAcceptRetry);
                continue;
            }
            mStopping = ready->test(kStop);
            // What the peer sends is read and dropped, as just the end of its connection counts.
            // That end makes room for the next command peer, even while another client is being
            // served.
            if (ready->test(kPeer) && !discardInput(mPeer)) {
                mPeer = {};
                mPeerHold.reset();
            }
            if (ready->test(kWanted))
                return !mStopping;
        }
        return false;
    }

    const LocalSocket mListener;
    const WakeEvent mStop;
    const ShmSegment& mPublished;
    const CommandSegment* const mCommands;
    const zuzarader::ClientSecret mSecret;
    ZuzaraderCore* const mCore;
    StreamSocket mPeer; ///< Open while a command peer is attached.
    std::optional<PaceHold> mPeerHold;
    std::optional<PaceHold> mReaderHold;
    bool mStopping = false;
    // Declared last, so that the thread starts after the other fields are built.
    std::thread mThread;
};

// Defined here, where `Service` is complete, as `unique_ptr` needs that to destroy it.
AttachServer::AttachServer() = default;
AttachServer::~AttachServer() = default;

bool AttachServer::start(const std::string& endpoint, const ShmSegment* published, const CommandSegment* commands,
                         const zuzarader::ClientSecret* secret, ZuzaraderCore* core, std::string& error) {
    const auto fail = [&](std::string why) {
        error = std::move(why);
        return false;
    };

    // The old service goes first, so that a restart can bind the same endpoint and a failure below
    // leaves nothing running.
    stop();
    if (!published)
        return fail("no published segment to serve");
    if (!secret)
        return fail("no secret: the attach endpoint asks every client for it");
    auto stopEvent = WakeEvent::create();
    if (!stopEvent)
        return fail("eventfd: " + stopEvent.error().message());
    auto listener = LocalSocket::listen(endpoint);
    if (!listener)
        return fail("bind " + endpoint + ": " + listener.error().message());

    mService =
        std::make_unique<Service>(std::move(*listener), std::move(*stopEvent), *published, commands, *secret, core);
    return true;
}

void AttachServer::stop() { mService.reset(); }

bool startAttachEndpoint(AttachServer& server, const ZuzaraderEngine& engine, const std::string& endpoint,
                         const zuzarader::ClientSecret* secret) {
    if (!engine.shmSegment()) {
        logLine("no shared-memory segment; attach endpoint not started");
        return false;
    }

    const CommandSegment* commands = engine.commandSegment();
    std::string error;
    if (!server.start(endpoint, engine.shmSegment(), commands, secret, engine.core(), error)) {
        logLine("ERROR: shared-memory attach endpoint: " + error);
        return false;
    }
    logLine("shared memory served at " + endpoint + (commands ? " (readers, and one command peer)" : " (readers)"));
    return true;
}

} // namespace zelkor
