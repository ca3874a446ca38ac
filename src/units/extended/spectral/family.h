// Short-time Fourier analysis and resynthesis, the phase-vocoder units between them, and partitioned convolution.
#pragma once

#include "units/kit/kit.h"

namespace zelkor::units {

void FFTUnits_Load(UnitInterfaceTable& table);
void PartConvUnits_Load(UnitInterfaceTable& table);

void defineBinChangers(UnitInterfaceTable& table);
void defineFrameCombiners(UnitInterfaceTable& table);
void defineWipes(UnitInterfaceTable& table);
void defineBinMovers(UnitInterfaceTable& table);
void defineRandomPlans(UnitInterfaceTable& table);

} // namespace zelkor::units
