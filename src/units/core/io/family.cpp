#include "units/core/io/family.h"

#include "units/core/io/buses.h"

namespace zelkor::units {
namespace {

// The World's shared controls. Input 0 of each unit names the first; the pointer moves only when the number does and
// the run of values still fits. This engine makes its World without shared controls, so `SharedOut` writes nothing
// and `SharedIn` reads zeros.
struct SharedControls : Unit {
    /// Points at the run of `count` controls from `number` on, when they exist.
    void select(float number, uint32_t count) {
        if (number == mBusNumber)
            return;
        mBusNumber = number;
        const uint32_t index = saturate<uint32_t>(number);
        if (uint64_t{index} + count <= mWorld->mNumSharedControls)
            mBus = mWorld->mSharedControls + index;
    }

    float* mBus;
    float mBusNumber;
};

void SharedOut_next_k(SharedControls& unit) {
    const uint32_t count = channelsFrom(unit, 1);
    unit.select(unit.in0(0), count);
    if (unit.mBus)
        for (uint32_t i = 0; i < count; ++i)
            unit.mBus[i] = unit.in0(i + 1);
}

void SharedIn_next_k(SharedControls& unit) {
    unit.select(unit.in0(0), unit.mNumOutputs);
    if (!unit.mBus)
        return services(unit).clearUnitOutputs(unit, 1);
    for (uint32_t i = 0; i < unit.mNumOutputs; ++i)
        unit.out0(i) = unit.mBus[i];
}

template <auto Calc>
void Shared_Ctor(SharedControls& unit) {
    unit.mBusNumber = -1;
    unit.mBus = unit.mWorld->mSharedControls;
    start<Calc>(unit);
}

} // namespace

void IOUnits_Load(UnitInterfaceTable& table) {
    defineBusWriters(table);
    defineOffsetOut(table);
    defineBusReaders(table);
    defineLocalBusUnits(table);
    defineControlUnits(table);
    defineUnit<SharedControls, Shared_Ctor<SharedOut_next_k>>(table, "SharedOut", Writes{0});
    defineUnit<SharedControls, Shared_Ctor<SharedIn_next_k>>(table, "SharedIn", kEveryOutput);
}

} // namespace zelkor::units
