/*
 * Hands out ranges of a shared memory lane. Every call looks the lane up afresh through
 * `currentBook`, and the book does the accounting under its own mutex, while the lane's mutex
 * guards only the pointer to it.
 */
#include "host/commands/lanes.h"

#include "host/files/lane_allocator.h"
#include "zuzarader/base/text.h"

#include <cinttypes>

namespace zelkor {

struct Lane::Book {
    explicit Book(MutableBytes lane)
        : memory(lane), allocator(LaneAllocator_Create(static_cast<uint32_t>(lane.size()))) {}

    const MutableBytes memory;
    std::mutex mutex;
    const LaneAllocatorHandle allocator; ///< Null when the lane has no room for a book.
};

HeldRange Lane::reserve(uint64_t size) {
    const std::shared_ptr<Book> book = currentBook();
    if (!book)
        return nullptr;
    std::unique_lock lock(book->mutex);
    uint32_t offset = 0;
    const bool reserved = LaneAllocator_Allocate(book->allocator.get(), size, &offset) == 0;
    lock.unlock();
    if (!reserved)
        return nullptr;

    // The deleter keeps the book alive, so a range that outlasts a change of lane is freed in the
    // book it came from and not in the new one.
    const auto giveBack = [book](const ReservedRange* range) {
        const std::lock_guard guard(book->mutex);
        LaneAllocator_Free(book->allocator.get(), range->offset);
        delete range;
    };
    return {new ReservedRange{offset, book->memory.subspan(offset, size)}, giveBack};
}

uint32_t Lane::freeBytes() {
    const std::shared_ptr<Book> book = currentBook();
    if (!book)
        return 0;
    const std::lock_guard lock(book->mutex);
    return LaneAllocator_FreeBytes(book->allocator.get());
}

std::shared_ptr<Lane::Book> Lane::currentBook() {
    BoundarySpan lane;
    if (boundaryRegion(mBoundary, mRegion, lane) != BoundaryStatus::Ok || lane.bytes.empty())
        return nullptr;
    const std::lock_guard lock(mMutex);
    // A lane found again at the same address and size keeps its book, and with it the ranges still
    // held.
    if (!mBook || mBook->memory.data() != lane.bytes.data() || mBook->memory.size() != lane.bytes.size())
        mBook = std::make_shared<Book>(lane.bytes);
    return mBook;
}

HeldRange reserveAsset(Lane& assets, uint64_t size, std::string& error) {
    HeldRange range = assets.reserve(size);
    if (!range)
        error = assets.exists()
                    ? formatText("assets lane full: %" PRIu64 " bytes needed, %u free", size, assets.freeBytes())
                    : "the engine has no assets lane to load into";
    return range;
}

} // namespace zelkor
