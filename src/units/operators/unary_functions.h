// The unary operators. Definitions depend on their rounding and on where NaN goes, so the order of the operations and
// the sense of each comparison are fixed.
#pragma once

#include "units/kit/define.h"
#include "units/kit/numeric.h"

namespace zelkor::units::unary {

using engine::RGen;

// Arithmetic
inline float same(float x) { return x; }
// Ignores its operand entirely, so even a NaN becomes 0.
inline float zero(float) { return 0; }
inline float negate(float x) { return -x; }
// NaN counts as not positive and gives 1, because the test is for x > 0.
inline float notPositive(float x) { return x > 0 ? 0 : 1; }
inline float bitNot(float x) { return static_cast<float>(~toInt(x)); }
inline float absolute(float x) { return std::abs(x); }
inline float roundUp(float x) { return std::ceil(x); }
inline float roundDown(float x) { return std::floor(x); }
// Measured from the floor, so it is not negative for a negative x: -1.25 gives -1.25 + 2 = 0.75.
inline float fraction(float x) { return x - std::floor(x); }
// NaN fails both tests and gives 0.
inline float sign(float x) { return x < 0 ? -1 : x > 0 ? 1 : 0; }
inline float square(float x) { return x * x; }
inline float cube(float x) { return (x * x) * x; }
// The root is taken of the size and the sign put back, so -9 gives -3 instead of NaN.
inline float signedSquareRoot(float x) { return std::copysign(std::sqrt(std::abs(x)), x); }
inline float reciprocal(float x) { return 1 / x; }

// Pitch and level
inline constexpr float kPerSemitone = 1.0f / 12;
// Multiplying by a rounded reciprocal can differ in the last bit from dividing, so swapping one
// for the other changes results.
inline constexpr float kPerConcertA = 1.0f / 440;

inline float semitonesToRatio(float x) { return std::pow(2.0f, x * kPerSemitone); }
inline float ratioToSemitones(float x) { return std::log2(x) * 12; }
// Pitch 69 is 440 Hz, and 12 more doubles it: 81 gives 2 * 440 = 880.
inline float pitchToFrequency(float x) { return semitonesToRatio(x - 69) * 440; }
inline float frequencyToPitch(float x) { return ratioToSemitones(x * kPerConcertA) + 69; }
// Octave 4.75 is 440 Hz, so 5.75 gives 880.
inline float octaveToFrequency(float x) { return std::pow(2.0f, x - 4.75f) * 440; }
inline float frequencyToOctave(float x) { return std::log2(x * kPerConcertA) + 4.75f; }
inline float decibelsToAmplitude(float x) { return std::pow(10.0f, x * 0.05f); }
// Takes x as it is: 0 gives minus infinity and a negative amplitude NaN.
inline float amplitudeToDecibels(float x) { return std::log10(x) * 20; }

// The elementary functions
inline float exponential(float x) { return std::exp(x); }
inline float naturalLog(float x) { return std::log(x); }
inline float binaryLog(float x) { return std::log2(x); }
// Takes the size first, unlike the two logarithms above, so -100 gives 2; 0 still gives minus
// infinity.
inline float decimalLogOfSize(float x) { return std::log10(std::abs(x)); }
inline float sine(float x) { return std::sin(x); }
inline float cosine(float x) { return std::cos(x); }
inline float tangent(float x) { return std::tan(x); }
inline float arcSine(float x) { return std::asin(x); }
inline float arcCosine(float x) { return std::acos(x); }
inline float arcTangent(float x) { return std::atan(x); }
inline float hyperbolicSine(float x) { return std::sinh(x); }
inline float hyperbolicCosine(float x) { return std::cosh(x); }
inline float hyperbolicTangent(float x) { return std::tanh(x); }

// Random values scaled by x
inline float uniformRandom(float x, RGen& generator) { return RGen_NextFloat(generator) * x; }
inline float signedRandom(float x, RGen& generator) { return RGen_NextSignedFloat(generator) * x; }
// Uses two words of the generator for a sample, in step with the lane version in unary.cpp;
// changing that count would make the two disagree on every later value.
inline float lowRandom(float x, RGen& generator) { return RGen_NextMinOfTwo(generator) * x; }
inline float triangularRandom(float x, RGen& generator) { return RGen_NextDifferenceOfTwo(generator) * x; }
inline float bellRandom(float x, RGen& generator) { return RGen_NextSumOfThree(generator) * x; }
// Gives 1 with probability x. The draw happens whatever x is, and a NaN compares false and gives
// 0.
inline float randomGate(float x, RGen& generator) { return RGen_NextFloat(generator) < x ? 1 : 0; }

// Distortion
inline float softSaturate(float x) { return x / (std::abs(x) + 1); }
// Straight up to 0.5, then bending towards 1: 2 gives 1.75 / 2 = 0.875 and -2 gives -0.875. Both
// branches give 0.5 at the joint, and an x of 0 never reaches the division.
inline float softClip(float x) { return std::abs(x) <= 0.5f ? x : (std::abs(x) - 0.25f) / x; }

// Shapes over the unit interval
inline bool isOutside(float x) { return x < 0 || x > 1; }

// Both ends count as inside. A NaN is not outside either, so it gives 1 here, while the three
// windows below pass it on.
inline float rectangularWindow(float x) { return isOutside(x) ? 0 : 1; }
inline float hannWindow(float x) { return isOutside(x) ? 0 : 0.5f - std::cos(x * static_cast<float>(kTwoPi)) * 0.5f; }
inline float sineWindow(float x) { return isOutside(x) ? 0 : static_cast<float>(std::sin(x * kPi)); }
// Rises to 1 at the middle and falls back: 0.75 gives 2 - 1.5 = 0.5.
inline float triangleWindow(float x) { return isOutside(x) ? 0 : x < 0.5f ? 2 * x : 2 - 2 * x; }
inline float unitRamp(float x) { return x <= 0 ? 0 : x > 1 ? 1 : x; }
// Level at both ends: 0.25 gives 2.5 * 0.0625 = 0.15625, and 0.5 gives 0.5.
inline float sCurve(float x) { return x <= 0 ? 0 : x >= 1 ? 1 : (3 - (x + x)) * (x * x); }

} // namespace zelkor::units::unary
