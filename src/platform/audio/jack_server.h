// The process's lasting connection to the JACK server, shared by audio and MIDI. Any thread may use it.
//
// After a server has died, libjack frees every client of the process as soon as anyone opens a new one, and closing
// one of those afterwards crashes. So whoever opens a client, through whatever library, keeps to two rules:
// - Hold a `JackServer` from before the client opens until after it is destroyed, and let go of both soon after `alive`
//   turns false. No new server is handed out until everyone has.
// - Open each client right after `confirmAlive` has said yes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _jack_client;

namespace zelkor::platform {

struct JackPort {
    std::string client;
    std::string name; ///< Without the client's.
    bool receives;    ///< The port takes data: we can play into it.
    bool hardware;
};

class JackServer {
public:
    enum class PortKind { audio, midi };

    /// The server that JACK_DEFAULT_SERVER names, or null while none answers or a dead one is still held, and for a
    /// second after a death. It never starts a server, and from the first call on libjack prints nothing. May wait for
    /// the server.
    static std::shared_ptr<JackServer> connect();

    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;
    ~JackServer();

    bool alive() const;

    /// Asks the server and waits for its answer, since word of its death may still be on the way.
    bool confirmAlive();

    /// Each client hears of the server's death by itself; a holder that hears first says so.
    void noteDeath();

    // These read memory shared with the server. Unlike a passing client, which can stall it, they are fit for polling.
    int32_t sampleRate() const;
    int32_t periodFrames() const;
    uint32_t frameTime() const; ///< At the start of the current period. It wraps.
    std::vector<JackPort> ports(PortKind kind) const;

private:
    JackServer(_jack_client* client, uintptr_t number);

    _jack_client* const mClient;
    const uintptr_t mNumber; ///< Counts the connections of this process, from 1.
};

} // namespace zelkor::platform
