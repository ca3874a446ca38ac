// Opens and closes the arena's tap slots: audio streams that the engine publishes for readers in other threads and
// processes. For the thread that holds the core's lock; nothing here waits or allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zuzarader {

/// The head of a slot in the arena. A ring of interleaved float samples follows it.
struct TapStreamSlot {
    uint32_t active; ///< Set last, so that a reader who sees 1 sees the shape too.
    uint32_t channels;
    uint32_t ring_frames;
    uint32_t change_count;   ///< Counts the opens.
    uint64_t frames_written; ///< Since the open.
    uint64_t first_position; ///< The clock position of the first write.
};
static_assert(sizeof(TapStreamSlot) == 32 && offsetof(TapStreamSlot, change_count) == 12 &&
              offsetof(TapStreamSlot, frames_written) == 16 && offsetof(TapStreamSlot, first_position) == 24);

/// The writer's hold on a slot. It must stay where it is while open.
struct TapHandle {
    TapStreamSlot* slot = nullptr; ///< Null when closed.
    uint32_t channels = 0;         ///< As granted.
    uint32_t index = 0;            ///< Of the slot.
};

/// Who opened each slot last. Handles are only compared, never followed.
struct TapTable {
    static constexpr uint32_t kMaxSlots = 64;
    std::array<const TapHandle*, kMaxSlots> owners{};
};

/// Takes the slot over from whoever had it. `channels` outside 1 to the arena's limit asks for that limit. False, with
/// the handle closed, when the arena has no such slot.
bool zuzarader_taps_open(TapTable* table, uint8_t* arena, uint32_t index, int32_t channels, TapHandle& handle);

/// Whether the handle is open and still the one that the table holds for its slot. Only that one may write: a handle
/// whose slot another has taken over would write its own shape into the new owner's ring.
bool zuzarader_taps_owns(const TapTable* table, const TapHandle& handle);

/// The slot stays active if another handle has taken it over.
void zuzarader_taps_close(TapTable* table, uint8_t* arena, TapHandle& handle);

} // namespace zuzarader
