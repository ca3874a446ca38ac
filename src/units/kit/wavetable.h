// The phase core of the table oscillators. A phase is a 32-bit register that wraps; one table point is 65536 units.
#pragma once

#include "units/kit/define.h"
#include "units/kit/lanes.h"
#include "units/kit/numeric.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

namespace zelkor::units {

using Phase = uint32_t;

/// The built-in tables of one cycle, from the interface table. Every World's copy has the same.
using SineTable = std::span<const float, engine::kSineSize + 1>;
inline SineTable builtInSine() { return SineTable(gUnitInterfaceTable.sine, engine::kSineSize + 1); }
inline SineTable builtInCosecant() { return SineTable(gUnitInterfaceTable.cosecant, engine::kSineSize + 1); }

/// A number of phase units, which may be negative or far too large, as a step of the register.
template <std::floating_point Real>
Phase toPhase(Real units) {
    return static_cast<Phase>(toInt(units));
}

/// Phase units in one radian, for a table of `points`.
constexpr double radFactor(int32_t points) { return points * 10430.378350470453; }

/// Phase units that a frequency of 1 Hz advances in one sample.
constexpr double hzFactor(int32_t points, double sampleDur) { return points * sampleDur * 65536; }

using PhaseLanes = WordLanes;

/// The phases of `kLaneCount` samples in a row.
[[gnu::always_inline]] inline PhaseLanes phaseLanes(Phase first, Phase step) {
    return first + PhaseLanes{0, 1, 2, 3, 4, 5, 6, 7} * step;
}

/// The bits of the float 1 + f, where f is how far a phase, or that of each lane, lies between two points.
template <class Phases>
[[gnu::always_inline]] inline Phases onePlusFraction(Phases phase) {
    return (phase & 0xffff) << 7 | 0x3f800000;
}

/// The fraction of each lane of `phases` shifted left by `kShift`, `onePlusFraction` of the phase as a float minus 1,
/// in fewer operations: a fraction of 16 bits is a float as it stands, and so is its product with a power of two.
template <int kShift = 0>
[[gnu::always_inline]] inline FloatLanes fractionLanes(WordLanes phases) {
    static_assert(kShift >= 0 && kShift <= 16);
    return __builtin_convertvector(IntLanes(phases & 0xffffu << kShift), FloatLanes) * (0x1p-16f / (1 << kShift));
}

struct PairLanes {
    FloatLanes first, second;
};

/// Two neighbouring floats for each of `kLaneCount` lanes, where `at(lane)` points to the first of them.
template <class At>
[[gnu::always_inline]] inline PairLanes loadPairsFrom(At at) {
    using TwoPairs [[gnu::vector_size(16)]] = double;
    using FourPairs [[gnu::vector_size(4 * kLaneCount)]] = double;
    // A load, and a load that merges into the upper half: fewer shuffles than two loads and an unpack.
    const auto two = [=](Phase lane) {
        double low;
        std::memcpy(&low, at(lane), sizeof low);
        return TwoPairs(_mm_loadh_pd(_mm_set_sd(low), reinterpret_cast<const double*>(at(lane + 1))));
    };
    // The pairs of `lane` and the one after it, and of the two lanes four on in the upper half. Built from the
    // elements, the upper half goes in with one insertion; a concatenation of two halves would also clear the upper
    // half of the lower one, which its loads have already cleared.
    const auto four = [=](Phase lane) {
        const TwoPairs low = two(lane);
        double high[2];
        std::memcpy(&high[0], at(lane + 4), sizeof(double));
        std::memcpy(&high[1], at(lane + 5), sizeof(double));
        return FourPairs{low[0], low[1], high[0], high[1]};
    };
    // In this order no float has to cross from one half of a register to the other.
    const auto a = FloatLanes(four(0));
    const auto b = FloatLanes(four(2));
    return {__builtin_shufflevector(a, b, 0, 2, 8, 10, 4, 6, 12, 14),
            __builtin_shufflevector(a, b, 1, 3, 9, 11, 5, 7, 13, 15)};
}

/// Loads two neighbouring floats for each of `kLaneCount` samples in a row, from a table with `kStride` floats for each
/// of its `points`: a power of two up to 65536. This beats a gather instruction.
template <size_t kStride>
[[gnu::always_inline]] inline PairLanes loadPairs(const float* table, uint32_t points, Phase phase, Phase step) {
    // With the index moved to the top of the register, it wraps without a mask.
    const int indexBits = std::countr_zero(points);
    phase <<= 16 - indexBits;
    step <<= 16 - indexBits;
    return loadPairsFrom(
        [=](Phase lane) { return table + kStride * (uint64_t{phase + lane * step} >> (32 - indexBits)); });
}

/// Loads two neighbouring floats for each lane from a table with `kStride` floats for each point, at the points that
/// `points` holds (each within the table).
template <size_t kStride>
[[gnu::always_inline]] inline PairLanes loadPairsAt(const float* table, PhaseLanes points) {
    // One store and eight loads of 32 bits take fewer instructions than taking the lanes out of the register one by
    // one, which the compiler does unless it is told that the store is read as it stands.
    using Stored [[gnu::vector_size(sizeof points), gnu::may_alias]] = Phase;
    alignas(sizeof points) Phase at[kLaneCount];
    *reinterpret_cast<Stored*>(at) = points;
    asm volatile("" : : "m"(at));
    return loadPairsFrom([&](Phase lane) { return table + kStride * size_t{at[lane]}; });
}

/// `loadPairsAt` of points stored in memory some time before, so that their loads take them from the cache.
template <size_t kStride>
[[gnu::always_inline]] inline PairLanes loadPairsAtStored(const float* table, const Phase* points) {
    return loadPairsFrom([=](Phase lane) { return table + kStride * size_t{points[lane]}; });
}

/// `toPhase` of each lane: truncated, with NaN as 0 and a value out of range as the nearest limit.
[[gnu::always_inline]] inline PhaseLanes toPhaseLanes(FloatLanes units) {
    // Where every lane is smaller than 2^31, which a NaN is not, the truncation is the answer.
    IntLanes bits;
    std::memcpy(&bits, &units, sizeof bits);
    if (!anyLane((bits & INT32_MAX) >= std::bit_cast<int32_t>(0x1p31f))) [[likely]]
        return PhaseLanes(__builtin_convertvector(units, IntLanes));
    constexpr float kBeyond = 0x1p31f;
    const IntLanes inRange = units < kBeyond && units > -kBeyond;
    const auto safe = FloatLanes(IntLanes(units) & inRange);
    const IntLanes above = units >= kBeyond, below = units <= -kBeyond;
    return PhaseLanes(__builtin_convertvector(safe, IntLanes) | (above & INT32_MAX) | (below & INT32_MIN));
}

/// `toPhase` of each lane's `units * factor`, the product in double precision as a float times a double is.
[[gnu::always_inline]] inline PhaseLanes toPhaseLanes(FloatLanes units, double factor) {
    using FourInts [[gnu::vector_size(16)]] = int32_t;
    const DoubleHalf low =
        __builtin_convertvector(__builtin_shufflevector(units, units, 0, 1, 2, 3), DoubleHalf) * factor;
    const DoubleHalf high =
        __builtin_convertvector(__builtin_shufflevector(units, units, 4, 5, 6, 7), DoubleHalf) * factor;
    // Where every product lies strictly between -2^31 and 2^31, which a NaN does not, the truncation is the answer.
    constexpr double kBeyond = 0x1p31;
    const HalfMask within = (low > -kBeyond) & (low < kBeyond) & (high > -kBeyond) & (high < kBeyond);
    if (!anyLane(~within)) [[likely]]
        return PhaseLanes(__builtin_shufflevector(__builtin_convertvector(low, FourInts),
                                                  __builtin_convertvector(high, FourInts), 0, 1, 2, 3, 4, 5, 6, 7));
    PhaseLanes phases{};
    for (int lane = 0; lane < kHalfLaneCount; ++lane) {
        phases[lane] = toPhase(low[lane]);
        phases[lane + kHalfLaneCount] = toPhase(high[lane]);
    }
    return phases;
}

/// The running sum of the steps of `kLaneCount` samples in a row: lane i holds the sum of the steps of samples 0 to i.
[[gnu::always_inline]] inline PhaseLanes stepSums(PhaseLanes steps) {
    const PhaseLanes none{};
    PhaseLanes sums = steps;
    sums += __builtin_shufflevector(none, sums, 7, 8, 9, 10, 11, 12, 13, 14);
    sums += __builtin_shufflevector(none, sums, 6, 7, 8, 9, 10, 11, 12, 13);
    sums += __builtin_shufflevector(none, sums, 4, 5, 6, 7, 8, 9, 10, 11);
    return sums;
}

/// Fills a block from `table` at a steady frequency, and returns the phase after it. The table gives `kLaneCount`
/// samples in a row with `lanes(phase, step, phases)`, where `phases` are their `phaseLanes`, and one with
/// `table(phase)`.
template <class Table>
[[gnu::always_inline]] inline Phase fillSteadily(const Table& table, float* out, int n, Phase phase, Phase step) {
    int i = 0;
    if (n >= kLaneCount) {
        PhaseLanes phases = phaseLanes(phase, step);
        for (; i + kLaneCount <= n; i += kLaneCount, phase += kLaneCount * step, phases += kLaneCount * step) {
            const FloatLanes values = table.lanes(phase, step, phases);
            std::memcpy(out + i, &values, sizeof values);
        }
    }
    for (; i < n; ++i, phase += step)
        out[i] = table(phase);
    return phase;
}

/// A view of a table in wavetable layout: for each step from a to b, the pair (2a - b, b - a).
class Wavetable {
public:
    /// `points` is a power of two up to 65536.
    Wavetable(const float* pairs, int32_t points) : mPairs(pairs), mMask(static_cast<uint32_t>(points) - 1) {}

