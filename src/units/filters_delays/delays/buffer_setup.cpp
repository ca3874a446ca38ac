// LocalBuf, SetBuf and ClearBuf, which do all their work when the synth is made.
#include "units/filters_delays/delays/family.h"
#include "units/kit/buffers.h"

#include <memory>

namespace zelkor::units {
namespace {

struct LocalBuf : Unit {
    enum Input { kIndex, kChannels, kFrames, kInputCount };
    static constexpr size_t kAlignment = 32;
    // 32 / 4 = 8 floats, enough to move the start of the samples up to the next multiple of 32
    // bytes.
    static constexpr int64_t kSpareSamples = kAlignment / sizeof(float);
    /// With the spare samples, the bytes must fit in 31 bits.
    static constexpr int64_t kTooManySamples = (int64_t{1} << 29) - kSpareSamples;

    // Emptying the slot makes it free again for freeSlot. This body runs before the members are
    // destroyed, so the slot lets go of the samples before mMemory does.
    ~LocalBuf() {
        if (mBuffer)
            mBuffer->data = nullptr;
    }

    // Set only once the allocation has succeeded, so it never names a slot that was refused.
    SndBuf* mBuffer;
    PoolArray<float> mMemory;
};

/// The slot that the unit names; null, with the reason in the log, unless it may have it.
SndBuf* freeSlot(const LocalBuf& unit) {
    World& world = *unit.mWorld;
    const std::span<SndBuf> slots = unit.mParent->mLocalBufs;
    const int32_t index = toInt(unit.in0(LocalBuf::kIndex));
    // The order matters: the input count is checked before LocalBuf_allocBuffer reads the channels
    // and frames, and the index before it is used on the slots. A slot counts as taken while its
    // data is not null.
    if (slots.empty())
        services(world).print(
            world, "ERROR: LocalBuf: Synth without local buffers. This SynthDef has probably been created with "
                   "an older Korvalen version. Please recreate it with a recent version.\n");
    else if (unit.mNumInputs < LocalBuf::kInputCount)
        services(world).print(world,
                              "ERROR: LocalBuf: need at least 3 inputs. Maybe your Client is not fully compatible with "
                              "KV 3.15. Please report this issue to the Client developers!\n");
    else if (index < 0 || index >= std::ssize(slots))
        services(world).print(world, "WARNING: LocalBuf: bufnum %d out of range.\n", index);
    else if (slots[index].data)
        services(world).print(world, "WARNING: LocalBuf: buffer %d already allocated.\n", index);
    else
        return &slots[index];
    return nullptr;
}

// Both counts must be at least 1 before their product means anything. It is taken in 64 bits,
// since 65536 channels of 65536 frames would wrap to 0 in 32.
bool checkShape(World& world, int32_t channels, int32_t frames) {
    if (channels < 1)
        services(world).print(world, "ERROR: LocalBuf: bad channel count (%d)\n", channels);
    else if (frames < 1)
        services(world).print(world, "ERROR: LocalBuf: bad frame count (%d)\n", frames);
    else if (int64_t{channels} * frames >= LocalBuf::kTooManySamples)
        services(world).print(world, "ERROR: LocalBuf: cannot make a buffer of %d channels and %d frames\n", channels,
                              frames);
    else
        return true;
    return false;
}

bool LocalBuf_allocBuffer(LocalBuf& unit, SndBuf& slot) {
    const int32_t channels = toInt(unit.in0(LocalBuf::kChannels));
    const int32_t frames = toInt(unit.in0(LocalBuf::kFrames));
    if (!checkShape(*unit.mWorld, channels, frames))
        return false;
    // checkShape has kept the product below 2^29 - 8, so the 32-bit multiplication cannot
    // overflow, and with the spare samples the size is at most 2^31 - 4 bytes.
    if (!unit.mMemory.allocate(*unit.mWorld, channels * frames + LocalBuf::kSpareSamples)) {
        failAllocation(unit, "LocalBuf_allocBuffer");
        return false;
    }
    void* data = unit.mMemory.data();
    size_t spare = LocalBuf::kAlignment;
    // Moves data up to a multiple of 32. The size asked for is 0 because only the shift must fit:
    // an address ending in 0x10 moves by 16 bytes, and no shift reaches the 32 that are spare.
    std::align(LocalBuf::kAlignment, 0, data, spare);
    SndBuf_SetFrames(slot, static_cast<float*>(data), frames, channels, unit.mParent->mAudioRate->sampleRate);
    unit.mBuffer = &slot;
    return true;
}

void LocalBuf_Ctor(LocalBuf& unit) {
    SndBuf* slot = freeSlot(unit);
    const bool made = slot && LocalBuf_allocBuffer(unit, *slot);
    // Local buffers are numbered after the world's own: with 1024 of those, slot 2 gives 1026. The
    // subtraction is reached only when made is true, so never with a null slot. Any failure gives
    // -1.
    unit.out0() = made ? static_cast<float>(unit.mWorld->mNumBuffers + (slot - unit.mParent->mLocalBufs.data())) : -1;
}

void MaxLocalBufs_Ctor(Unit& unit) {
    services(unit).print(*unit.mWorld,
                         "WARNING: MaxLocalBufs UGen has been removed in KV 3.15. This SynthDef has probably been "
                         "created with an older Korvalen version. Please recreate it with a recent version.\n");
}

/// The samples of the buffer that input 0 names; none, with a line in the log, when it has no data.
std::span<float> samplesToSet(const Unit& unit) {
    const SndBuf* buffer = Unit_LookupBuffer(unit, unit.in0(0));
    if (buffer && buffer->data)
        return {buffer->data, static_cast<size_t>(buffer->samples)};
    // SetBuf and ClearBuf share this lookup, so the line takes the name from the unit's
    // definition.
    services(unit).print(*unit.mWorld, "%s: no valid buffer\n", unit.mUnitDef->mName);
    return {};
}

void SetBuf_Ctor(Unit& unit) {
    enum Input { kOffset = 1, kCount, kFirstValue };
    const std::span<float> samples = samplesToSet(unit);
    // Held in 64 bits so that offset + count cannot overflow.
    const int64_t offset = toInt(unit.in0(kOffset));
    // A count larger than the number of values wired to the unit is cut to that number; a negative
    // one leaves the loop nothing to do.
    const int64_t count = std::min(toInt(unit.in0(kCount)), inputsFrom(unit, kFirstValue));
    // Values that fall outside the buffer are dropped, not shifted: with offset -2 and count 5,
    // samples 0 to 2 take inputs 5 to 7, the third to fifth values. An empty span ends the loop at
    // once.
    for (int64_t i = std::max<int64_t>(offset, 0); i < std::min(offset + count, std::ssize(samples)); ++i)
        samples[i] = unit.in0(kFirstValue + (i - offset));
    unit.out0() = 0;
}

void ClearBuf_Ctor(Unit& unit) {
    // With no valid buffer the span is empty and nothing is filled; the output is 0 either way.
    std::ranges::fill(samplesToSet(unit), 0.0f);
    unit.out0() = 0;
}

} // namespace

void defineBufferSetup(UnitInterfaceTable& table) {
    defineUnit<LocalBuf, LocalBuf_Ctor>(table, "LocalBuf", kEveryOutput);
    // Still defined, so that a SynthDef that names it gets the warning from MaxLocalBufs_Ctor,
    // which does nothing else.
    defineUnit<Unit, MaxLocalBufs_Ctor>(table, "MaxLocalBufs", kEveryOutput);
    defineUnit<Unit, SetBuf_Ctor>(table, "SetBuf", kEveryOutput);
    defineUnit<Unit, ClearBuf_Ctor>(table, "ClearBuf", kEveryOutput);
}

} // namespace zelkor::units
