// Demand-rate sources, and the drivers that pull them and make signals of their values. The protocol is in
// "units/kit/demand.h".
#pragma once

#include "units/kit/demand.h"
#include "units/kit/kit.h"

#include <functional>

namespace zelkor::units {

void defineDemandDrivers(UnitInterfaceTable& table);
void defineDemandEnvelope(UnitInterfaceTable& table);
void defineDemandValues(UnitInterfaceTable& table);
void defineDemandLists(UnitInterfaceTable& table);
void defineDemandBuffers(UnitInterfaceTable& table);
void defineDemandAdapters(UnitInterfaceTable& table);

inline double roundHalfUp(float x) { return std::floor(x + 0.5); }

inline void resetInputs(Unit& unit, uint32_t first, uint32_t end) {
    for (uint32_t input = first; input < end; ++input)
        resetInput(unit, input);
}

/// Pulls an input into `value`, which stays as it was when the input has run out.
template <class Value, class Convert = std::identity>
void pullInto(Value& value, Unit& unit, uint32_t input, int position, Convert convert = {}) {
    if (const float x = Unit_PullInput(unit, input, position); !std::isnan(x))
        value = convert(x);
}

/// The constructor of a source whose record starts as a reset leaves it.
template <auto Calc>
void startSource(Unit& unit) {
    setDemandCalc<Calc>(unit);
    unit.out0() = 0;
}

/// The constructor of a source that begins with a reset.
template <auto Calc>
void resetAndStartSource(detail::RecordOf<Calc>& unit) {
    Calc(unit, 0);
    startSource<Calc>(unit);
}

/// How many values or passes a source gives between two resets. That is its input 0.
struct RunLength {
    /// Pulls the length at the start of a run, and answers whether it did.
    bool begin(Unit& unit, int position) {
        if (repeats >= 0)
            return false;
        const float length = Unit_PullInput(unit, 0, position);
        repeats = std::isnan(length) ? 0 : roundHalfUp(length);
        return true;
    }

    bool isOver() const { return count >= repeats; }

    double repeats = -1;
    double count = 0;
};

/// The samples until something is due. It rounds as a float does, but also counts down from above 2^24, where a float
/// would stand still. NaN is never due.
class Countdown {
public:
    Countdown(float samples = 0) : mLeft(samples) {}

    float left() const { return static_cast<float>(mLeft); }
    bool isDue() const { return mLeft <= 0; }
    void tick() { mLeft = mLeft > 1 ? mLeft - 1 : left() - 1; }

    /// `n` ticks at once, unless it might fall due before the last of them.
    bool skip(int n) {
        if (mLeft < n)
            return false;
        mLeft -= n;
        return true;
    }

private:
    double mLeft;
};

} // namespace zelkor::units
