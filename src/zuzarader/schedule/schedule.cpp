/*
 * Holds timed packets in one block of memory that zuzarader_schedule_build carves into slots, a
 * heap, compaction scratch, a payload pool and the owner's cells. Inserting takes a slot from the
 * free list, appends the payload to the pool and pushes the slot on the heap, whose front is the
 * next entry due. Taking an entry removes it from the heap only; its slot and payload stay until
 * it is released. The flush flag is atomic because another thread may raise it, and the owner acts
 * on it in zuzarader_schedule_take_flush.
 */
#include "zuzarader/schedule/schedule.h"

#include "zuzarader/osc/wire.h"

#include <atomic>
#include <memory>

namespace zuzarader {

using zelkor::alignUp;
using zelkor::Bytes;
using zelkor::MutableBytes;

namespace {

constexpr uint32_t kMaxSlots = 32767;
constexpr uint32_t kMaxCellAlignment = 16;
// Ends the free list. It lies above kMaxSlots, so it is never a real index.
constexpr uint32_t kNoSlot = UINT32_MAX;

// A slot is either free and linked through nextFree, queued and named by one heap entry, or taken:
// off the heap, with its payload still in the pool. A free slot has length 0, by which compaction
// passes it over.
struct ScheduleSlot {
    enum class State : uint8_t { free, queued, taken };

    uint32_t tag = 0;
    uint32_t offset = 0; ///< Of the payload, in the pool.
    uint32_t length = 0;
    uint32_t nextFree = kNoSlot;
    State state = State::free;
};

/// What compaction sorts: a payload's place in the pool and the slot that holds it.
struct CompactionEntry {
    uint32_t offset;
    uint32_t length;
    uint32_t slot;
};

struct ScheduleHeapEntry {
    DueKey key;
    uint32_t slot;

    /// The standard heap keeps its greatest entry in front.
    bool operator<(const ScheduleHeapEntry& other) const { return other.key.before(key); }
};

/// Cuts `count` cleared objects off the front of `memory`.
template <class T>
std::span<T> carve(MutableBytes& memory, size_t count, size_t align = alignof(T)) {
    // Skips to the next aligned address before constructing. There is no size check here:
    // zuzarader_schedule_build has compared the memory with requiredBytes first.
    const uintptr_t start = reinterpret_cast<uintptr_t>(memory.data());
    memory = memory.subspan(alignUp(start, align) - start);
    T* first = reinterpret_cast<T*>(memory.data());
    std::uninitialized_value_construct_n(first, count);
    memory = memory.subspan(count * sizeof(T));
    return {first, count};
}

// Payloads start at multiples of 4 in the pool, so 5 bytes take up 8, and an empty payload takes
// none.
size_t roomFor(size_t payloadBytes) { return alignUp(payloadBytes, 4); }

} // namespace

/// Payloads are appended to the pool, and the gaps between them closed only when it runs out.
struct ScheduleStore {
    std::span<ScheduleSlot> slots;
    std::span<ScheduleHeapEntry> heapStorage;
    std::span<CompactionEntry> scratch;
    MutableBytes pool;
    MutableBytes cells;
    // Numbers the insertions to complete each heap key. A reset does not restart it.
    uint64_t nextOrder = 0;
    uint32_t cellBytes = 0;
    uint32_t queued = 0;
    // The queued entries plus the taken ones, so it can be greater than `queued`.
    uint32_t held = 0;
    uint32_t poolUsed = 0;
    uint32_t firstFree = 0;
    std::atomic<bool> flushRequested = false;

    std::span<ScheduleHeapEntry> heap() const { return heapStorage.first(queued); }
    void* cell(uint32_t slot) const { return &cells[size_t{slot} * cellBytes]; }
    bool hasRoomFor(size_t payloadBytes) const { return poolUsed + roomFor(payloadBytes) <= pool.size(); }

    // The slot must be in use, or `held` would wrap below zero. The freed slot goes to the front
    // of the list and is the next one handed out.
    void freeSlot(uint32_t index) {
        slots[index] = {.nextFree = firstFree};
        firstFree = index;
        // With nothing held, the whole pool is free again without compaction.
        if (--held == 0)
            poolUsed = 0;
    }

