/*
 * Opens and closes tap slots in an arena that outside readers look at too. Each open or close
 * finds the region anew through the arena's own table, then updates the slot and the region's
 * counters. The owners table records the address of the handle that last opened a slot, so a
 * second open takes the slot over and the first handle's close leaves it running. A handle must
 * therefore stay at one address from open to close.
 */
#include "zuzarader/taps/taps.h"

#include "zuzarader/base/bytes.h"

#include <atomic>
#include <optional>

namespace zuzarader {
namespace {

using zelkor::loadLittle;

// The arena describes itself, and the taps find their region as any outside reader would.
constexpr uint32_t kArenaMagic = 0x43574152;
constexpr size_t kRegionCountOffset = 40;
constexpr size_t kRegionTableOffset = 448;
constexpr uint32_t kMaxRegions = 48;
constexpr uint32_t kTapStreamsKind = 8;

/// An entry of the region table, with its parameters named as the tap streams use them.
struct RegionEntry {
    uint32_t kind;
    uint32_t offset;
    uint32_t size;
    uint32_t description[5];
    uint32_t guestSlots;
    uint32_t slotsOffset;
    uint32_t stride;
    uint32_t slotHeaderBytes;
    uint32_t ringFrames;
    uint32_t channels;
    uint32_t trackSlots;
    uint32_t firstTrackSlot;
};
// Entries are copied straight out of the arena's bytes, so the layout must match exactly: eight
// words, or 32 bytes, come before guestSlots.
static_assert(sizeof(RegionEntry) == 64 && offsetof(RegionEntry, guestSlots) == 32);

struct TapRegion {
    uint8_t* start;
    RegionEntry entry;
    uint32_t slotCount;

    // The offset is in bytes, so word(4) is the second word of the region.
    std::atomic_ref<uint32_t> word(size_t offset) const {
        return std::atomic_ref(*reinterpret_cast<uint32_t*>(start + offset));
    }
    /// Opens minus closes, which is not the number of active slots once one has been taken over.
    std::atomic_ref<uint32_t> openCount() const { return word(4); }
    /// Tells readers that the set of active slots has changed.
    std::atomic_ref<uint32_t> changeCount() const { return word(12); }

    TapStreamSlot* slot(uint32_t index) const {
        return reinterpret_cast<TapStreamSlot*>(start + entry.slotsOffset + size_t{index} * entry.stride);
    }

    // Compares addresses without following the candidate, so a null pointer or one from another
    // arena just matches nothing.
    std::optional<uint32_t> indexOf(const TapStreamSlot* candidate) const {
        for (uint32_t index = 0; index < slotCount; ++index)
            if (slot(index) == candidate)
                return index;
        return {};
    }
};

std::optional<TapRegion> findTapRegion(uint8_t* arena) {
    if (!arena || loadLittle<uint32_t>(arena) != kArenaMagic)
        return {};
    // Capped, so that a wrong count in the arena cannot lead the walk past the largest table.
    const uint32_t regions = std::min(loadLittle<uint32_t>(arena + kRegionCountOffset), kMaxRegions);
    for (uint32_t i = 0; i < regions; ++i) {
        const auto entry = loadLittle<RegionEntry>(arena + kRegionTableOffset + i * sizeof(RegionEntry));
        if (entry.kind != kTapStreamsKind)
            continue;
        // Added in 64 bits so that the sum cannot wrap, and capped because the index is also used
        // in the owners table.
        const uint64_t slots = std::min<uint64_t>(uint64_t{entry.guestSlots} + entry.trackSlots, TapTable::kMaxSlots);
        // The last slot must end within the region: with slots from 64 on, 4 of them and a stride
        // of 128, the size must be at least 576.
        if (entry.stride == 0 || entry.slotsOffset + slots * entry.stride > entry.size)
            return {};
        return TapRegion{arena + entry.offset, entry, static_cast<uint32_t>(slots)};
    }
    return {};
}

} // namespace

bool zuzarader_taps_open(TapTable* table, uint8_t* arena, uint32_t index, int32_t channels, TapHandle& handle) {
    // Cleared first, so a failed open leaves a handle that owns nothing.
    handle.slot = nullptr;
    const auto region = findTapRegion(arena);
    if (!table || !region || index >= region->slotCount)
        return false;

    const uint32_t limit = region->entry.channels;
    // Zero or less asks for all the region has. With a limit of 2, a request for 6 gets 2 and a
    // request for 1 gets 1.
    const uint32_t granted = channels > 0 ? std::min<uint32_t>(channels, limit) : limit;
    TapStreamSlot& slot = *region->slot(index);
    std::atomic_ref(slot.channels) = granted;
    std::atomic_ref(slot.ring_frames) = region->entry.ringFrames;
    std::atomic_ref(slot.frames_written) = 0;
    std::atomic_ref(slot.first_position) = 0;
    // Moves on a take-over too, when `active` is already 1 and its value would show no change.
    ++std::atomic_ref(slot.change_count);
    // Set after the slot's other fields, so a reader that sees an idle slot become active finds
    // the new stream's values in them.
    std::atomic_ref(slot.active) = 1;
    ++region->openCount();
    ++region->changeCount();

    handle = {&slot, granted, index};
    // An earlier owner is replaced without being told; it can learn of it through
    // zuzarader_taps_owns.
    table->owners[index] = &handle;
    return true;
}

bool zuzarader_taps_owns(const TapTable* table, const TapHandle& handle) {
    return table && handle.slot && handle.index < TapTable::kMaxSlots && table->owners[handle.index] == &handle;
}

void zuzarader_taps_close(TapTable* table, uint8_t* arena, TapHandle& handle) {
    TapStreamSlot* slot = handle.slot;
    // Cleared whatever follows, so closing the same handle twice does not lower the open count
    // twice.
    handle.slot = nullptr;
    const auto region = findTapRegion(arena);
    const auto index = region ? region->indexOf(slot) : std::nullopt;
    if (!table || !index)
        return;

    // If handle A opens a slot and B takes it over, the open count is 2. A's close then finds B
    // here, leaves the slot active and only lowers the count to 1; B's close ends the stream.
    if (table->owners[*index] == &handle) {
        std::atomic_ref(slot->active) = 0;
        table->owners[*index] = nullptr;
        ++region->changeCount();
    }
    // Keeps the unsigned count from wrapping below zero.
    if (region->openCount() != 0)
        --region->openCount();
}

} // namespace zuzarader
