/*
 * Gathers the load functions declared in families.h into one constant array and hands it out as a
 * span, in the order listed.
 */
#include "units/families.h"

namespace zelkor::units {

std::span<const engine::UnitFamily> allFamilies() {
    // Static because the returned span only points to the array, which must outlive the call.
    static constexpr engine::UnitFamily families[] = {
        IOUnits_Load,    OscUnits_Load,    DelayUnits_Load,    BinaryOpUnits_Load,  FilterUnits_Load,
        GendyUnits_Load, LFUnits_Load,     NoiseUnits_Load,    MulAddUnits_Load,    GrainUnits_Load,
        PanUnits_Load,   ReverbUnits_Load, TriggerUnits_Load,  UnaryOpUnits_Load,   PhysicalUnits_Load,
        TestUnits_Load,  DemandUnits_Load, LFDNoiseUnits_Load, SpectralUnits_Load,  DistortionUnits_Load,
        PianoUnits_Load, DemoUnits_Load,   LinkUnits_Load,     TBLimiterUnits_Load,
    };
    return families;
}

} // namespace zelkor::units
