// What every unit is written with. A unit is a record, a constructor and a calc function:
//
//     struct Gain : Unit {
//         enum Input { kSignal, kGain };
//     };
//
//     void Gain_next(Gain& unit, int n) {
//         const float* in = unit.in(Gain::kSignal);
//         const float gain = unit.in0(Gain::kGain);
//         fillBlock(unit.out(), n, [=](int i) { return in[i] * gain; });
//     }
//
//     defineUnit<Gain, start<Gain_next>>(table, "Gain");
//
// For any definition that a client can send, the kit promises: the record starts zeroed, apart from its own member
// initialisers; a missing input reads zero, and a missing output goes nowhere; an input that is not audio rate holds
// its value for the block; so does the output of a calc function that takes no sample count.
//
// All unit code runs on the audio side. It takes memory only from the real-time pool, and never waits or throws.
#pragma once

#include "units/families.h"
#include "units/kit/define.h"
#include "units/kit/inputs.h"
#include "units/kit/numeric.h"
#include "units/kit/pool_array.h"
