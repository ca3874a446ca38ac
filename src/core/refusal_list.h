// Remembers which of the messages queued in a ring were meant for a guest that is gone. Not thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zelkor {

/// Refuses every frame that was written before it.
struct RefusalMark {
    uint32_t sequence;   ///< The number that the ring was about to give.
    uint32_t generation; ///< Of the guest that the frames were meant for.
    const char* reason;  ///< A static text.
};

class RefusalList {
public:
    /// The newest mark is kept when it has the same sequence. A full list drops its oldest.
    void record(const RefusalMark& mark) {
        if (mCount != 0 && mMarks[mCount - 1].sequence == mark.sequence)
            return;
        if (mCount == mMarks.size())
            dropOldest();
        mMarks[mCount++] = mark;
    }

    /// Drops the marks that the reader has passed. Returns the mark that refuses the frame with this number, or null.
    const RefusalMark* pruneRefusals(uint32_t sequence) {
        while (mCount != 0 && static_cast<int32_t>(sequence - mMarks[0].sequence) >= 0)
            dropOldest();
        return mCount != 0 ? &mMarks[0] : nullptr;
    }

    void clear() { mCount = 0; }

private:
    void dropOldest() {
        for (size_t i = 1; i < mMarks.size(); ++i)
            mMarks[i - 1] = mMarks[i];
        --mCount;
    }

    std::array<RefusalMark, 8> mMarks{};
    size_t mCount = 0;
};

} // namespace zelkor
