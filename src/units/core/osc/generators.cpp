// The generators that "/b_gen" runs to fill tables. They work in place: once begun, none of them can fail.
#include "units/core/osc/family.h"

namespace zelkor::units {
namespace {

// Adds sines or Chebyshev polynomials into a buffer's samples, rescales them, copies frames
// between buffers and marks a Cantor set. The three sine commands and "cheby" share generateSum,
// which differs only in the Term it is built with: it counts the terms in a dry run, turns the
// request down if that is too much work, and only then clears, adds and normalizes. Table is a
// view that owns no samples and hides the two layouts from the terms.
enum Flag { kNormalize = 1, kWavetable = 2, kClear = 4 };

/// Points times terms: about a second's work, for which the audio waits. One packet could otherwise ask for minutes.
constexpr uint64_t kMaxSumValues = 1 << 26;

/// A buffer's samples, as the values of a function: one for each sample, or in wavetable layout one for each pair.
class Table {
public:
    Table(const SndBuf& buffer, bool isWavetable)
        : mSamples(buffer.data, static_cast<size_t>(buffer.samples)), mIsWavetable(isWavetable) {}

    size_t points() const { return mIsWavetable ? mSamples.size() / 2 : mSamples.size(); }
    uint64_t termsAdded() const { return mTermsAdded; }

    /// Adds `function(x)`, with x running from `x` by `step` for each point.
    template <class Function>
    void add(double x, double step, Function function) {
        const auto addTo = [](float& sample, double term) { sample = static_cast<float>(sample + term); };
        // Counted even when the table has no points, which is what countTerms relies on.
        ++mTermsAdded;
        double next = function(x);
        for (size_t k = 0; k < points(); ++k) {
            // The function is worked out once more than there are points, as the last wavetable
            // pair needs the value one step past the end.
            const double value = std::exchange(next, function(x += step));
            if (mIsWavetable) {
                // The pair sums to the value, and the first plus (1 + f) times the second
                // interpolates to the next: 0.5 followed by 0.75 is stored as 0.25 and 0.25.
                addTo(mSamples[2 * k], 2 * value - next);
                addTo(mSamples[2 * k + 1], next - value);
            } else {
                addTo(mSamples[k], value);
            }
        }
    }