    int32_t points() const { return static_cast<int32_t>(mMask + 1); }

    /// The value at a phase, linearly interpolated.
    float operator()(Phase phase) const {
        const float* pair = pairAt(phase);
        return pair[0] + pair[1] * std::bit_cast<float>(onePlusFraction(phase));
    }

    /// Fills a block at a steady frequency, and returns the phase after it.
    Phase fill(float* out, int n, Phase phase, Phase step) const { return fillSteadily(*this, out, n, phase, step); }

    /// `kLaneCount` samples in a row, for `fillSteadily`.
    [[gnu::always_inline]] FloatLanes lanes(Phase phase, Phase step, PhaseLanes phases) const {
        const auto [first, second] = loadPairs<2>(mPairs, mMask + 1, phase, step);
        return first + second * FloatLanes(onePlusFraction(phases));
    }

    /// The points that `atPoints` reads for `phases`.
    [[gnu::always_inline]] PhaseLanes pointsOf(PhaseLanes phases) const { return phases >> 16 & mMask; }

    /// `kLaneCount` samples, each at its own phase of `phases`, whose `pointsOf` `points` holds.
    [[gnu::always_inline]] FloatLanes atPoints(const Phase* points, PhaseLanes phases) const {
        const auto [first, second] = loadPairsAtStored<2>(mPairs, points);
        return first + second * FloatLanes(onePlusFraction(phases));
    }

private:
    const float* pairAt(Phase phase) const { return mPairs + 2 * static_cast<size_t>(phase >> 16 & mMask); }

