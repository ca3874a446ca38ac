// Who has asked for notifications with "/notify". Engine thread only.
//
// The host does the fanning out, so to the engine all sources are one client, reached as target 0. Whether it is
// registered is kept in a region of shared memory, where other processes and the next instance find it.
#pragma once

#include "engine/engine_host.h"

#include <optional>

namespace zelkor::engine {

/// A reader accepts what it read between two equal, even values of `sequence`.
struct NotifyStateRegion {
    static constexpr uint32_t kMagic = 0x4B564E32; // "KVN2"

    uint32_t magic;
    uint32_t sequence;
    uint32_t notify;
};
static_assert(sizeof(NotifyStateRegion) == 12);

class ClientRegistry {
public:
    static constexpr int32_t kMaxLogins = 32;

    /// A region that is too small is ignored; one that is foreign or half written is reset.
    ClientRegistry(EngineHost& host, MutableBytes notifyRegion);

    /// Registers the client, unless it is registered, and returns its id: `wantedID` if there is such an id, else the
    /// one that has been free the longest.
    int32_t add(int32_t wantedID);
    /// False when it was not registered.
    bool remove();

    bool empty() const { return !mClientID; }
    bool savedAsOn() const { return mRegion && mRegion->notify != 0; }

    void sendToAll(Bytes message) const;

private:
    void save(bool on);

    EngineHost& mHost;
    NotifyStateRegion* mRegion = nullptr;
    std::optional<int32_t> mClientID;
    std::array<int32_t, kMaxLogins> mIDs; ///< In the order of reuse, which puts the one taken last at the end.
};

} // namespace zelkor::engine
