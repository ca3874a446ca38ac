// The unit generators, as the engine is given them.
#pragma once

#include "engine/unit_interface_table.h"

#include <span>

namespace zelkor::units {

/// Every family's load function, for `DspConfig::unitFamilies`.
std::span<const engine::UnitFamily> allFamilies();

// Each loader has the signature that engine::UnitFamily takes, so that allFamilies can list it. A
// new family needs a declaration here, a definition, and an entry in the array in families.cpp;
// without that entry the code still builds, but the span leaves the family out.
void IOUnits_Load(engine::UnitInterfaceTable& table);
void OscUnits_Load(engine::UnitInterfaceTable& table);
void DelayUnits_Load(engine::UnitInterfaceTable& table);
void BinaryOpUnits_Load(engine::UnitInterfaceTable& table);
void FilterUnits_Load(engine::UnitInterfaceTable& table);
void GendyUnits_Load(engine::UnitInterfaceTable& table);
void LFUnits_Load(engine::UnitInterfaceTable& table);
void NoiseUnits_Load(engine::UnitInterfaceTable& table);
void MulAddUnits_Load(engine::UnitInterfaceTable& table);
void GrainUnits_Load(engine::UnitInterfaceTable& table);
void PanUnits_Load(engine::UnitInterfaceTable& table);
void ReverbUnits_Load(engine::UnitInterfaceTable& table);
void TriggerUnits_Load(engine::UnitInterfaceTable& table);
void UnaryOpUnits_Load(engine::UnitInterfaceTable& table);
void PhysicalUnits_Load(engine::UnitInterfaceTable& table);
// Defined in extended/value_checks.cpp, where it registers CheckBadValues and Sanitize under those
// names.
void TestUnits_Load(engine::UnitInterfaceTable& table);
void DemandUnits_Load(engine::UnitInterfaceTable& table);
void LFDNoiseUnits_Load(engine::UnitInterfaceTable& table);
void SpectralUnits_Load(engine::UnitInterfaceTable& table);
void DistortionUnits_Load(engine::UnitInterfaceTable& table);
void PianoUnits_Load(engine::UnitInterfaceTable& table);
void DemoUnits_Load(engine::UnitInterfaceTable& table);
void LinkUnits_Load(engine::UnitInterfaceTable& table);
void TBLimiterUnits_Load(engine::UnitInterfaceTable& table);

} // namespace zelkor::units
