// Keeps OSC packets until their time comes, in memory that its owner provides. Nothing here allocates, waits or makes
// a system call.
//
// One thread owns a store; only `zuzarader_schedule_request_flush` may come from another. A null store gives null,
// false or 0. An entry is inserted, taken when due, run, and released.
#pragma once

#include "zuzarader/base/bytes.h"
#include "zuzarader/osc/time_tag.h"

#include <optional>

namespace zuzarader {

struct ScheduleStore;

struct ScheduleShape {
    uint32_t slots;      ///< Entries held at once: 1 to 32767.
    uint32_t pool_bytes; ///< Room for their packets, each rounded up to 4 bytes.
    uint32_t cell_bytes; ///< Room for the owner's own note on each entry; a multiple of `align`.
    uint32_t align;      ///< Of the cells: a power of two up to 16.

    constexpr size_t requiredBytes() const {
        constexpr size_t kBytesPerSlot = 76;
        constexpr size_t kHeaderAndPadding = 160;
        return size_t{slots} * cell_bytes + zelkor::alignUp(slots * kBytesPerSlot + pool_bytes, align) +
               kHeaderAndPadding;
    }
};

struct DueEntry {
    TimeTag time;
    uint32_t tag;
    uint32_t slot;
    void* cell;
    zelkor::Bytes payload; ///< Valid until the slot is released or anything is inserted.
};

/// Null when the shape is invalid or the memory too small. The store needs no destruction.
ScheduleStore* zuzarader_schedule_build(zelkor::MutableBytes memory, const ScheduleShape& shape);

/// Copies the payload and returns the entry's cell, as its last user left it. Null when there is no room.
void* zuzarader_schedule_insert(ScheduleStore* store, TimeTag time, uint32_t tag, zelkor::Bytes payload);

/// The first entry, in the order of `DueKey`, that is due at `now`. With a `now` of 0 or 1 only immediate ones are.
std::optional<DueEntry> zuzarader_schedule_take_due(ScheduleStore* store, TimeTag now);
void zuzarader_schedule_release(ScheduleStore* store, uint32_t slot);

/// Removes the waiting entries that carry `tag`. Tag 0 resets the store.
void zuzarader_schedule_flush(ScheduleStore* store, uint32_t tag);
/// Forgets every entry, taken ones too.
void zuzarader_schedule_reset(ScheduleStore* store);

void zuzarader_schedule_request_flush(ScheduleStore* store);
/// Resets the store if that was requested, and says so.
bool zuzarader_schedule_take_flush(ScheduleStore* store);

/// Entries waiting or taken.
uint32_t zuzarader_schedule_count(const ScheduleStore* store);

bool zuzarader_schedule_is_bundle(zelkor::Bytes packet);
/// For a packet that is a bundle.
TimeTag zuzarader_schedule_bundle_time(zelkor::Bytes bundle);

struct ScheduleMessage {
    TimeTag time;
    zelkor::Bytes payload; ///< Inside the message.
};

/// Reads "/zuzarader/schedule": a time (f or d in seconds since 1900, h or t as a time tag) and a blob.
std::optional<ScheduleMessage> zuzarader_schedule_parse(zelkor::Bytes message);

} // namespace zuzarader
