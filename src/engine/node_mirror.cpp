/*
 * Mirrors single-node changes of the tree into the shared region. Add, remove and move do their
 * entry writes within the life of a `Writing`, and `link` and `unlink` patch just the neighbours
 * and the parent. The count of `mIndex` doubles as the position in the free stack, so a change of
 * the index goes with a read or write of `mFree`. A node that meets a full index is only counted,
 * and a later move tries again for it.
 */
#include "engine/node_mirror.h"

#include <atomic>

namespace zelkor::engine {
namespace {

/// With one writer, a counter needs no locked instruction.
void publish(uint32_t& counter, size_t value) {
    // `changeCount` may wrap from 4294967295 to 0 without harm, as the step from odd to even
    // survives.
    std::atomic_ref(counter).store(static_cast<uint32_t>(value), std::memory_order_release);
}

/// Makes `changeCount` odd for as long as the entries are being written, and even again after, so that a reader that
/// saw an even count before its read and the same count after it has read no half-written entry.
class Writing {
public:
    explicit Writing(MirrorHeader& header) : mHeader(header) {
        publish(mHeader.changeCount, mHeader.changeCount + 1);
        // Keeps the entry writes that follow from becoming visible ahead of the odd count.
        std::atomic_thread_fence(std::memory_order_release);
    }
    ~Writing() {
        // The node count goes out before the even `changeCount`, so that it belongs to the same
        // update as the entries.
        publish(mHeader.nodeCount, mNodeCount);
        publish(mHeader.changeCount, mHeader.changeCount + 1);
    }
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;

    void setNodeCount(size_t count) { mNodeCount = count; }

private:
    MirrorHeader& mHeader;
    // Starts from the published count, so a move, which sets none, leaves it as it was.
    size_t mNodeCount = mHeader.nodeCount;
};

void link(NodeTreeMirror& mirror, MirrorEntry& entry, const NodePlace& place) {
    entry.parentID = place.parent;
    entry.prevID = place.prev;
    entry.nextID = place.next;
    entry.headID = place.head;
    // A neighbour without an entry is skipped here, though the new entry still names its ID.
    if (MirrorEntry* prev = NodeTreeMirror_Find(mirror, place.prev))
        prev->nextID = place.id;
    if (MirrorEntry* next = NodeTreeMirror_Find(mirror, place.next))
        next->prevID = place.id;
    if (MirrorEntry* parent = place.prev == kNoNode ? NodeTreeMirror_Find(mirror, place.parent) : nullptr)
        parent->headID = place.id;
}

void unlink(NodeTreeMirror& mirror, const MirrorEntry& entry) {
    if (MirrorEntry* prev = NodeTreeMirror_Find(mirror, entry.prevID))
        prev->nextID = entry.nextID;
    if (MirrorEntry* next = NodeTreeMirror_Find(mirror, entry.nextID))
        next->prevID = entry.prevID;
    // The parent changes only when this entry was its head; otherwise the previous sibling's link
    // has done the work.
    if (MirrorEntry* parent = NodeTreeMirror_Find(mirror, entry.parentID); parent && parent->headID == entry.nodeID)
        parent->headID = entry.nextID;
}

void forgetDropped(NodeTreeMirror& mirror) {
    if (mirror.mHeader && mirror.mHeader->droppedCount != 0)
        publish(mirror.mHeader->droppedCount, mirror.mHeader->droppedCount - 1);
}

} // namespace

bool NodeTreeMirror_Init(NodeTreeMirror& mirror, EngineHost& host, MutableBytes region) {
    // Too small a region is no failure: `mHeader` is left alone, and on a fresh mirror the updates
    // do nothing. The least that fits is 16 + 96 = 112 bytes; 1000 bytes hold (1000 - 16) / 96 =
    // 10 entries.
    if (region.size() < sizeof(MirrorHeader) + sizeof(MirrorEntry))
        return true;
    const size_t capacity = (region.size() - sizeof(MirrorHeader)) / sizeof(MirrorEntry);
    mirror.mFree = OwnedArray<MirrorEntry*>::uninitialized(host, capacity);
    if (!mirror.mFree || !mirror.mIndex.reserve(host, capacity))
        return false;

    // Set only once both allocations have succeeded, so a failed start does not switch the updates
    // on.
    MirrorHeader* const header = mirror.mHeader = reinterpret_cast<MirrorHeader*>(region.data());
    for (uint32_t* counter : {&header->changeCount, &header->nodeCount, &header->droppedCount})
        publish(*counter, 0);
    auto* entry = reinterpret_cast<MirrorEntry*>(header + 1);
    for (MirrorEntry*& free : mirror.mFree.items())
        free = new (entry++) MirrorEntry;
    return true;
}

void NodeTreeMirror_Add(NodeTreeMirror& mirror, const NodePlace& place, std::string_view defName) {
    if (!mirror.mHeader)
        return;
    // Dropping a node changes no entry, so `changeCount` stays put.
    if (mirror.mIndex.full())
        return publish(mirror.mHeader->droppedCount, mirror.mHeader->droppedCount + 1);

    Writing writing(*mirror.mHeader);
    // Must be read before the index grows: with 3 nodes mirrored, slot 3 is the top of the stack,
    // and after the add it is slot 4.
    MirrorEntry& entry = *mirror.mFree.items()[mirror.mIndex.count()];
    entry.nodeID = place.id;
    entry.isGroup = place.isGroup;
    (defName.empty() ? "unknown" : defName).copy(entry.defName, sizeof entry.defName - 1);
    mirror.mIndex.add(entry);
    link(mirror, entry, place);
    writing.setNodeCount(mirror.mIndex.count());
}

void NodeTreeMirror_Remove(NodeTreeMirror& mirror, int32_t id) {
    MirrorEntry* const entry = NodeTreeMirror_Find(mirror, id);
    if (!entry)
        return forgetDropped(mirror);
    Writing writing(*mirror.mHeader);
    unlink(mirror, *entry);
    // The index is keyed by `nodeID`, so the entry leaves it before being cleared. Clearing also
    // zeroes the name, which the next add relies on for its terminator, as it copies at most 31
    // characters and writes no zero.
    mirror.mIndex.remove(*entry);
    *entry = {};
    mirror.mFree.items()[mirror.mIndex.count()] = entry;
    writing.setNodeCount(mirror.mIndex.count());
}

void NodeTreeMirror_Move(NodeTreeMirror& mirror, const NodePlace& place, std::string_view defName) {
    MirrorEntry* const entry = NodeTreeMirror_Find(mirror, place.id);
    if (!entry) {
        // Uncounted first, because the add counts the node again if there is still no room: 5 goes
        // to 4 and back to 5.
        forgetDropped(mirror);
        return NodeTreeMirror_Add(mirror, place, defName);
    }
    const Writing writing(*mirror.mHeader);
    // Has to come first, as it reads the old links that `link` overwrites.
    unlink(mirror, *entry);
    link(mirror, *entry, place);
}

MirrorEntry* NodeTreeMirror_Find(const NodeTreeMirror& mirror, int32_t id) {
    // Lets callers pass a link on unchecked when there is no such neighbour.
    return id == kNoNode ? nullptr : mirror.mIndex.find(id);
}

void NodeTreeMirror_Free(NodeTreeMirror& mirror) { mirror = {}; }

} // namespace zelkor::engine
