// Sources that choose among, repeat, limit, restart or watch other sources.
#include "units/extended/demand/family.h"
#include "units/kit/input_text.h"

namespace zelkor::units {
namespace {

/// A source with one method for a reset and one for a pull.
template <class Source>
void Adapter_next(Source& unit, int position) {
    // Position 0 stands for a reset and leaves the output as it was. Pulls count from 1, one more
    // than the sample's offset in the block.
    if (position == 0)
        unit.reset();
    else
        unit.out0() = unit.next(position);
}

struct Dswitch1 : Unit {
    enum Input { kIndex, kItems };

    // Turns an index into an input number, rounding half up and wrapping over the items. With 3
    // items, 4.5 rounds to 5, wraps to 2 and gives input 3. With no items the wrap is skipped, as
    // it would have a range of 0.
    uint32_t inputAt(float index) const {
        const int64_t items = int64_t{mNumInputs} - kItems;
        return kItems + static_cast<uint32_t>(items > 0 ? wrapIndex(toInt(roundHalfUp(index)), items) : 0);
    }

    void reset() { resetInputs(*this, kIndex, mNumInputs); }
    float next(int position) {
        const float index = Unit_PullInput(*this, kIndex, position);
        // An index that has run out ends the source without pulling an item, so no item loses a
        // value.
        return std::isnan(index) ? index : Unit_PullInput(*this, inputAt(index), position);
    }
};

struct Dswitch : Dswitch1 {
    // An input number as inputAt() gives it, not an index. It outlasts a pull, because an item is
    // played to its end before the index is asked again.
    uint32_t current;
    WarningLimit notice; ///< A source may be reset in every block.

    void chooseFirst() { current = inputAt(Unit_PullInputOnce(*this, kIndex)); }

    void reset() {
        if (notice.admit())
            services(*mWorld).print(*mWorld, "...\n");
        // The reset comes before chooseFirst(), so that the first item is chosen by the index
        // source's first value and not by the one where it had stopped.
        Dswitch1::reset();
        chooseFirst();
    }

    float next(int position) {
        // Unlike Dswitch1, this stays with the current item and leaves the index alone until that
        // item gives NaN.
        if (const float value = Unit_PullInput(*this, current, position); !std::isnan(value))
            return value;
        const float index = Unit_PullInput(*this, kIndex, position);
        if (std::isnan(index))
            return index;
        const uint32_t chosen = inputAt(index);
        const float value = Unit_PullInput(*this, chosen, position);
        // The exchange hands back the old item, so it is the exhausted one that is reset and can
        // play from its start when chosen again.
        resetInput(*this, std::exchange(current, chosen));
        return value;
    }
};

// next() reads `current` at once, so the first item has to be chosen before any pull.
void Dswitch_Ctor(Dswitch& unit) {
    unit.chooseFirst();
    startSource<Adapter_next<Dswitch>>(unit);
}

struct Dstutter : Unit {
    enum Input { kRepeats, kValues, kInputCount };
    // Counts the repeats of the present value, not the length of the source. It is therefore
    // filled in next() and not by RunLength::begin(), which would pull input 0 by itself.
    RunLength run;
    float value;

    void reset() {
        // An empty run has repeats -1 and count 0, so it is over already and the next pull fetches
        // a value.
        run = {};
        resetInputs(*this, kRepeats, kInputCount);
    }

    float next(int position) {
        if (run.isOver()) {
            const float pulled = Unit_PullInput(*this, kValues, position);
            const float repeats = Unit_PullInput(*this, kRepeats, position);
            // When either input has ended, the run stays over, so the next call pulls both again.
            if (std::isnan(pulled) || std::isnan(repeats))
                return kNaN;
            value = pulled;
            // Repeats of 2.5 round to 3, and the value is given three times. With 0 it is still
            // given once, because the count is checked before the next pull and not before this
            // return.
            run = {.repeats = roundHalfUp(repeats)};
        }
        ++run.count;
        return value;
    }
};

struct Dconst : Unit {
    enum Input { kTotal, kValues, kTolerance, kInputCount };
    float total; ///< Negative until it has been pulled.
    float tolerance;
    float sum; ///< NaN once the total has been reached.

    void reset() {
        total = -1;
        sum = 0;
        resetInputs(*this, kTotal, kInputCount);
    }

    float next(int position) {
        if (std::isnan(sum))
            return kNaN;
        // The total and the tolerance are pulled together at the first pull after a reset and then
        // kept until the next one.
        if (total < 0) {
            const float pulledTotal = Unit_PullInput(*this, kTotal, position);
            tolerance = Unit_PullInput(*this, kTolerance, position);
            if (std::isnan(pulledTotal) || std::isnan(tolerance))
                return kNaN;
            total = pulledTotal;
        }
        const float value = Unit_PullInput(*this, kValues, position);
        if (std::isnan(value))
            return value;
        // The last value is cut or stretched so that the sum meets the total. With total 10 and
        // values of 4 it gives 4, 4 and 2. With values of 3 and a tolerance of 1.5 it gives 3, 3
        // and 4, since 9 is near enough.
        if (const float reached = sum + value; reached > total || std::abs(total - reached) <= tolerance)
            return total - std::exchange(sum, kNaN);
        sum += value;
        return value;
    }
};

struct Dreset : Unit {
    enum Input { kValues, kReset };
    EdgeDetector edge;

    void reset() { resetInput(*this, kValues); }
    float next(int position) {
        const float value = Unit_PullInput(*this, kValues, position);
        const float trigger = Unit_PullInput(*this, kReset, position);
        // The reset follows the pull, so this value is still returned and the restart shows at the
        // next pull. After a NaN value the edge detector does not see the trigger at all.
        if (!std::isnan(value) && edge.rises(trigger))
            reset();
        return value;
    }
};

struct Dpoll : Unit {
    enum Input { kValues, kID, kRun, kLabelLength };
    InputText label;

    void reset() { resetInput(*this, kValues); }
    float next(int position) {
        const float value = Unit_PullInput(*this, kValues, position);
        if (Unit_PullInput(*this, kRun, position) > 0)
            services(*mWorld).print(*mWorld, "%s: %g block offset: %d\n", label.c_str(), value, position - 1);
        // A negative id sends no trigger. The id is read with in0() and not pulled, so it does not
        // advance a source.
        if (const float id = in0(kID); id >= 0)
            services(*mWorld).sendTrigger(*mParent, toInt(id), value);
        return value;
    }
};

void Dpoll_Ctor(Dpoll& unit) {
    if (unit.label.read(unit, Dpoll::kLabelLength, __func__))
        startSource<Adapter_next<Dpoll>>(unit);
}

} // namespace

void defineDemandAdapters(UnitInterfaceTable& table) {
    defineUnit<Dswitch1, startSource<Adapter_next<Dswitch1>>>(table, "Dswitch1");
    defineUnit<Dswitch, Dswitch_Ctor>(table, "Dswitch");
    defineUnit<Dstutter, resetAndStartSource<Adapter_next<Dstutter>>>(table, "Dstutter");
    // Ddup is the same unit as Dstutter under a second name, so a change to one changes both.
    defineUnit<Dstutter, resetAndStartSource<Adapter_next<Dstutter>>>(table, "Ddup");
    defineUnit<Dconst, resetAndStartSource<Adapter_next<Dconst>>>(table, "Dconst");
    defineUnit<Dreset, resetAndStartSource<Adapter_next<Dreset>>>(table, "Dreset");
    defineUnit<Dpoll, Dpoll_Ctor>(table, "Dpoll");
}

} // namespace zelkor::units
