// Choosing among a unit's own inputs: Select by number, TWindex by chance.
#include "units/core/osc/family.h"

namespace zelkor::units {
namespace {

// Two units that pick among their own inputs. Select copies the input its selector names, choosing
// once per block or, with an audio-rate selector, again at each sample. TWindex draws a random
// index weighted by its inputs and holds it in `mIndex` until the trigger next rises. Each
// constructor picks the kernel that suits its input's rate.
struct Select : Unit {
    enum Input { kSelector, kChoices };

    uint32_t chosen(float selector) const {
        const uint32_t last = std::max<uint32_t>(mNumInputs, kChoices + 1) - 1;
        // Out-of-range selectors clamp to the nearest choice: with 4 inputs, a selector of 5 gives
        // min(5 + 1, 3) = 3, the last input, and -2 gives input 1, the first choice.
        return std::min(static_cast<uint32_t>(std::max(toInt(selector), 0)) + kChoices, last);
    }
};

void Select_next_k(Select& unit, int n) {
    copyFloats(n, unit.out(), unit.in(unit.chosen(unit.in0(Select::kSelector))));
}

void Select_next_a(Select& unit, int n) {
    const float* selector = unit.in(Select::kSelector);
    float* out = unit.out();
    for (int i = 0; i < n; ++i)
        out[i] = unit.signal(unit.chosen(selector[i]))[i];
}

void Select_Ctor(Select& unit) {
    unit.isAudioIn(Select::kSelector) ? start<Select_next_a>(unit) : start<Select_next_k>(unit);
}

struct TWindex : Unit {
    enum Input { kTrigger, kNormalize, kWeights };

    // Starts high, so a trigger that is already high at the first sample is no rise; the
    // constructor has drawn an index by then.
    EdgeDetector mTrigger{.previous = 1};
    float mIndex;
};

/// The number of inputs, when the draw falls beyond all the weights.
float drawIndex(const TWindex& unit) {
    // Unless normalizing is exactly 1, the weights are used as they stand, as if they summed to 1.
    float total = 1;
    if (unit.in0(TWindex::kNormalize) == 1) {
        total = 0;
        for (uint32_t input = TWindex::kWeights; input < unit.mNumInputs; ++input)
            total += unit.in0(input);
    }
    const float draw = RGen_NextFloat(randomOf(unit)) * total;
    float reached = 0;
    for (uint32_t input = TWindex::kWeights; input < unit.mNumInputs; ++input) {
        // Running sum: normalized weights 1 and 3 give a total of 4, so a draw of 2.5 passes 1,
        // stops at 4 and returns index 1.
        if (draw <= (reached += unit.in0(input)))
            return static_cast<float>(input - TWindex::kWeights);
    }
    return static_cast<float>(unit.mNumInputs);
}

template <class Trigger>
void TWindex_next(TWindex& unit, int n) {
    const Trigger trigger(unit, TWindex::kTrigger);
    float* out = unit.out();
    for (int i = 0; i < n; ++i) {
        // Each rise within the block draws anew; the samples between repeat the held index.
        if (unit.mTrigger.rises(trigger[i]))
            unit.mIndex = drawIndex(unit);
        out[i] = unit.mIndex;
    }
}

void TWindex_Ctor(TWindex& unit) {
    unit.out0() = unit.mIndex = drawIndex(unit);
    byRates<TWindex::kTrigger>(unit, [&]<class Trigger> { setCalc<TWindex_next<Trigger>>(unit); });
}

} // namespace

void defineSelectors(UnitInterfaceTable& table) {
    defineUnit<Select, Select_Ctor>(table, "Select", kOwnReach);
    // A trigger reads the weights in the middle of a block, so the output must not have overwritten them.
    defineUnit<TWindex, TWindex_Ctor>(table, "TWindex", Buffers::separate, Writes{1}, kNoFolding,
                                      {.reach = Reach::draws});
}

} // namespace zelkor::units
