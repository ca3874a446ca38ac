/*
 * Finds, adds and frees assets by id in a fixed hash table with linear probing. A freed entry is
 * not the same as one never used: a search stops at the latter but goes on past the former, as an
 * asset that collided may lie beyond it.
 */
#include "core/asset_table.h"

namespace zelkor {

using State = AssetEntry::State;

template <class Stop>
AssetEntry* AssetTable::probe(int32_t id, Stop stop) {
    constexpr uint32_t kGoldenRatio = 0x9E3779B1;
    const uint32_t home = static_cast<uint32_t>(id) * kGoldenRatio;
    for (uint32_t step = 0; step < kSlots; ++step) {
        if (AssetEntry& entry = mEntries[(home + step) % kSlots]; stop(entry))
            return &entry;
    }
    return nullptr;
}

AssetEntry* AssetTable::assetTableFind(int32_t id) {
    AssetEntry* const found = probe(id, [id](const AssetEntry& entry) {
        return entry.state == State::neverUsed || (entry.state == State::held && entry.id == id);
    });
    return found && found->state == State::held ? found : nullptr;
}

AssetEntry* AssetTable::assetTableInsert(const AssetEntry& asset) {
    AssetEntry* const free = probe(asset.id, [](const AssetEntry& entry) { return entry.state != State::held; });
    if (free) {
        *free = asset;
        free->state = State::held;
    }
    return free;
}

void AssetTable::release(AssetEntry& entry) {
    entry.state = State::freed;
    mOutbox.coreSendIdReply(entry.owner, "/zuzarader/asset/released", entry.id);
}

void AssetTable::coreReleaseAllAssets() {
    forEachHeld([this](AssetEntry& entry) { release(entry); });
    // Makes every entry never used again, so that later searches no longer pass over freed ones.
    mEntries.fill({});
}

} // namespace zelkor
