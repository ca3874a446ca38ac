/*
 * Resolves buffer numbers, first among the World's buffers and then among the synth's local ones,
 * and limits the warnings about them. The lookup keeps no state. Both warnings share one
 * remembered number through `isDue`, so either kind uses up that number for the other.
 */
#include "units/kit/buffers.h"

#include <bit>

namespace zelkor::units {

SndBuf* Unit_LookupBuffer(const Unit& unit, float number) {
    // Negated so that NaN, which fails every comparison, is turned away too.
    if (!(number >= 0))
        return nullptr;
    const World& world = *unit.mWorld;
    const uint64_t index = saturate<uint64_t>(number);
    if (index < world.mNumBuffers)
        return &world.mBuffers[index];
    const std::span<SndBuf> local = unit.mParent->mLocalBufs;
    // The subtraction cannot wrap, as `index` is at least `mNumBuffers` here: with 1024 World
    // buffers, 1026 is local buffer 2.
    return index - world.mNumBuffers < local.size() ? &local[index - world.mNumBuffers] : nullptr;
}

bool BufferWarnings::isDue(const Unit& unit, float number) {
    // By the bits, or a NaN number would be new in every block.
    if (unit.mDone || std::bit_cast<uint32_t>(number) == std::bit_cast<uint32_t>(mWarnedNumber))
        return false;
    mWarnedNumber = number;
    return true;
}

void BufferWarnings::noData(const Unit& unit, float number) {
    if (isDue(unit, number))
        services(unit).print(*unit.mWorld, "Buffer UGen: no buffer data\n");
}

void BufferWarnings::channelMismatch(const Unit& unit, float number, int32_t expected, int32_t found) {
    if (isDue(unit, number))
        services(unit).print(*unit.mWorld, "Buffer UGen channel mismatch: expected %i, yet buffer has %i channels\n",
                             expected, found);
}

} // namespace zelkor::units
