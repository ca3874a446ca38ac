// Ordinary inputs for every unit.
#pragma once

#include "engine/rate.h"

#include <span>
#include <string_view>

namespace zelkor::bench {

/// An input is a number, or one of these words:
///
///     noise, pulses, ramp   at audio rate: white noise, 100 triggers a second, a ramp from 0 to 2048
///     white                 white noise made in the unit's synth, which may then run beside the others
///     formant               a formant of 1760 Hz on 440 Hz, 880 Hz wide, made in the unit's synth
///     vibrated              440 Hz under a `Vibrato` of 6 Hz and 2%, made in the unit's synth
///     wobble                at audio rate: 35 ms moved by 5 ms either way, 0.7 times a second
///     drift                 the same at control rate
///     vibrato               at audio rate: 440 Hz moved by 200 Hz either way, 330 times a second
///     sine                  at audio rate: a sine of 330 Hz and amplitude 3, as radians of phase
///     table, tape, frame    buffers of 2048, 65536 and 1024 samples
///     kernel                a buffer with a prepared impulse response of 65536 samples
///     chain                 the output of an `FFT` of noise
///     stream                an endless `Dwhite`
///
/// and "m~d" swings between m - d and m + d three times a second: a sine at control rate, or with "m~~d" at audio rate.
/// `drift`, `vibrato`, `sine` and the swings are made in the unit's own synth, and what makes them is timed with it.
struct Recipe {
    std::string_view units; ///< Like the inputs, with spaces between them.
    std::string_view inputs;
    int outputs = 1;
    engine::CalcRate rate = engine::CalcRate::audio;
    int special = 0;
    /// Names a second recipe for a unit, which is timed apart: "unit/CombL/" and this.
    std::string_view variant = {};
};

std::span<const Recipe> unitRecipes();

} // namespace zelkor::bench
