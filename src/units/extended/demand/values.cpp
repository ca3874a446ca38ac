// Sources that compute their values: series, random numbers and random walks.
#include "units/extended/demand/family.h"

namespace zelkor::units {
namespace {

/// A source says what it pulls at every call, what it pulls at the start of a run, and what its next value is. A reset
/// starts a new run and leaves the inputs alone.
struct Generator : Unit {
    // A reset empties it, which makes the next pull fetch a new length and call the source's
    // begin().
    RunLength run;

    // These empty defaults are hidden, not overridden, by a source's own methods. Generator_next
    // finds the right ones through its template parameter, so it must be given the full type.
    void pullSettings(int) {}
    void begin(int) {}
};

template <class Source>
void Generator_next(Source& unit, int position) {
    if (position == 0) {
        unit.run = {};
        return;
    }
    // Settings come before begin(), because Dbrown and Dibrown draw their first value between the
    // bounds just pulled. They are pulled even when the run is over.
    unit.pullSettings(position);
    if (unit.run.begin(unit, position))
        unit.begin(position);
    // A length of 3 lets counts 0, 1 and 2 through and gives NaN at the fourth pull. A length of 0
    // ends at once, though begin() has already run.
    if (unit.run.isOver()) {
        unit.out0() = kNaN;
        return;
    }
    ++unit.run.count;
    unit.out0() = static_cast<float>(unit.next(position));
}

template <class Combine>
struct Series : Generator {
    enum Input { kLength, kStart, kStep };
    double value, step;

    void pullSettings(int position) { pullInto(step, *this, kStep, position); }
    void begin(int position) { value = Unit_PullInput(*this, kStart, position); }
    // Gives the present value and stores the next. From start 1 with step 2, Dseries gives 1, 3, 5
    // and Dgeom gives 1, 2, 4.
    double next(int) { return std::exchange(value, Combine{}(value, step)); }
};

struct Bounded : Generator {
    enum Input { kLength, kLow, kHigh, kStep };
};

struct Dwhite : Bounded {
    float low, range;

    float next(int position) {
        const float pulledLow = Unit_PullInput(*this, kLow, position);
        // The range is kept, not the upper bound. If low 0 and high 10 are followed by low 5 and
        // an ended high, the range stays 10 and the values lie from 5 to 15.
        pullInto(range, *this, kHigh, position, [=](float high) { return high - pulledLow; });
        if (!std::isnan(pulledLow))
            low = pulledLow;
        return RGen_NextFloat(randomOf(*this)) * range + low;
    }
};

/// Small enough that the distance between two such bounds is an `int32_t` too.
int32_t intClamp29(double x) { return std::clamp(toInt(x), -(1 << 29), 1 << 29); }

struct Diwhite : Bounded {
    int32_t low, range;

    void pullSettings(int position) {
        pullInto(low, *this, kLow, position, [](float x) { return intClamp29(roundHalfUp(x)); });
        // The added 1 makes the upper bound one of the results: low 1 and high 6 give a range of 6
        // and values from 1 to 6. The low bound has to be pulled first, as this uses it.
        pullInto(range, *this, kHigh, position, [this](float x) { return intClamp29(roundHalfUp(x)) - low + 1; });
    }
    int32_t next(int) { return low + RGen_NextInt(randomOf(*this), range); }
};

struct Dbrown : Bounded {
    float low, high, step, value;

    void pullSettings(int position) {
        pullInto(low, *this, kLow, position);
        pullInto(high, *this, kHigh, position);
        pullInto(step, *this, kStep, position);
    }
    void begin(int) { value = RGen_NextFloat(randomOf(*this)) * (high - low) + low; }
    float next(int) {
        // Returns the present value and stores the next, so the first value of a run is the one
        // begin() drew. A step beyond a bound is folded back into the range.
        return std::exchange(value, foldToRange(value + RGen_NextSignedFloat(randomOf(*this)) * step, low, high));
    }
};

struct Dibrown : Bounded {
    int32_t low, high, step;
    int64_t value;

    void pullSettings(int position) {
        pullInto(low, *this, kLow, position, intClamp29);
        pullInto(high, *this, kHigh, position, intClamp29);
        pullInto(step, *this, kStep, position, intClamp29);
    }
    void begin(int) { value = low + RGen_NextInt(randomOf(*this), high - low + 1); }
    int64_t next(int) {
        // Gives the whole numbers from -step to step equal chances. For step 2, the draw times 5
        // less 2 lies from -2 to just under 3, and the floor makes that -2 to 2.
        const int32_t move = toInt(std::floor(RGen_NextDouble(randomOf(*this)) * (2 * step + 1) - step));
        const int64_t span = high - low;
        // Reflects at the bounds by wrapping over twice the span. From 0 to 10, value 9 and move 3
        // make 12, which is past 10 and becomes 20 - 12 = 8. A span of 0 is taken apart, as there
        // would be nothing to wrap over.
        const int64_t place = span == 0 ? 0 : wrapIndex(value + move - low, 2 * std::abs(span));
        return std::exchange(value, low + (place <= span ? place : 2 * span - place));
    }
};

template <class Source>
void defineGenerator(UnitInterfaceTable& table, std::string_view name) {
    defineUnit<Source, startSource<Generator_next<Source>>>(table, name);
}

} // namespace

void defineDemandValues(UnitInterfaceTable& table) {
    defineGenerator<Series<std::plus<>>>(table, "Dseries");
    defineGenerator<Series<std::multiplies<>>>(table, "Dgeom");
    defineGenerator<Dwhite>(table, "Dwhite");
    defineGenerator<Diwhite>(table, "Diwhite");
    defineGenerator<Dbrown>(table, "Dbrown");
    defineGenerator<Dibrown>(table, "Dibrown");
}

} // namespace zelkor::units
