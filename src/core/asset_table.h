// The assets that clients have committed and the guest has not let go of yet. They outlive a guest, so that the next
// one can be given them. For the thread that holds the core's lock; nothing allocates.
#pragma once

#include "core/outbox.h"
#include "engine/engine_core.h"

namespace zelkor {

struct AssetEntry {
    enum class State : uint8_t { neverUsed, held, freed };

    int32_t id;
    int32_t owner;   ///< The source that committed it, and hears of its release.
    uint32_t offset; ///< In the assets lane.
    uint32_t bytes;
    uint32_t channels;
    uint32_t frames;
    float sampleRate;
    bool isAudio;
    State state;

    engine::AssetCommitRecord recordIn(MutableBytes lane) const {
        const auto kind = isAudio ? engine::AssetKind::frames : engine::AssetKind::definitions;
        return {.id = static_cast<uint32_t>(id),
                .kind = kind,
                .owner = static_cast<uint32_t>(owner),
                .data = lane.subspan(offset, bytes),
                .channels = channels,
                .frames = frames,
                .sampleRate = sampleRate};
    }
};

class AssetTable {
public:
    explicit AssetTable(Outbox& outbox) : mOutbox(outbox) {}

    AssetEntry* assetTableFind(int32_t id);
    /// The id must not be held already. Null when the table is full.
    AssetEntry* assetTableInsert(const AssetEntry& asset);

    /// Frees the entry and tells its owner.
    void release(AssetEntry& entry);
    void coreReleaseAllAssets();

    /// An entry stays in its place, so `visit` may release any.
    template <class Visit>
    void forEachHeld(Visit visit) {
        for (AssetEntry& entry : mEntries) {
            if (entry.state == AssetEntry::State::held)
                visit(entry);
        }
    }

private:
    static constexpr uint32_t kSlots = 4096;

    /// The first entry from the id's home slot on that satisfies `stop`; null after a whole round.
    template <class Stop>
    AssetEntry* probe(int32_t id, Stop stop);

    Outbox& mOutbox;
    std::array<AssetEntry, kSlots> mEntries{};
};

} // namespace zelkor
