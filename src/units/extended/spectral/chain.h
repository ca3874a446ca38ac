// The chain that joins spectral units: its signal is the number of a buffer whose frame is new in this block, or -1.
//
// A phase-vocoder unit is one function that changes a frame in place. Its parameters say how many chains it reads and
// in which form it wants them, and it is called only when all of them have a frame, of one size:
//
//     void PV_Conj_next(Unit&, ComplexFrame frame) { ... }
//     void PV_MagMul_next(Unit&, PolarFrame a, PolarFrame b) { ... }
//
//     definePV<PV_Conj_next>(table, "PV_Conj");
#pragma once

#include "units/extended/spectral/family.h"
#include "units/extended/spectral/frame.h"
#include "units/kit/buffers.h"

namespace zelkor::units {

inline constexpr float kNoFrame = -1;

enum ChainInput { kChainA, kChainB };

/// The first input after the chains.
inline constexpr uint32_t kAfterOneChain = 1;
inline constexpr uint32_t kAfterTwoChains = 2;

inline void NoFrame_next(Unit& unit) { unit.out0() = kNoFrame; }

/// `failAllocation` for a unit that puts out a chain, where silence would announce buffer 0.
inline void failChainAllocation(Unit& unit, const char* functionName) {
    failAllocation(unit, functionName);
    setCalc<NoFrame_next>(unit);
}

/// The buffer in which a chain announces a frame; null when there is none.
inline SndBuf* announcedBuffer(const Unit& unit, ChainInput chain) {
    const float number = unit.in0(chain);
    return number >= 0 ? Unit_LookupBuffer(unit, number) : nullptr;
}

inline bool holdsFrame(const SndBuf* buffer) { return buffer && buffer->data && buffer->samples >= 2; }

/// What a unit that may run out of memory answers. All others always pass their frame on.
enum class Outcome { passed, dropped };

namespace detail {

template <class Result, class Record, class... Frames>
Record chainRecordOf(Result (*)(Record&, Frames...));

template <class Result, class Record, class... Frames>
Outcome changeFrames(Result (*change)(Record&, Frames...), Record& unit, Frames... frames) {
    if constexpr (std::is_void_v<Result>) {
        change(unit, frames...);
        return Outcome::passed;
    } else {
        return change(unit, frames...);
    }
}

template <class Result, class Record, class Frame>
Outcome readChains(Result (*change)(Record&, Frame), Record& unit) {
    SndBuf* buffer = announcedBuffer(unit, kChainA);
    return holdsFrame(buffer) ? changeFrames(change, unit, Frame::of(*buffer)) : Outcome::dropped;
}

template <class Result, class Record, class Frame>
Outcome readChains(Result (*change)(Record&, Frame, Frame), Record& unit) {
    SndBuf* a = announcedBuffer(unit, kChainA);
    SndBuf* b = announcedBuffer(unit, kChainB);
    if (!holdsFrame(a) || !b || !b->data)
        return Outcome::dropped;
    return a->samples == b->samples ? changeFrames(change, unit, Frame::of(*a), Frame::of(*b)) : Outcome::passed;
}

} // namespace detail

template <auto Change>
using ChainRecordOf = decltype(detail::chainRecordOf(Change));

/// A record's `everyBlock()`, if it has one, runs whether or not there is a frame.
template <auto Change>
void PV_next(ChainRecordOf<Change>& unit) {
    if constexpr (requires { unit.everyBlock(); })
        unit.everyBlock();
    // Written last: at audio rate the output may be the very array of a parameter.
    unit.out0() = detail::readChains(Change, unit) == Outcome::passed ? unit.in0(kChainA) : kNoFrame;
}

/// The constructors of later units find the buffer's number on the chain, though there is no frame yet.
template <auto Calc, ChainInput kPassedOn = kChainA>
void PV_Ctor(Unit& unit) {
    setCalc<Calc>(unit);
    unit.out0() = unit.in0(kPassedOn);
}

template <auto Change>
void definePV(UnitInterfaceTable& table, std::string_view name) {
    defineUnit<ChainRecordOf<Change>, PV_Ctor<PV_next<Change>>>(table, name);
}

enum class Fit { refused, fresh, fits, otherSize };

/// What becomes of a frame for which a unit has no fitting memory: one of another size passes unchanged.
inline Outcome outcomeOf(Fit fit) { return fit == Fit::refused ? Outcome::dropped : Outcome::passed; }
inline bool isUsable(Fit fit) { return fit == Fit::fresh || fit == Fit::fits; }

/// Memory that a unit takes at its first frame, one element for each bin. It serves frames of that size only.
template <class T>
class BinMemory : public PoolArray<T> {
public:
    Fit fit(const Unit& unit, size_t bins) {
        if (mTaken)
            return this->size() == bins ? Fit::fits : Fit::otherSize;
        mTaken = this->allocateUncleared(*unit.mWorld, bins);
        return mTaken ? Fit::fresh : Fit::refused;
    }

private:
    bool mTaken = false;
};

} // namespace zelkor::units