    const float* mPairs;
    uint32_t mMask;
};

/// The built-in sine wavetable, as the interface table hands it out.
inline Wavetable builtInSineWavetable(const Unit& unit) { return {services(unit).sineWavetable, engine::kSineSize}; }

/// The built-in sine, read as a `Wavetable` of it would be: each pair is worked out as it is read, from two
/// neighbouring samples. Whole blocks read only the first half cycle, 16 KiB, and turn the samples' sign for the
/// second: the same bits in a quarter of a stored table's room, which keeps the table close to the processor while a
/// thousand voices read it. A single read takes the samples as they are, with no sign to work out.
class SineWavetable {
public:
    static int32_t points() { return engine::kSineSize; }

    float operator()(Phase phase) const {
        const float* at = mSamples + (phase >> 16 & (engine::kSineSize - 1));
        return first(at[0], at[1]) + second(at[0], at[1]) * std::bit_cast<float>(onePlusFraction(phase));
    }

    Phase fill(float* out, int n, Phase phase, Phase step) const { return fillSteadily(*this, out, n, phase, step); }

    /// `kLaneCount` samples in a row, for `fillSteadily`, from the first half cycle alone.
    [[gnu::always_inline]] FloatLanes lanes(Phase phase, Phase step, PhaseLanes phases) const {
        const auto [lowA, lowB] = loadPairs<1>(mSamples, kHalfPoints, phase, step);
        return fromHalfCycle(lowA, lowB, phases);
    }

