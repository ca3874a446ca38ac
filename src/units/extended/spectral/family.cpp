/*
 * Registers the spectral units by passing one interface table through the transforms, the five
 * groups of phase-vocoder units and the partitioned convolution.
 */
#include "units/extended/spectral/family.h"

namespace zelkor::units {
namespace {

void PVUnits_Load(UnitInterfaceTable& table) {
    defineBinChangers(table);
    defineFrameCombiners(table);
    defineWipes(table);
    defineBinMovers(table);
    defineRandomPlans(table);
}

} // namespace

void SpectralUnits_Load(UnitInterfaceTable& table) {
    FFTUnits_Load(table);
    PVUnits_Load(table);
    PartConvUnits_Load(table);
}

} // namespace zelkor::units
