// Sources that read or write the first channel of a buffer, one frame at each pull.
#include "units/kit/buffers.h"

#include "units/extended/demand/family.h"
#include "units/kit/frames.h"

namespace zelkor::units {
namespace {

template <Access kAccess>
struct BufferSource : Unit {
    static constexpr bool kWrites = kAccess == Access::write;
    // The loop flag is input 2 for reading and input 3 for writing. When reading, kValue and kLoop
    // are the same number, so kValue may be pulled only if kWrites holds.
    enum Input { kBuffer, kFrame, kValue, kLoop = kWrites ? kValue + 1 : kValue };
    BufferRef<kAccess> buffer;
};

template <class Source>
float accessFrame(Source& unit, SndBuf& buffer, bool loop, int position) {
    const float phase = Unit_PullInput(unit, Source::kFrame, position);
    // Returning here keeps the value source from advancing when there is no frame to write to.
    if (std::isnan(phase))
        return kNaN;
    const float value = Source::kWrites ? Unit_PullInput(unit, Source::kValue, position) : 0;
    if (std::isnan(value))
        return kNaN;

    // The bound is the frame count when looping and the last frame otherwise: for a buffer of 100
    // frames, 100 or 99.
    const int64_t frame = toInt(loopPhase(unit, phase, loop ? buffer.frames : buffer.frames - 1, loop));
    // Channels are interleaved, so the product lands on the first channel. Frame 3 of a stereo
    // buffer is at 6.
    float& sample = buffer.data[frame * buffer.channels];
    if (Source::kWrites)
        sample = value;
    return sample;
}

template <class Source>
void BufferSource_next(Source& unit, int position) {
    // At position 0 these two pulls are resets. The other inputs are reset whatever has become of the buffer.
    const bool loop = toInt(Unit_PullInput(unit, Source::kLoop, position)) != 0;
    const float number = Unit_PullInput(unit, Source::kBuffer, position);
    // Covers the frame input, and the value input too when writing. The end is exclusive, so the
    // loop flag is not reset twice.
    if (position == 0)
        resetInputs(unit, Source::kFrame, Source::kLoop);

    // A buffer number that has run out ends the source before any buffer is looked up.
    if (std::isnan(number)) {
        unit.out0() = kNaN;
    } else if (SndBuf& buffer = unit.buffer.get(unit, number); !buffer.data) {
        // Without buffer data the unit is marked done and gives 0 rather than NaN, and the frame
        // input is not pulled.
        unit.mDone = true;
        services(unit).clearUnitOutputs(unit, 1);
    } else if (position > 0) {
        // A reset stops short of this, so it neither reads nor writes a frame.
        unit.out0() = accessFrame(unit, buffer, loop, position);
    }
}

using Dbufrd = BufferSource<Access::read>;
using Dbufwr = BufferSource<Access::write>;

} // namespace

void defineDemandBuffers(UnitInterfaceTable& table) {
    defineUnit<Dbufrd, resetAndStartSource<BufferSource_next<Dbufrd>>>(table, "Dbufrd");
    defineUnit<Dbufwr, resetAndStartSource<BufferSource_next<Dbufwr>>>(table, "Dbufwr");
}

} // namespace zelkor::units
