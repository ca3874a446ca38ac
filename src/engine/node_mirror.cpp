#include "engine/node_mirror.h"

#include <atomic>

namespace zelkor::engine {
namespace {

/// With one writer, a counter needs no locked instruction.
void publish(uint32_t& counter, size_t value) {
    std::atomic_ref(counter).store(static_cast<uint32_t>(value), std::memory_order_release);
}

/// Makes `changeCount` odd for as long as the entries are being written, and even again after, so that a reader that
/// saw an even count before its read and the same count after it has read no half-written entry.
class Writing {
public:
    explicit Writing(MirrorHeader& header) : mHeader(header) {
        publish(mHeader.changeCount, mHeader.changeCount + 1);
        std::atomic_thread_fence(std::memory_order_release);
    }
    ~Writing() {
        publish(mHeader.nodeCount, mNodeCount);
        publish(mHeader.changeCount, mHeader.changeCount + 1);
    }
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;

    void setNodeCount(size_t count) { mNodeCount = count; }

private:
    MirrorHeader& mHeader;
    size_t mNodeCount = mHeader.nodeCount;
};

} // namespace

bool NodeTreeMirror::init(EngineHost& host, MutableBytes region) {
    if (region.size() < sizeof(MirrorHeader) + sizeof(MirrorEntry))
        return true;
    const size_t capacity = (region.size() - sizeof(MirrorHeader)) / sizeof(MirrorEntry);
    mFree = OwnedArray<MirrorEntry*>::uninitialized(host, capacity);
    if (!mFree || !mIndex.reserve(host, capacity))
        return false;

    mHeader = reinterpret_cast<MirrorHeader*>(region.data());
    for (uint32_t* counter : {&mHeader->changeCount, &mHeader->nodeCount, &mHeader->droppedCount})
        publish(*counter, 0);
    auto* entry = reinterpret_cast<MirrorEntry*>(mHeader + 1);
    for (MirrorEntry*& free : mFree.items())
        free = new (entry++) MirrorEntry;
    return true;
}

void NodeTreeMirror::add(const NodePlace& place, std::string_view defName) {
    if (!mHeader)
        return;
    if (mIndex.full())
        return publish(mHeader->droppedCount, mHeader->droppedCount + 1);

    Writing writing(*mHeader);
    MirrorEntry& entry = *mFree.items()[mIndex.count()];
    entry.nodeID = place.id;
    entry.isGroup = place.isGroup;
    (defName.empty() ? "unknown" : defName).copy(entry.defName, sizeof entry.defName - 1);
    mIndex.add(entry);
    link(entry, place);
    writing.setNodeCount(mIndex.count());
}

void NodeTreeMirror::remove(int32_t id) {
    MirrorEntry* const entry = find(id);
    if (!entry)
        return forgetDropped();
    Writing writing(*mHeader);
    unlink(*entry);
    mIndex.remove(*entry);
    *entry = {};
    mFree.items()[mIndex.count()] = entry;
    writing.setNodeCount(mIndex.count());
}

void NodeTreeMirror::move(const NodePlace& place, std::string_view defName) {
    MirrorEntry* const entry = find(place.id);
    if (!entry) {
        forgetDropped();
        return add(place, defName);
    }
    const Writing writing(*mHeader);
    unlink(*entry);
    link(*entry, place);
}

void NodeTreeMirror::link(MirrorEntry& entry, const NodePlace& place) {
    entry.parentID = place.parent;
    entry.prevID = place.prev;
    entry.nextID = place.next;
    entry.headID = place.head;
    if (MirrorEntry* prev = find(place.prev))
        prev->nextID = place.id;
    if (MirrorEntry* next = find(place.next))
        next->prevID = place.id;
    if (MirrorEntry* parent = place.prev == kNoNode ? find(place.parent) : nullptr)
        parent->headID = place.id;
}

void NodeTreeMirror::unlink(const MirrorEntry& entry) {
    if (MirrorEntry* prev = find(entry.prevID))
        prev->nextID = entry.nextID;
    if (MirrorEntry* next = find(entry.nextID))
        next->prevID = entry.prevID;
    if (MirrorEntry* parent = find(entry.parentID); parent && parent->headID == entry.nodeID)
        parent->headID = entry.nextID;
}

void NodeTreeMirror::forgetDropped() {
    if (mHeader && mHeader->droppedCount != 0)
        publish(mHeader->droppedCount, mHeader->droppedCount - 1);
}

} // namespace zelkor::engine
