// Units that look their input up in a buffer, whose channels they take as one row of samples.
#include "units/core/osc/family.h"
#include "units/kit/buffers.h"

namespace zelkor::units {
namespace {

// Each unit here turns one input value into one output sample by looking it up in a buffer's
// samples, taken as a flat run. The lookup is a small callable that holds both its method and
// whatever it remembers, and `Indexer` keeps one for each unit. `lookUp` fetches the buffer at
// every call, runs the callable over the samples and stores its state back. Constructors choose
// between computing one value a call, one for each input sample, or, for `Shaper`, a ramp between
// held values.
enum Input { kBuffer, kSignal, kOctaveSize };

/// Never empty.
struct Row {
    // Unchecked: callers clip, wrap or fold the index first.
    float operator[](int64_t i) const { return samples[i]; }
    int32_t clip(int32_t i) const { return std::clamp(i, 0, size - 1); }

    /// The index of the first sample that matches, or `size`. Stretches without one are passed over in vectors.
    int32_t find(auto matches) const {
        constexpr int32_t kStretch = 32;
        const auto anyMatches = [=](const float* stretch) {
            // Counting without an early exit keeps the number of rounds fixed, which is what lets
            // the loop become vector code.
            int32_t count = 0;
            for (int32_t i = 0; i < kStretch; ++i)
                count += matches(stretch[i]);
            return count > 0;
        };
        int32_t first = 0;
        while (size - first >= kStretch && !anyMatches(samples + first))
            first += kStretch;
        // Scans the stretch that holds a match, or a tail shorter than 32. With 70 samples and no
        // match, that is samples 64 to 69, and the result is 70.
        return static_cast<int32_t>(std::find_if(samples + first, samples + size, matches) - samples);
    }

    const float* samples;
    int32_t size;
};

// A lookup is called with the row and a value, and may remember things from one call to the next.
struct Index {
    float operator()(Row row, float x) const { return row[row.clip(toInt(x))]; }
};

struct IndexL {
    float operator()(Row row, float x) const {
        const int32_t i = row.clip(toInt(x));
        // On the last sample both neighbours are the same one, so the end value holds beyond the
        // row.
        return linearInterp(x - std::floor(x), row[i], row[row.clip(i + 1)]);
    }
};

struct FoldIndex {
    float operator()(Row row, float x) const {
        // The end samples aren't repeated at the turn: four samples give a period of 6, read as 0
        // 1 2 3 2 1. A single sample gives a period of 0, which must not reach `wrapIndex`.
        const int64_t period = 2 * (int64_t{row.size} - 1);
        const int64_t place = period == 0 ? 0 : wrapIndex(toInt(x), period);
        return row[place < row.size ? place : period - place];
    }
};

struct WrapIndex {
    float operator()(Row row, float x) const { return row[wrapIndex(toInt(roundsDown ? std::floor(x) : x), row.size)]; }

    // At -0.5, rounding down wraps to the last sample, while rounding towards zero reads the
    // first.
    bool roundsDown = true; ///< Otherwise towards zero.
};

struct IndexInBetween {
    float operator()(Row row, float x) const {
        const int32_t i = row.find([=](float sample) { return sample > x; });
        if (i == 0 || i == row.size)
            return static_cast<float>(row.clip(i));
        // In a row of 10, 20, 40, the value 25 stops at i = 2 and gives 5 / 20 + 2 - 1 = 1.25.
        return ((x - row[i - 1]) / (row[i] - row[i - 1]) + static_cast<float>(i)) - 1;
    }
};

struct DetectIndex {
    float operator()(Row row, float x) {
        // The row is searched only when the value changes; otherwise the last answer is repeated.
        if (std::exchange(sought, x) != x) {
            const int32_t i = row.find([=](float sample) { return sample == x; });
            found = i < row.size ? static_cast<float>(i) : -1;
        }
        return found;
    }

    // NaN equals nothing, so the first call always searches.
    float sought = kNaN;
    float found = -1;
};

struct DegreeToKey {
    float operator()(Row scale, float x) {
        const int32_t wanted = toInt(std::floor(x));
        if (std::exchange(degree, wanted) != wanted) {
            const int64_t step = wrapIndex(degree, scale.size);
            // Taking `step` off first makes the division exact, so negative degrees land in the
            // octave below: with seven notes, degree -1 is step 6 of octave -1.
            const int64_t octave = (degree - step) / scale.size;
            key = static_cast<float>(octave) * octaveSize + scale[step];
        }
        return key;
    }