    /// `newcomer` may be part of a taken entry's payload, as when a timed message schedules another; it then follows.
    void compact(Bytes& newcomer) {
        size_t count = 0;
        for (uint32_t index = 0; index < slots.size(); ++index)
            if (slots[index].length != 0)
                scratch[count++] = {slots[index].offset, slots[index].length, index};
        const auto order = scratch.first(count);
        // In order of offset each payload moves only towards the front, and never over one that
        // has yet to move. If 6 bytes at 8 and 3 bytes at 16 remain, they go to 0 and 8, and
        // poolUsed ends at 12.
        std::ranges::sort(order, {}, &CompactionEntry::offset);

        // Taken as integers because the newcomer may lie outside the pool, where pointers cannot
        // be subtracted. An address below the pool wraps to a huge value.
        const uintptr_t source =
            reinterpret_cast<uintptr_t>(newcomer.data()) - reinterpret_cast<uintptr_t>(pool.data());
        poolUsed = 0;
        for (const CompactionEntry& entry : order) {
            ScheduleSlot& slot = slots[entry.slot];
            // One unsigned comparison rejects a source before the payload as well as one after it.
            // `source` keeps the old position, which matches the offsets of slots not yet moved.
            if (source - slot.offset < slot.length)
                newcomer = pool.subspan(poolUsed + (source - slot.offset), newcomer.size());
            // The old and new places can overlap, which memcpy does not allow.
            std::memmove(&pool[poolUsed], &pool[slot.offset], slot.length);
            slot.offset = poolUsed;
            poolUsed += roomFor(slot.length);
        }
    }
};

// `ScheduleShape::requiredBytes` allows this much.
static_assert(sizeof(ScheduleStore) <= 136 &&
              sizeof(ScheduleSlot) + sizeof(ScheduleHeapEntry) + sizeof(CompactionEntry) + alignof(ScheduleHeapEntry) <=
                  76);

ScheduleStore* zuzarader_schedule_build(MutableBytes memory, const ScheduleShape& shape) {
    // Since cell_bytes is a multiple of `align`, aligning the first cell aligns every other.
    if (shape.slots == 0 || shape.slots > kMaxSlots || shape.pool_bytes == 0 || shape.cell_bytes == 0 ||
        !std::has_single_bit(shape.align) || shape.align > kMaxCellAlignment || shape.cell_bytes % shape.align != 0 ||
        memory.size() < shape.requiredBytes())
        return nullptr;

    ScheduleStore* store = carve<ScheduleStore>(memory, 1).data();
    store->slots = carve<ScheduleSlot>(memory, shape.slots);
    store->heapStorage = carve<ScheduleHeapEntry>(memory, shape.slots);
    store->scratch = carve<CompactionEntry>(memory, shape.slots);
    store->pool = carve<uint8_t>(memory, shape.pool_bytes);
    store->cells = carve<uint8_t>(memory, size_t{shape.slots} * shape.cell_bytes, shape.align);
    store->cellBytes = shape.cell_bytes;
    // The slots come out of carve cleared but unlinked; the reset threads them into the free list.
    zuzarader_schedule_reset(store);
    return store;
}

void* zuzarader_schedule_insert(ScheduleStore* store, TimeTag time, uint32_t tag, Bytes payload) {
    // A payload larger than the whole pool is turned away before compaction, which could not help
    // it.
    if (!store || store->firstFree == kNoSlot || payload.size() > store->pool.size())
        return nullptr;
    // Compaction takes the payload by reference and redirects it if its bytes move. It also moves
    // the payloads of taken entries, so views of those go stale. If room is still lacking, nothing
    // has been queued.
    if (!store->hasRoomFor(payload.size()))
        store->compact(payload);
    if (!store->hasRoomFor(payload.size()))
        return nullptr;

    const uint32_t index = store->firstFree;
    store->firstFree = store->slots[index].nextFree;
    store->slots[index] = {tag, store->poolUsed, static_cast<uint32_t>(payload.size()), kNoSlot,
                           ScheduleSlot::State::queued};
    // An empty payload is accepted even when the pool is full, and then there is no byte at
    // poolUsed to refer to.
    if (!payload.empty())
        std::memmove(&store->pool[store->poolUsed], payload.data(), payload.size());
    store->poolUsed += roomFor(payload.size());
    ++store->held;

    store->heapStorage[store->queued++] = {{time, store->nextOrder++}, index};
    // push_heap expects the new entry last in the range, so `queued` has to be raised before.
    std::ranges::push_heap(store->heap(), std::less());
    return store->cell(index);
}

std::optional<DueEntry> zuzarader_schedule_take_due(ScheduleStore* store, TimeTag now) {
    if (!store || store->queued == 0 || !timetag_is_due(store->heap().front().key.time, now))
        return {};
    // Copied before pop_heap, which moves the front entry to the end of the range; lowering
    // `queued` then cuts it off. `held` does not change until the release. One entry comes out per
    // call, so the caller repeats until the result is empty.
    const ScheduleHeapEntry first = store->heap().front();
    std::ranges::pop_heap(store->heap(), std::less());
    --store->queued;

    ScheduleSlot& slot = store->slots[first.slot];
    slot.state = ScheduleSlot::State::taken;
    return DueEntry{first.key.time, slot.tag, first.slot, store->cell(first.slot),
                    store->pool.subspan(slot.offset, slot.length)};
}

void zuzarader_schedule_release(ScheduleStore* store, uint32_t slot) {
    // Running an entry may reset the store and fill its slot again; that newer entry is not the one to release.
    if (store && slot < store->slots.size() && store->slots[slot].state == ScheduleSlot::State::taken)
        store->freeSlot(slot);
}

void zuzarader_schedule_flush(ScheduleStore* store, uint32_t tag) {
    if (!store || tag == 0)
        return zuzarader_schedule_reset(store);

    // Closes up the heap array in place. `kept` never passes the entry being read, so nothing
    // unread is overwritten. Taken entries are not on the heap and stay, whatever their tag.
    uint32_t kept = 0;
    for (const ScheduleHeapEntry& entry : store->heap()) {
        if (store->slots[entry.slot].tag == tag)
            store->freeSlot(entry.slot);
        else
            store->heapStorage[kept++] = entry;
    }
    store->queued = kept;
    // Dropping entries from the middle breaks the heap order, so it is built anew.
    std::ranges::make_heap(store->heap(), std::less());
}

void zuzarader_schedule_reset(ScheduleStore* store) {
    if (!store)
        return;
    // Links each slot to the one after it, then corrects the last, whose successor does not exist.
    // Cells keep their contents, and a requested flush stays requested.
    for (uint32_t index = 0; index < store->slots.size(); ++index)
        store->slots[index] = {.nextFree = index + 1};
    store->slots.back().nextFree = kNoSlot;
    store->firstFree = store->queued = store->held = store->poolUsed = 0;
}

// Raises the flag and touches nothing else, because the other fields are not atomic and belong to
// the owning thread.
void zuzarader_schedule_request_flush(ScheduleStore* store) {
    if (store)
        store->flushRequested = true;
}

bool zuzarader_schedule_take_flush(ScheduleStore* store) {
    // The plain load spares every block a locked instruction.
    if (!store || !store->flushRequested || !store->flushRequested.exchange(false))
        return false;
    // The flag is cleared before the reset, so a request that arrives meanwhile is kept for the
    // next call.
    zuzarader_schedule_reset(store);
    return true;
}

uint32_t zuzarader_schedule_count(const ScheduleStore* store) { return store ? store->held : 0; }

bool zuzarader_schedule_is_bundle(Bytes packet) { return osc_parse_bundle_header(packet).has_value(); }

TimeTag zuzarader_schedule_bundle_time(Bytes bundle) {
    return osc_parse_bundle_header(bundle).value_or(OscBundleView{}).time;
}

std::optional<ScheduleMessage> zuzarader_schedule_parse(Bytes bytes) {
    const auto message = osc_parse_message(bytes);
    if (!message || message->address != "/zuzarader/schedule")
        return {};
    OscArgs args = message->args;
    // Both arguments are taken before either is judged, and any after them are ignored.
    const auto time = osc_next_arg(args);
    const auto payload = osc_next_arg(args);
    if (!time || !payload || payload->kind != OscArgKind::blob)
        return {};

    switch (time->kind) {
    case OscArgKind::float32: return ScheduleMessage{timetag_from_seconds(time->float32()), payload->blob()};
    case OscArgKind::float64: return ScheduleMessage{timetag_from_seconds(time->float64()), payload->blob()};
    case OscArgKind::int64:
    // An int64 is read as a time tag directly, not converted from seconds as the floats are.
    case OscArgKind::timeTag: return ScheduleMessage{time->timeTag(), payload->blob()};
    default: return {};
    }
}

} // namespace zuzarader
