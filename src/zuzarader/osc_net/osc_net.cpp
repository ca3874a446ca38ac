/*
 * Runs the cue server: it binds a UDP socket for each address family and gives each one a thread
 * that passes its datagrams to the shared cue state. Starting, moving and stopping the server
 * happen under one mutex, and the old server's threads are joined before new sockets are bound.
 * The cue state outlives any one server, so the limits and the on/off switch survive a restart. A
 * server that has lost a thread no longer counts as serving its binding, so the next request to
 * start it builds a new one.
 */
#include "zuzarader/osc_net/osc_net.h"

#include "platform/thread.h"
#include "zuzarader/osc_net/cue_state.h"
#include "zuzarader/osc_net/exposure.h"
#include "zuzarader/osc_net/outbound.h"
#include "zuzarader/wait/ready.h"

#include <thread>

namespace zuzarader {

using namespace zelkor::platform;

namespace {

struct Family {
    AddressFamily family;
    const char* name;
    const char* threadName;
};

constexpr Family kFamilies[] = {
    {AddressFamily::ipv4, "IPv4", "cw-osc-cue4"},
    {AddressFamily::ipv6, "IPv6", "cw-osc-cue6"},
};

struct CueBinding {
    int32_t port;
    bool loopbackOnly;

    bool operator==(const CueBinding&) const = default;
};

struct CueSocket {
    // Points into `kFamilies`, so it stays valid when the socket is moved to its thread.
    const Family* family;
    UdpSocket socket;
};

/// One thread for each socket, from construction to destruction.
class CueServer {
public:
    CueServer(ZuzaraderCore* log, CueState& cues, CueBinding binding, WakeEvent stop)
        : mLog(log), mCues(cues), mBinding(binding), mStop(std::move(stop)) {}

    // The threads use this object's members, so they must end before any member is destroyed.
    ~CueServer() { stop_cue_threads(); }

    // If the thread cannot be started, its socket is closed and the server is marked as
    // incomplete, while a thread already running for the other family carries on.
    void listen(CueSocket bound) try {
        const Family& family = *bound.family;
        mThreads.emplace_back([this, bound = std::move(bound)] { cue_receive_loop(bound); });
        log_line(mLog, "[osc] cue server listening on port %d %s (%s)", mBinding.port, family.name,
                 mBinding.loopbackOnly ? "loopback only" : "all interfaces");
    } catch (const std::system_error&) {
        mLostThread = true;
    }

    bool serves(CueBinding binding) const { return binding == mBinding && !mLostThread; }

private:
    /// Wakes every thread once and waits for them in the order they began; each closes its own socket.
    void stop_cue_threads() {
        // Set before the wake, so that a woken thread finds it when it tests the loop condition.
        mStopping = true;
        wake_pair_wake(mStop);
        for (std::jthread& thread : mThreads)
            thread.join();
    }

    void cue_receive_loop(const CueSocket& bound) {
        setThreadName(bound.family->threadName);
        // Each thread has its own buffers, since both may be forwarding at once.
        std::vector<uint8_t> buffer(CueState::kMaxDatagramBytes);
        std::vector<uint8_t> scratch(CueState::kMaxCueBytes);
        // Tested after every datagram too: while datagrams keep coming the loop never reaches its
        // wait, and the wake alone would go unnoticed.
        while (!mStopping) {
            if (const auto datagram = bound.socket.receive(buffer)) {
                mCues.forward({buffer.data(), datagram->size}, datagram->sender, scratch);
            } else if (const auto error = waitToRetry(mStop, bound.socket.descriptor(), datagram.error())) {
                mLostThread = true;
                log_line(mLog, "[osc] cue server stopped: its wait failed: %s", error.message().c_str());
                return;
            }
        }
    }

