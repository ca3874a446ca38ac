// Sources that walk a list of items. An item that is a source itself gives all its values before the walk goes on.
#include "units/extended/demand/family.h"

#include <numeric>

namespace zelkor::units {
namespace {

/// A kind of list adds the order of its walk: `restart()` picks the first item, and `advance()` picks the next one and
/// answers whether that step counts towards the length of the run.
struct List : Unit {
    enum Input { kRepeats, kItems };
    RunLength run;
    int32_t index;        ///< Of the current item, from 0.
    bool itemBegun;       ///< A nested source is reset each time the walk comes to it.
    WarningLimit warning; ///< A list may be pulled at every sample.

    int32_t size() const { return std::max(static_cast<int32_t>(mNumInputs) - kItems, 0); }
    uint32_t currentInput() const { return kItems + index; }
    float plainItem(uint32_t input, int position) { return Unit_PullInput(*this, input, position); }

    /// Steps to the next item, and answers whether that ended a pass.
    bool stepInOrder() {
        index = index + 1 < size() ? index + 1 : 0;
        return index == 0;
    }
};

template <class Kind>
float nextInList(Kind& unit, int position) {
    unit.run.begin(unit, position);
    for (uint32_t ended = 0; ended <= unit.mNumInputs + 1; ++ended) {
        if (unit.run.isOver())
            return kNaN;
        const uint32_t input = unit.currentInput();
        const bool nested = unit.isDemandIn(input);
        if (!std::exchange(unit.itemBegun, true))
            resetInput(unit, input);
        const float value = nested ? Unit_PullInput(unit, input, position) : unit.plainItem(input, position);
        if (nested && !std::isnan(value))
            return value;

        unit.itemBegun = false;
        if (unit.advance())
            ++unit.run.count;
        if (!nested)
            return value;
    }
    if (unit.warning.admit())
        services(unit).print(*unit.mWorld, "Warning: empty sequence in Dseq\n");
    return unit.out0();
}

template <class Kind>
void List_next(Kind& unit, int position) {
    if (position > 0) {
        unit.out0() = nextInList(unit, position);
        return;
    }
    unit.run = {};
    unit.itemBegun = false;
    unit.restart();
}

template <class Kind>
constexpr auto List_Ctor = resetAndStartSource<List_next<Kind>>;

struct Dseq : List {
    void restart() { index = 0; }
    bool advance() { return stepInOrder(); }
};

struct Dser : Dseq {
    float plainItem(uint32_t input, int) const { return in0(input); }
    bool advance() {
        stepInOrder();
        return true;
    }
};

struct Dshuf : Dseq {
    PoolArray<uint32_t> inputs; ///< In the order of this run.

    uint32_t currentInput() const { return inputs.empty() ? List::currentInput() : inputs[index]; }
    void restart() {
        index = 0;
        for (int32_t i = 0; i < size() - 1; ++i)
            std::swap(inputs[i], inputs[i + RGen_NextInt(randomOf(*this), size() - i)]);
    }
};

void Dshuf_Ctor(Dshuf& unit) {
    if (!unit.inputs.allocate(*unit.mWorld, unit.size()))
        return failAllocation(unit, __func__);
    std::iota(unit.inputs.begin(), unit.inputs.end(), uint32_t{List::kItems});
    List_Ctor<Dshuf>(unit);
}

/// A list in which every item is drawn by `kDraw`.
template <class Base, int32_t (*kDraw)(const Base&)>
struct Drawn : Base {
    void restart() { this->index = kDraw(*this); }
    bool advance() {
        restart();
        return true;
    }
};

int32_t drawAny(const List& list) { return RGen_NextInt(randomOf(list), list.size()); }

int32_t drawAnother(const List& list) {
    const int32_t drawn = RGen_NextInt(randomOf(list), list.size() - 1);
    if (list.size() < 2)
        return 0;
    return drawn < list.index ? drawn : drawn + 1;
}

struct WeightedList : List {
    enum Input { kWeightCount = 1, kWeights };
    uint32_t firstItem;

    uint32_t currentInput() const { return firstItem + index; }
};

/// Weights that add up to less than the draw leave the last choice.
int32_t drawByWeight(const WeightedList& list) {
    const float drawn = RGen_NextFloat(randomOf(list));
    float sum = 0;
    for (uint32_t i = 0; list.firstItem + i < list.mNumInputs; ++i) {
        sum += list.in0(WeightedList::kWeights + i);
        if (sum >= drawn)
            return static_cast<int32_t>(i);
    }
    return list.index;
}

using Drand = Drawn<List, drawAny>;
using Dxrand = Drawn<List, drawAnother>;
using Dwrand = Drawn<WeightedList, drawByWeight>;

void Dwrand_Ctor(Dwrand& unit) {
    const int32_t weights = toInt(unit.in0(Dwrand::kWeightCount));
    unit.firstItem = Dwrand::kWeights + static_cast<uint32_t>(weights);
    if (weights < 0 || unit.firstItem > unit.mNumInputs)
        return failTooFew(unit, __func__, "inputs");
    List_Ctor<Dwrand>(unit);
}

} // namespace

void defineDemandLists(UnitInterfaceTable& table) {
    defineUnit<Dseq, List_Ctor<Dseq>>(table, "Dseq");
    defineUnit<Dser, List_Ctor<Dser>>(table, "Dser");
    defineUnit<Dshuf, Dshuf_Ctor>(table, "Dshuf");
    defineUnit<Drand, List_Ctor<Drand>>(table, "Drand");
    defineUnit<Dxrand, List_Ctor<Dxrand>>(table, "Dxrand");
    defineUnit<Dwrand, Dwrand_Ctor>(table, "Dwrand");
}

} // namespace zelkor::units
