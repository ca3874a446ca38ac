// A bounded queue of equally sized cells, for many senders and one reader. Neither side waits.
//
// A cell's sequence number says whose turn it is: the position of the sender that may fill it, or that plus one once it
// holds a message.
#pragma once

#include "zuzarader/heap/allocator.h"
#include "zuzarader/sinks/sinks.h"

#include <atomic>
#include <vector>

namespace zuzarader {

struct DueMessage {
    DueKey key;
    std::vector<uint8_t> bytes;
};

class SinkCell {
public:
    /// The count is a power of two, and at least 2. Throws `std::invalid_argument` for a count that is not a power of
    /// two or cells of no bytes.
    explicit SinkCell(SinkCellClass shape);

    uint32_t cellBytes() const { return mCellBytes; }

    /// False when the message is too long or every cell is full. Allocates nothing.
    bool push(const DueKey& key, zelkor::Bytes message);

    bool hasMessage() const { return mCells[indexOf(mTaken)].sequence.load() == mTaken + 1; }
    /// False also while a sender is still filling a cell.
    bool isEmpty() const { return mClaimed.load(std::memory_order_relaxed) == mTaken; }
    std::optional<DueMessage> take();

private:
    static constexpr size_t kCacheLine = 64;

    struct Cell {
        /// Publishing is sequentially consistent: the sender's look at the drain bell must not pass it.
        std::atomic<uint64_t> sequence;
        DueKey key;
        uint32_t length;
    };

    size_t indexOf(uint64_t position) const { return position & (mCells.size() - 1); }
    uint8_t* payloadOf(uint64_t position) { return &mPayloads[indexOf(position) * mCellBytes]; }

    uint32_t mCellBytes;
    std::pmr::vector<Cell> mCells;
    std::pmr::vector<uint8_t> mPayloads;
    alignas(kCacheLine) std::atomic<uint64_t> mClaimed = 0;
    alignas(kCacheLine) uint64_t mTaken = 0;
};

} // namespace zuzarader