    ZuzaraderCore* mLog;
    CueState& mCues;
    CueBinding mBinding;
    WakeEvent mStop; ///< Never cleared, so that one signal stops every thread.
    std::atomic<bool> mStopping = false;
    std::atomic<bool> mLostThread = false;
    std::vector<std::jthread> mThreads;
};

void logFailedBind(ZuzaraderCore* log, const Family& family, int32_t port, std::error_code error) {
    log_line(log, "[osc] cue server %s bind on port %d failed: %s", family.name, port, error.message().c_str());
}

std::vector<CueSocket> bindSockets(ZuzaraderCore* log, CueBinding binding) {
    std::vector<CueSocket> sockets;
    // The cast below would turn 65536 into port 0, so larger ports are refused here, with one log
    // line instead of one for each family.
    if (binding.port > UINT16_MAX) {
        logFailedBind(log, kFamilies[0], binding.port, make_error_code(std::errc::invalid_argument));
        return sockets;
    }
    // A family that fails to bind is logged and passed over, so the server can run on the other
    // alone.
    for (const Family& family : kFamilies) {
        const IpAddress ip = binding.loopbackOnly ? IpAddress::loopback(family.family) : IpAddress::any(family.family);
        if (auto socket = UdpSocket::bind({ip, static_cast<uint16_t>(binding.port)}))
            sockets.push_back({&family, std::move(*socket)});
        else
            logFailedBind(log, family, binding.port, socket.error());
    }
    for (const CueSocket& bound : sockets)
        if (const auto local = bound.socket.localAddress())
            log_exposed_binding(log, "cue server", *local, "anyone who reaches it can send cues");
    return sockets;
}

} // namespace

// The order of members matters: they are destroyed from the last to the first, so the server joins
// its threads while the cue state they use still exists.
struct OscNet {
    ZuzaraderCore* log;
    CueState cues;
    std::mutex mutex = {}; ///< Guards the server.
    std::optional<CueServer> server = {};
};

OscNetHandle zuzarader_osc_net_open(ZuzaraderCore* log, CueCallbacks callbacks) {
    // Each sink opens sockets of its own. Trying it here tells the user at the start that none will work.
    if (!open_outbound_sockets())
        log_line(log, "[osc] failed to open any outbound socket");
    return OscNetHandle(new (std::nothrow) OscNet{log, {log, std::move(callbacks)}});
}

// Waits for the cue threads through the server's destructor, so it must not be called from a cue
// callback.
void zuzarader_osc_net_close(OscNet* net) { delete net; }

namespace {

/// Runs the server on the port and binding asked for, unless it runs there already; a port below 1 stops it.
void cue_server_start(OscNet* net, int32_t port, bool loopbackOnly, bool cuesOn) {
    // Set before the bindings are compared, so that switching cues on or off takes effect without
    // a restart.
    net->cues.setEnabled(cuesOn);

    const CueBinding binding{port, loopbackOnly};
    const std::lock_guard guard(net->mutex);
    if (net->server && net->server->serves(binding))
        return;
    // Closes the old sockets before binding, because a change of `loopbackOnly` alone asks for the
    // same port again. This joins the cue threads with the mutex held, so a cue callback must not
    // get here.
    net->server.reset();
    if (port < 1)
        return;

    std::vector<CueSocket> sockets = bindSockets(net->log, binding);
    // No server is left behind on failure, so the same request made again tries afresh.
    if (sockets.empty())
        return;
    auto stop = wake_pair_new();
    if (!stop)
        return log_line(net->log, "[osc] cue server on port %d not started: its wait could not be created: %s", port,
                        stop.error().message().c_str());
    // Built in place, because its threads keep a pointer to it and it must not move.
    net->server.emplace(net->log, net->cues, binding, std::move(*stop));
    for (CueSocket& bound : sockets)
        net->server->listen(std::move(bound));
}

} // namespace

void zuzarader_osc_net_cue_server(OscNet* net, int32_t port, bool loopbackOnly, bool cuesOn) {
    if (net)
        cue_server_start(net, port, loopbackOnly, cuesOn);
}

void zuzarader_osc_net_cue_limit(OscNet* net, int32_t perPort, int32_t perSender) {
    if (!net)
        return;
    // Negative values become 0 before the cast; otherwise -1 would turn into a limit of
    // 4294967295.
    const CueRates rates{static_cast<uint32_t>(std::max(perPort, 0)), static_cast<uint32_t>(std::max(perSender, 0))};
    net->cues.setRates(rates);
    log_line(net->log, "[osc] cue port limit: %u/s for the port, %u/s a sender (0 = none)", rates.perPort,
             rates.perSender);
}

} // namespace zuzarader