    void normalize(float newPeak) {
        float peak = 0;
        for (size_t k = 0; k < points(); ++k)
            peak = std::max(peak, std::abs(mIsWavetable ? mSamples[2 * k] + mSamples[2 * k + 1] : mSamples[k]));
        // A silent table has no gain that could raise it, and dividing by its peak would spoil it.
        if (peak == 0 || peak == newPeak)
            return;
        const float gain = newPeak / peak;
        for (float& sample : mSamples)
            sample *= gain;
    }

private:
    std::span<float> mSamples;
    bool mIsWavetable;
    uint64_t mTermsAdded = 0;
};

void addSine(Table& table, double partial, double amplitude, double phase) {
    // Silent terms are left out of the count too, so they cost nothing against kMaxSumValues.
    if (amplitude != 0) {
        table.add(phase, (partial + partial) * kPi / static_cast<double>(table.points()),
                  [=](double x) { return amplitude * std::sin(x); });
    }
}

/// Reads one term's arguments and adds it. Terms are numbered from 1.
using Term = void (*)(Table& table, OscArgReader& arguments, int number);

void harmonicTerm(Table& table, OscArgReader& arguments, int number) {
    addSine(table, number, arguments.getFloat(), 0);
}

template <bool kHasPhase>
void partialTerm(Table& table, OscArgReader& arguments, int) {
    // Read into locals because the order in which a call evaluates its arguments is not fixed.
    const float partial = arguments.getFloat();
    const float amplitude = arguments.getFloat();
    addSine(table, partial, amplitude, kHasPhase ? arguments.getFloat() : 0);
}

void chebyshevTerm(Table& table, OscArgReader& arguments, int order) {
    const double amplitude = arguments.getFloat();
    if (amplitude == 0)
        return;
    // For order 2 and amplitude 1 the cosine at x = 0 is -1, so the offset is 1.
    const double offset = -amplitude * std::cos(order * (kPi / 2)); // so that silence is shaped to silence
    // Rounding can carry the last x just past 1, where acos gives NaN, hence the min.
    table.add(-1, 2 / static_cast<double>(table.points()),
              [=](double x) { return amplitude * std::cos(order * std::acos(std::min(x, 1.0))) + offset; });
}

template <Term kTerm>
void addTerms(Table& table, OscArgReader& arguments) {
    // Each term must read at least one argument, even a silent one, or this would not end. Silent
    // terms still take a number: amplitudes 0 and 1 give the second harmonic alone.
    for (int number = 1; arguments.hasMore(); ++number)
        kTerm(table, arguments, number);
}

/// Those that are not silent, counted on a table without points.
template <Term kTerm>
uint64_t countTerms(OscArgReader arguments) {
    // The reader is a copy, so the caller's still stands at the first term.
    Table empty(SndBuf{}, false);
    addTerms<kTerm>(empty, arguments);
    return empty.termsAdded();
}

template <Term kTerm>
Error generateSum(World&, SndBuf& buffer, OscArgReader& arguments) {
    if (buffer.channels != 1)
        return Error::failed;
    const int32_t flags = arguments.getInt();
    Table table(buffer, flags & kWavetable);
    // Checked before the buffer is touched. 65536 points allow 1024 audible terms.
    if (table.points() * countTerms<kTerm>(arguments) > kMaxSumValues)
        return Error::failed;
    if (flags & kClear)
        std::fill_n(buffer.data, buffer.samples, 0.0f);
    addTerms<kTerm>(table, arguments);
    // Scales the whole table, including what it held before if it was not cleared.
    if (flags & kNormalize)
        table.normalize(1);
    return Error::none;
}

template <bool kIsWavetable>
Error generateNormalized(World&, SndBuf& buffer, OscArgReader& arguments) {
    Table(buffer, kIsWavetable).normalize(arguments.getFloat(1));
    return Error::none;
}

Error generateCopy(World& world, SndBuf& buffer, OscArgReader& arguments) {
    const int32_t start = arguments.getInt();
    // A negative number turns into one of at least 2^31, so one comparison covers both ends.
    const auto sourceNumber = static_cast<uint32_t>(arguments.getInt());
    const int32_t sourceStart = arguments.getInt();
    const int32_t count = arguments.getInt();
    if (sourceNumber >= world.mNumBuffers)
        return Error::indexOutOfRange;
    const SndBuf& source = world.mBuffers[sourceNumber];
    if (source.channels != buffer.channels)
        return Error::failed;
    // Without frames the upper bounds below would be -1, under the lower bound, which clamp does
    // not allow.
    if (source.frames == 0 || buffer.frames == 0)
        return Error::none;

    const int32_t to = std::clamp(start, 0, buffer.frames - 1);
    const int32_t from = std::clamp(sourceStart, 0, source.frames - 1);
    // A negative count means as many as fit: from frame 90 of 100 to frame 1020 of 1024 that is 4.
    const int32_t frames = std::min({source.frames - from, buffer.frames - to, count < 0 ? INT32_MAX : count});
    const auto channels = static_cast<size_t>(buffer.channels);
    // The source may be the same buffer, and the ranges may overlap.
    std::memmove(buffer.data + to * channels, source.data + from * channels, frames * channels * sizeof(float));
    return Error::none;
}

// True if no base 3 digit is 1: 6 is 20 and belongs, 5 is 12 and does not.
bool isInCantorSet(int32_t index) {
    while (index > 0 && index % 3 != 1)
        index /= 3;
    return index == 0;
}

Error generateCantorSet(World&, SndBuf& buffer, OscArgReader&) {
    // Counts samples, not frames, so channels share one pattern.
    for (int32_t i = 0; i < buffer.samples; ++i) {
        if (isInCantorSet(i))
            buffer.data[i] += 1;
    }
    return Error::none;
}

} // namespace

void defineTableGenerators(UnitInterfaceTable& table) {
    table.defineBufGen(table, "cheby", generateSum<chebyshevTerm>);
    table.defineBufGen(table, "sine1", generateSum<harmonicTerm>);
    table.defineBufGen(table, "sine2", generateSum<partialTerm<false>>);
    table.defineBufGen(table, "sine3", generateSum<partialTerm<true>>);
    table.defineBufGen(table, "normalize", generateNormalized<false>);
    table.defineBufGen(table, "wnormalize", generateNormalized<true>);
    table.defineBufGen(table, "copy", generateCopy);
    table.defineBufGen(table, "cantorFill", generateCantorSet);
}

} // namespace zelkor::units
