// From a buffer number to the buffer. Numbers from the World's buffer count upwards name the synth's local buffers.
#pragma once

#include "units/kit/define.h"
#include "units/kit/numeric.h"

namespace zelkor::units {

/// Null for a number that names no buffer: a negative one, NaN, or one beyond the local buffers.
SndBuf* Unit_LookupBuffer(const Unit& unit, float number);

enum class Access {
    read,  ///< A number that names no buffer stands for the World's buffer 0.
    write, ///< Such a number stands for a buffer without data: a mistake must not overwrite a sample.
};

/// A unit's way to its buffer; it looks the number up again only when that has changed. A command can free or replace
/// the frames between any two blocks, so `data` and the sizes are read anew in every call.
template <Access kAccess>
class BufferRef {
public:
    SndBuf& get(const Unit& unit, float number) {
        if (number != mNumber) [[unlikely]] {
            mNumber = number;
            mBuffer = Unit_LookupBuffer(unit, number);
            if (!mBuffer)
                mBuffer = kAccess == Access::read && unit.mWorld->mNumBuffers > 0 ? unit.mWorld->mBuffers : &sNoBuffer;
        }
        return *mBuffer;
    }

    /// The number of the last `get`.
    float number() const { return mNumber; }

private:
    static inline SndBuf sNoBuffer;

    float mNumber = kNaN;
    SndBuf* mBuffer = nullptr;
};

using ReadBuffer = BufferRef<Access::read>;
using WriteBuffer = BufferRef<Access::write>;

/// The warnings of a unit that plays or records: each is printed once for a buffer number, and not by a finished unit.
class BufferWarnings {
public:
    void noData(const Unit& unit, float number);
    void channelMismatch(const Unit& unit, float number, int32_t expected, int32_t found);

private:
    bool isDue(const Unit& unit, float number);

    float mWarnedNumber = -1e9f;
};

} // namespace zelkor::units
