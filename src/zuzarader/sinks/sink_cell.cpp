/*
 * Senders claim a position by advancing a shared counter, fill the cell it maps to, and publish it
 * through the cell's sequence number. The reader waits for that number, copies the message out and
 * passes the cell to the sender one lap later. With 4 cells, cell 1 goes from sequence 1 (free for
 * position 1) to 2 (filled) to 5 (free for position 5).
 */
#include "zuzarader/sinks/sink_cell.h"

#include <bit>
#include <stdexcept>

namespace zuzarader {
namespace {

/// The profile rules keep both faults out; a queue made past them would index beyond its cells.
SinkCellClass checkedShape(SinkCellClass shape) {
    if (!std::has_single_bit(shape.count))
        throw std::invalid_argument("queue capacity must be a power of two");
    if (shape.bytes == 0)
        throw std::invalid_argument("a cell must hold at least one byte");
    return shape;
}

} // namespace

SinkCell::SinkCell(SinkCellClass shape)
    : mCellBytes(checkedShape(shape).bytes),
      mCells(shape.count, runtimeMemory()),
      mPayloads(size_t{shape.count} * shape.bytes, runtimeMemory()) {
    for (size_t i = 0; i < mCells.size(); ++i)
        mCells[i].sequence.store(i, std::memory_order_relaxed);
}

bool SinkCell::push(const DueKey& key, zelkor::Bytes message) {
    if (message.size() > mCellBytes)
        return false;

    uint64_t position = mClaimed.load(std::memory_order_relaxed);
    while (true) {
        // Zero means the cell is free for this position, and a positive lead that another sender
        // has claimed it since. Negative means last lap's message has not been taken: with 4
        // cells, position 4 finds 1 in cell 0, a lead of -3, so the queue is full.
        const auto lead = static_cast<int64_t>(mCells[indexOf(position)].sequence.load() - position);
        if (lead < 0)
            return false;
        if (lead > 0)
            position = mClaimed.load(std::memory_order_relaxed);
        else if (mClaimed.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
            break;
    }

    Cell& cell = mCells[indexOf(position)];
    cell.key = key;
    cell.length = static_cast<uint32_t>(message.size());
    std::copy(message.data(), message.data() + message.size(), payloadOf(position));
    // Comes after the key, length and payload, because the reader may read them as soon as it sees
    // this number.
    cell.sequence.store(position + 1);
    return true;
}

std::optional<DueMessage> SinkCell::take() {
    if (!hasMessage())
        return {};
    Cell& cell = mCells[indexOf(mTaken)];
    const uint8_t* payload = payloadOf(mTaken);
    DueMessage message{cell.key, {payload, payload + cell.length}};
    // Comes after the copy, because from here on a sender may overwrite the cell.
    cell.sequence.store(mTaken++ + mCells.size());
    return message;
}

} // namespace zuzarader