    float octaveSize = 0;
    int32_t degree = INT32_MAX;
    float key = 0;
};

/// The row is a wavetable that spans the inputs from -1 to 1.
struct Shaper {
    float operator()(Row row, float x) const {
        const int32_t points = row.size / 2;
        if (points == 0)
            return 0;
        const auto middle = static_cast<float>(row.size * 0.25);
        const auto top = static_cast<float>(static_cast<float>(points) - 0.001);
        const float place = clampBetween(x * middle + middle, 0, top);
        // In a long table `top` rounds up to the end.
        const int32_t k = std::min(toInt(place), points - 1);
        // Samples lie in pairs, weighted by one plus the fraction. With 8 samples, 0.25 gives
        // place 2.5 and k = 2, hence row[4] + 1.5 * row[5].
        return (place - static_cast<float>(k - 1)) * row[2 * k + 1] + row[2 * k];
    }

    float previous = 0; ///< The last value of a held input.
};

template <class Lookup>
struct Indexer : Unit {
    ReadBuffer mBuffer;
    Lookup mLookup;
};

/// `value(i)` is what to look up for sample i.
template <class Lookup, class Value>
void lookUp(Indexer<Lookup>& unit, int n, Value value) {
    const SndBuf& buffer = unit.mBuffer.get(unit, unit.in0(kBuffer));
    // This check upholds the promise that a `Row` is never empty, on which clipping and wrapping
    // rely. The lookup's state stays untouched.
    if (!buffer.data || buffer.samples <= 0)
        return services(unit).clearUnitOutputs(unit, n);
    const Row row{buffer.data, buffer.samples};
    float* out = unit.out();
    Lookup lookup = unit.mLookup;
    for (int i = 0; i < n; ++i)
        out[i] = lookup(row, value(i));
    unit.mLookup = lookup;
}

template <class Lookup>
void Indexer_next_a(Indexer<Lookup>& unit, int n) {
    lookUp(unit, n, [in = unit.in(kSignal)](int i) { return in[i]; });
}

template <class Lookup>
void Indexer_next_k(Indexer<Lookup>& unit) {
    lookUp(unit, 1, [&](int) { return unit.in0(kSignal); });
}

template <class Lookup>
void Indexer_Ctor(Indexer<Lookup>& unit) {
    start<Indexer_next_k<Lookup>>(unit);
    // A search passes over a row in vectors, so it gains from wider ones.
    if (unit.isAudioIn(kSignal))
        setWideCalc<Indexer_next_a<Lookup>>(unit);
}

void WrapIndex_Ctor(Indexer<WrapIndex>& unit) {
    Indexer_Ctor(unit);
    // Set after the start, during which the default of rounding down still holds.
    unit.mLookup.roundsDown = unit.mBlockLength == 1;
}

void DegreeToKey_Ctor(Indexer<DegreeToKey>& unit) {
    // Read once, and set before the start so that any key worked out there already uses it.
    unit.mLookup.octaveSize = static_cast<float>(toInt(unit.in0(kOctaveSize)));
    Indexer_Ctor(unit);
}

void Shaper_next_k(Indexer<Shaper>& unit, int n) {
    const float target = unit.in0(kSignal);
    // Must precede `lookUp`, which copies the whole lookup and writes it back: a later change to
    // the unit's copy made during that call would be lost.
    const float previous = std::exchange(unit.mLookup.previous, target);
    Ramp<> ramp = target == previous ? Ramp<>(target, 0) : Ramp<>(unit, previous, target);
    lookUp(unit, n, [&](int) { return ramp.useThenStep(); });
}

void Shaper_Ctor(Indexer<Shaper>& unit) {
    // Without this the first ramp would set out from 0 instead of the input's value.
    unit.mLookup.previous = unit.in0(kSignal);
    Indexer_Ctor(unit);
    // Replaces the calculation chosen by `Indexer_Ctor`, so it has to come after it.
    if (unit.mBlockLength > 1 && !unit.isAudioIn(kSignal))
        setCalc<Shaper_next_k>(unit);
}

template <class Lookup, auto Ctor = Indexer_Ctor<Lookup>>
void defineIndexer(UnitInterfaceTable& table, std::string_view name) {
    defineUnit<Indexer<Lookup>, Ctor>(table, name);
}

} // namespace

void defineIndexers(UnitInterfaceTable& table) {
    defineIndexer<DegreeToKey, DegreeToKey_Ctor>(table, "DegreeToKey");
    defineIndexer<Index>(table, "Index");
    defineIndexer<IndexL>(table, "IndexL");
    defineIndexer<FoldIndex>(table, "FoldIndex");
    defineIndexer<WrapIndex, WrapIndex_Ctor>(table, "WrapIndex");
    defineIndexer<IndexInBetween>(table, "IndexInBetween");
    defineIndexer<DetectIndex>(table, "DetectIndex");
    defineIndexer<Shaper, Shaper_Ctor>(table, "Shaper");
}

} // namespace zelkor::units
