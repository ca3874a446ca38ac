#include "platform/audio/jack_server.h"

#include "platform/time.h"

#include <jack/jack.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>

namespace zelkor::platform {
namespace {

/// Word of a death may come after its `JackServer` is gone, so it is kept here.
std::atomic<uintptr_t> gLastDead = 0;

/// Opening a client makes libjack cancel the threads of the dead ones. One that is still dealing with the death would
/// take its locks with it, so nothing is opened until they have had time to finish.
constexpr std::chrono::seconds kPauseAfterDeath{1};
std::atomic<MonotonicClock::time_point> gPausedUntil{};

void markDead(uintptr_t number) {
    gPausedUntil = MonotonicClock::now() + kPauseAfterDeath;
    for (uintptr_t last = gLastDead; last < number && !gLastDead.compare_exchange_weak(last, number);) {
    }
}

/// libjack misses the news of a client that leaves while the first of ours is still opening, and keeps its semaphore.
/// The next client in its place would be woken through that one, and so never, which stalls the server as well.
/// Closing the only client of the process makes libjack forget.
bool holdsSemaphoreOfDepartedClient() {
    std::ifstream mappings("/proc/self/maps");
    for (std::string line; std::getline(mappings, line);)
        if (line.find("/jack_sem.") != std::string::npos && line.ends_with(" (deleted)"))
            return true;
    return false;
}

} // namespace

std::shared_ptr<JackServer> JackServer::connect() {
    static std::mutex mutex;
    static std::shared_ptr<JackServer> server;
    static uintptr_t connections = 0;
    const std::scoped_lock lock(mutex);

    if (server && !server->alive() && server.use_count() == 1)
        server.reset();
    if (!server && MonotonicClock::now() >= gPausedUntil.load()) {
        const auto ignore = [](const char*) {};
        jack_set_error_function(ignore);
        jack_set_info_function(ignore);
        constexpr int kAttempts = 4;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            server.reset();
            if (jack_client_t* client = jack_client_open("zelkor-watch", JackNoStartServer, nullptr))
                server.reset(new JackServer(client, ++connections));
            if (!server || !holdsSemaphoreOfDepartedClient())
                break;
        }
    }
    return server && server->alive() ? server : nullptr;
}

JackServer::JackServer(jack_client_t* client, uintptr_t number) : mClient(client), mNumber(number) {
    const auto onShutdown = [](void* dead) { markDead(reinterpret_cast<uintptr_t>(dead)); };
    jack_on_shutdown(client, onShutdown, reinterpret_cast<void*>(number));
    confirmAlive(); // It may have died before there was anyone to tell.
}

// A dead client is left to libjack, which may have freed it already.
JackServer::~JackServer() {
    if (alive())
        jack_client_close(mClient);
}

bool JackServer::alive() const { return gLastDead < mNumber; }

void JackServer::noteDeath() { markDead(mNumber); }

bool JackServer::confirmAlive() {
    static std::mutex mutex;
    static bool everAnswered = false; // Not every implementation of JACK answers this question.
    const std::scoped_lock lock(mutex);
    if (!alive())
        return false;

    if (char* uuid = jack_get_uuid_for_client_name(mClient, jack_get_client_name(mClient))) {
        jack_free(uuid);
        everAnswered = true;
    } else if (everAnswered) {
        noteDeath();
    }
    return alive();
}

int32_t JackServer::sampleRate() const { return static_cast<int32_t>(jack_get_sample_rate(mClient)); }

int32_t JackServer::periodFrames() const { return static_cast<int32_t>(jack_get_buffer_size(mClient)); }

uint32_t JackServer::frameTime() const { return jack_last_frame_time(mClient); }

std::vector<JackPort> JackServer::ports(PortKind kind) const {
    const char* type = kind == PortKind::audio ? JACK_DEFAULT_AUDIO_TYPE : JACK_DEFAULT_MIDI_TYPE;
    const std::unique_ptr<const char*[], decltype(&jack_free)> names(jack_get_ports(mClient, nullptr, type, 0),
                                                                     jack_free);
    std::vector<JackPort> ports;
    for (size_t i = 0; names && names[i]; ++i) {
        // The texts lie in the server's memory, and the port may be going away.
        const std::string fullName = names[i];
        const size_t colon = fullName.find(':');
        const jack_port_t* port = jack_port_by_name(mClient, fullName.c_str());
        if (!port || colon == std::string::npos)
            continue;
        const int flags = jack_port_flags(port);
        ports.push_back({.client = fullName.substr(0, colon),
                         .name = fullName.substr(colon + 1),
                         .receives = (flags & JackPortIsInput) != 0,
                         .hardware = (flags & JackPortIsPhysical) != 0});
    }
    return ports;
}

} // namespace zelkor::platform