    /// `kLaneCount` samples, each at its own phase, from the first half cycle alone.
    [[gnu::always_inline]] FloatLanes at(PhaseLanes phases) const {
        const auto [lowA, lowB] = loadPairsAt<1>(mSamples, pointsOf(phases));
        return fromHalfCycle(lowA, lowB, phases);
    }

    /// The points of the first half cycle that `atPoints` reads for `phases`.
    [[gnu::always_inline]] static PhaseLanes pointsOf(PhaseLanes phases) { return phases >> 16 & (kHalfPoints - 1); }

    /// `at(phases)`, where `points` holds their `pointsOf`.
    [[gnu::always_inline]] FloatLanes atPoints(const Phase* points, PhaseLanes phases) const {
        const auto [lowA, lowB] = loadPairsAtStored<1>(mSamples, points);
        return fromHalfCycle(lowA, lowB, phases);
    }

private:
    static constexpr uint32_t kHalfPoints = engine::kSineSize / 2;

    [[gnu::always_inline]] static FloatLanes fromHalfCycle(FloatLanes lowA, FloatLanes lowB, PhaseLanes phases) {
        // The second half cycle's samples are the first's with their sign turned, bit for bit.
        const PhaseLanes sign = phases << 3 & 0x80000000;
        const auto a = FloatLanes(PhaseLanes(lowA) ^ sign), b = FloatLanes(PhaseLanes(lowB) ^ sign);
        return first(a, b) + second(a, b) * FloatLanes(onePlusFraction(phases));
    }

    template <class Real>
    [[gnu::always_inline]] static Real first(Real a, Real b) {
        return 2 * a - b;
    }
    template <class Real>
    [[gnu::always_inline]] static Real second(Real a, Real b) {
        return b - a;
    }

    const float* mSamples = gUnitInterfaceTable.sine;
};

/// Reads a table at the phases of whole vectors from sample `i` up to `to`, a stretch of up to 64 samples at a time:
/// `phasesAt(k)` gives the phases of the vector at sample k, in order, `table.pointsOf` their points, and `read(k,
/// phases, points)` reads them. A stretch's phases and points are worked out and stored first and read after: a point
/// loaded right after the store of its vector waits for the store, and the loads of the table wait on it. Every
/// `phasesAt` of a stretch comes before its first `read`. Returns the first sample that is not read.
template <class Table, class PhasesAt, class Read>
[[gnu::always_inline]] inline int readInStretches(const Table& table, int i, int to, PhasesAt phasesAt, Read read) {
    constexpr int kStretch = 64;
    alignas(sizeof(PhaseLanes)) Phase phases[kStretch];
    alignas(sizeof(PhaseLanes)) Phase points[kStretch];
    while (i + kLaneCount <= to) {
        const int length = std::min(kStretch, (to - i) & -kLaneCount);
        for (int j = 0; j < length; j += kLaneCount) {
            const PhaseLanes at = phasesAt(i + j);
            const PhaseLanes where = table.pointsOf(at);
            std::memcpy(phases + j, &at, sizeof at);
            std::memcpy(points + j, &where, sizeof where);
        }
        // Keeps the compiler from carrying the phases and points from one loop to the other in registers.
        asm volatile("" : : "m"(phases), "m"(points));
        for (int j = 0; j < length; j += kLaneCount) {
            PhaseLanes at;
            std::memcpy(&at, phases + j, sizeof at);
            read(i + j, at, points + j);
        }
        i += length;
    }
    return i;
}

} // namespace zelkor::units
