/*
 * Keeps at most one registered client, picks its id from a list in order of reuse, and mirrors on
 * or off into shared memory when a region was given.
 */
#include "engine/client_registry.h"

#include <atomic>
#include <numeric>
#include <utility>

namespace zelkor::engine {

ClientRegistry::ClientRegistry(EngineHost& host, MutableBytes notifyRegion) : mHost(host) {
    std::iota(mIDs.begin(), mIDs.end(), 0);
    if (notifyRegion.size() < sizeof(NotifyStateRegion))
        return;
    mRegion = reinterpret_cast<NotifyStateRegion*>(notifyRegion.data());
    if (mRegion->magic != NotifyStateRegion::kMagic || mRegion->sequence % 2 != 0)
        *mRegion = {NotifyStateRegion::kMagic, 0, 0};
}

int32_t ClientRegistry::add(int32_t wantedID) {
    save(true);
    if (!mClientID) {
        const auto wanted = std::ranges::find(mIDs, wantedID);
        // An unknown id such as -1 takes the front. The rotation moves the taken id to the end: 0,
        // 1, 2 with 1 taken becomes 0, 2, 1.
        const auto taken = wanted != mIDs.end() ? wanted : mIDs.begin();
        mClientID = *taken;
        std::rotate(taken, taken + 1, mIDs.end());
    }
    return *mClientID;
}

bool ClientRegistry::remove() {
    save(false);
    return std::exchange(mClientID, std::nullopt).has_value();
}

void ClientRegistry::sendToAll(Bytes message) const {
    if (mClientID && !message.empty())
        mHost.sendReply(0, message);
}

void ClientRegistry::save(bool on) {
    if (!mRegion)
        return;
    const std::atomic_ref sequence(mRegion->sequence);
    // Odd while writing, even afterwards: 4 becomes 5, then 6.
    const uint32_t writing = sequence.fetch_or(1) | 1;
    std::atomic_ref(mRegion->magic) = NotifyStateRegion::kMagic;
    std::atomic_ref(mRegion->notify) = on;
    sequence = writing + 1;
}

} // namespace zelkor::engine
