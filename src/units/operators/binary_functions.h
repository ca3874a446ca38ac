// The binary operators. Definitions depend on their rounding and on where NaN goes, so the order of the operations and
// the sense of each comparison are fixed.
#pragma once

#include "units/kit/define.h"
#include "units/kit/numeric.h"

#include <numeric>

namespace zelkor::units::binary {

// Arithmetic
inline float add(float a, float b) { return a + b; }
inline float subtract(float a, float b) { return a - b; }
inline float multiply(float a, float b) { return a * b; }
inline float divide(float a, float b) { return a / b; }
// Rounds towards negative infinity, not towards zero: -7 over 2 is -3.5 and gives -4.
inline float flooredDivide(float a, float b) { return std::floor(a / b); }
inline float modulo(float a, float b) { return flooredModulo(a, b); }
inline float first(float a, float) { return a; }

// Comparisons
inline float equal(float a, float b) { return a == b ? 1 : 0; }
// The one comparison here that answers 1 when an operand is NaN; the others then answer 0.
inline float notEqual(float a, float b) { return a != b ? 1 : 0; }
inline float less(float a, float b) { return a < b ? 1 : 0; }
inline float greater(float a, float b) { return a > b ? 1 : 0; }
inline float lessOrEqual(float a, float b) { return a <= b ? 1 : 0; }
inline float greaterOrEqual(float a, float b) { return a >= b ? 1 : 0; }
// A failed comparison picks b, so the operands are not interchangeable: with NaN and 1 the result
// is 1, with 1 and NaN it is NaN. The maximum below works the same way.
inline float minimum(float a, float b) { return a < b ? a : b; }
inline float maximum(float a, float b) { return a > b ? a : b; }

// Integers
inline float bitAnd(float a, float b) { return static_cast<float>(toInt(a) & toInt(b)); }
inline float bitOr(float a, float b) { return static_cast<float>(toInt(a) | toInt(b)); }
inline float bitXor(float a, float b) { return static_cast<float>(toInt(a) ^ toInt(b)); }
// The mask keeps the count within 0 to 31, since shifting a 32-bit integer by more is undefined. A
// count of 33 shifts by 1, and -1 shifts by 31.
inline float shiftLeft(float a, float b) { return static_cast<float>(toInt(a) << (toInt(b) & 31)); }
inline float shiftRight(float a, float b) { return static_cast<float>(toInt(a) >> (toInt(b) & 31)); }

/// Unsigned, since the lowest integer has no positive twin.
inline uint64_t magnitude(int64_t x) { return x < 0 ? -static_cast<uint64_t>(x) : static_cast<uint64_t>(x); }

/// Negative when both are; with a 0, the other operand.
inline float greatestCommonDivisor(float a, float b) {
    const int64_t x = saturate<int64_t>(a), y = saturate<int64_t>(b);
    // With one operand 0 the sum is simply the other one, so it cannot overflow; two zeros give 0.
    if (x == 0 || y == 0)
        return static_cast<float>(x + y);
    // The gcd is taken of unsigned magnitudes because 2^63, the size of the lowest integer, does
    // not fit the signed type.
    const auto divisor = static_cast<float>(std::gcd(magnitude(x), magnitude(y)));
    return x < 0 && y < 0 ? -divisor : divisor;
}

/// Negative when either is, and at most 2^63 in size.
inline float leastCommonMultiple(float a, float b) {
    const int64_t x = saturate<int64_t>(a), y = saturate<int64_t>(b);
    // Leaving here also keeps the factor below at 1 or more, so the limit is never divided by 0.
    if (x == 0 || y == 0)
        return 0;
    constexpr uint64_t kLimit = uint64_t{1} << 63;
    // Dividing before multiplying keeps the intermediate small: for 12 and 18 the factor is 12 / 6
    // = 2, and the multiple 18 * 2 = 36.
    const uint64_t factor = magnitude(x) / std::gcd(magnitude(x), magnitude(y));
    // The limit is tested by division because the product itself could wrap around 64 bits before
    // it could be compared.
    const auto multiple = static_cast<float>(magnitude(y) > kLimit / factor ? kLimit : magnitude(y) * factor);
    return x < 0 || y < 0 ? -multiple : multiple;
}

// To a multiple of b
inline float roundNearest(float a, float b) { return b == 0 ? a : std::floor(a / b + 0.5f) * b; }
// A step of 0 returns a unchanged instead of dividing by it. The quotient is what gets rounded up:
// 7 in steps of 2 goes from 3.5 to 4 and gives 8.
inline float roundUp(float a, float b) { return b == 0 ? a : std::ceil(a / b) * b; }
inline float roundDown(float a, float b) { return b == 0 ? a : std::floor(a / b) * b; }

// Geometry
inline float angle(float a, float b) { return atan2f(a, b); }
inline float hypotenuse(float a, float b) { return hypotf(a, b); }
inline float roughHypotenuse(float a, float b) {
    // An estimate without a square root: 3 and 4 give 7 - 3 * 0.41421357, about 5.76, where the
    // exact length is 5.
    return (std::abs(a) + std::abs(b)) - minimum(std::abs(a), std::abs(b)) * 0.41421357f;
}

// Ring modulation and its relatives
inline float productPlusFirst(float a, float b) { return a * b + a; }
inline float productPlusBoth(float a, float b) { return (a * b + a) + b; }
inline float squareTimesSecond(float a, float b) { return (a * a) * b; }
// Equal on paper to a * b * (a - b), but factoring it that way would round differently.
inline float squaredProductDifference(float a, float b) { return (a * a) * b - (a * b) * b; }
inline float differenceOfSquares(float a, float b) { return a * a - b * b; }
inline float sumOfSquares(float a, float b) { return a * a + b * b; }
inline float squareOfSum(float a, float b) { return (a + b) * (a + b); }
inline float squareOfDifference(float a, float b) { return (a - b) * (a - b); }
inline float absoluteDifference(float a, float b) { return std::abs(a - b); }

// Shaping a by b. Three of them have a formula of their own at demand rate.
inline float threshold(float a, float b) { return a < b ? 0 : a; }
// The sum is 2b for a positive b and 0 for a negative one, and the half in the other factor undoes
// the doubling: 3 and 2 give 4 * 1.5 = 6, 3 and -2 give 0.
inline float timesPositivePart(float a, float b) { return (std::abs(b) + b) * (a * 0.5f); }
inline float scaleNegative(float a, float b) { return a >= 0 ? a : a * b; }
inline float scaleNegativeOnDemand(float a, float b) { return (std::abs(a) - a) * (0.5f * b + 0.5f) + a; }
// The upper bound is tested first, so it wins when b is negative and the bounds cross. A NaN in a
// fails both tests and comes out unchanged.
inline float clip(float a, float b) { return a > b ? b : -b > a ? -b : a; }
inline float clipOnDemand(float a, float b) { return clampBetween(a, -b, b); }
// What sticks out beyond -b to b: with b at 1, 1.5 gives 0.5 and -1.5 gives -0.5. A NaN in a fails
// both tests and gives 0.
inline float excess(float a, float b) { return a > b ? a - b : a < -b ? a + b : 0; }
// Unlike the formula above, the subtraction lets a NaN in a through.
inline float excessOnDemand(float a, float b) { return a - clipOnDemand(a, b); }
inline float fold(float a, float b) { return foldToRange(a, -b, b); }
inline float wrap(float a, float b) { return wrapToRange(a, -b, b); }

// Random values between the operands
inline float uniformRandom(float a, float b, engine::RGen& generator) {
    // Sorting the operands lets callers pass them in either order.
    const float low = a > b ? b : a, high = a > b ? a : b;
    return RGen_NextFloat(generator) * (high - low) + low;
}

// Spreads values evenly by ratio: a draw of 0.5 between 20 and 2000 gives 20 * 100^0.5 = 200.
// Operands of opposite sign give the logarithm of a negative number, and so NaN; two negative ones
// work, since their ratio is positive.
inline float exponentialRandom(float a, float b, engine::RGen& generator) {
    const double low = a > b ? b : a, high = a > b ? a : b;
    return static_cast<float>(low * std::exp(std::log(high / low) * RGen_NextDouble(generator)));
}

} // namespace zelkor::units::binary
