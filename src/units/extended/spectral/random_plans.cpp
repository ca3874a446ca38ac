// Phase-vocoder units that treat every frame by one random plan, and draw another after a trigger.
#include "units/extended/spectral/chain.h"
#include "units/kit/local_random.h"

#include <functional>

namespace zelkor::units {
namespace {

/// The plan has one `Entry` for each bin. `Record` names its `kTrigger` input.
template <class Record, class Entry>
struct Planned : Unit {
    void everyBlock() { triggered |= trigger.rises(in0(Record::kTrigger)); }

    /// Calls `draw` when a plan is due, and then `apply`. A trigger before the first frame is kept for the second.
    template <class Draw, class Apply>
    Outcome follow(int32_t bins, const char* functionName, Draw draw, Apply apply) {
        const Fit fit = plan.fit(*this, bins);
        if (fit == Fit::refused)
            failChainAllocation(*this, functionName);
        if (isUsable(fit)) {
            if (fit == Fit::fresh || std::exchange(triggered, false)) {
                LocalRandom random(*this);
                draw(random);
            }
            apply();
        }
        return outcomeOf(fit);
    }

    BinMemory<Entry> plan;
    EdgeDetector trigger;
    bool triggered;
};

/// From `low` to `low + range`, which only rounding reaches.
int32_t drawBin(RGen& random, int32_t low, int32_t range) {
    const float place = static_cast<float>(range) * RGen_NextFloat(random) + static_cast<float>(low);
    return std::min(toInt(place), low + range);
}

/// Sets `binOf(entry)` of the entries to all the bin numbers, in a random order.
template <class Entry, class BinOf = std::identity>
void shuffleBins(RGen& random, const PoolArray<Entry>& plan, BinOf binOf = {}) {
    const auto count = static_cast<int32_t>(plan.size());
    const auto bin = [&](int32_t i) -> int32_t& { return std::invoke(binOf, plan[i]); };
    for (int32_t i = 0; i < count; ++i)
        bin(i) = i;
    for (int32_t i = 0; i < count; ++i)
        std::swap(bin(i), bin(std::min(drawBin(random, 0, count - i), count - 1)));
}

struct PV_RandComb : Planned<PV_RandComb, int32_t> {
    enum Input { kWipe = kAfterOneChain, kTrigger };
};

Outcome PV_RandComb_next(PV_RandComb& unit, AnyFrame frame) {
    const auto draw = [&](RGen& random) { shuffleBins(random, unit.plan); };
    return unit.follow(frame.count(), "PV_RandComb_next", draw, [&] {
        const int32_t wiped = frame.share(unit.in0(PV_RandComb::kWipe));
        for (const int32_t k : std::span(unit.plan).first(wiped))
            frame[k] = {};
        if (wiped == frame.count())
            frame.dc = frame.nyquist = 0;
    });
}

struct PV_RandWipe : Planned<PV_RandWipe, int32_t> {
    enum Input { kWipe = kAfterTwoChains, kTrigger };
};

Outcome PV_RandWipe_next(PV_RandWipe& unit, AnyFrame a, AnyFrame b) {
    const auto draw = [&](RGen& random) { shuffleBins(random, unit.plan); };
    return unit.follow(a.count(), "PV_RandWipe_next", draw, [&] {
        for (const int32_t k : std::span(unit.plan).first(a.share(unit.in0(PV_RandWipe::kWipe))))
            a[k] = b[k];
    });
}

struct PV_Diffuser : Planned<PV_Diffuser, float> {
    enum Input { kTrigger = kAfterOneChain }; ///< Also the fraction of the bins that are shifted.
};

Outcome PV_Diffuser_next(PV_Diffuser& unit, PolarFrame frame) {
    const auto draw = [&](RGen& random) {
        for (float& shift : unit.plan)
            shift = static_cast<float>(RGen_NextFloat(random) * kTwoPi);
    };
    return unit.follow(frame.count(), "PV_Diffuser_next", draw, [&] {
        for (int32_t k = 0, shifted = frame.share(unit.in0(PV_Diffuser::kTrigger)); k < shifted; ++k)
            frame[k].phase += unit.plan[k];
    });
}

struct Move {
    int32_t to;
    int32_t from;
    AnyBin carried; ///< All sources are read before any destination is written.
};

struct PV_BinScramble : Planned<PV_BinScramble, Move> {
    enum Input { kWipe = kAfterOneChain, kWidth, kTrigger };
};

Outcome PV_BinScramble_next(PV_BinScramble& unit, AnyFrame frame) {
    const auto draw = [&](RGen& random) {
        shuffleBins(random, unit.plan, &Move::to);
        const int32_t reach = frame.share(unit.in0(PV_BinScramble::kWidth));
        for (Move& move : unit.plan) {
            const int32_t low = std::max(move.to - reach, 0);
            const int32_t high = std::min(move.to + reach, frame.count() - 1);
            move.from = drawBin(random, low, high - low);
        }
    };
    return unit.follow(frame.count(), "PV_BinScramble_next", draw, [&] {
        const auto moves = std::span(unit.plan).first(frame.share(unit.in0(PV_BinScramble::kWipe)));
        for (Move& move : moves)
            move.carried = frame[move.from];
        for (const Move& move : moves)
            frame[move.to] = move.carried;
    });
}

} // namespace

void defineRandomPlans(UnitInterfaceTable& table) {
    definePV<PV_RandComb_next>(table, "PV_RandComb");
    definePV<PV_RandWipe_next>(table, "PV_RandWipe");
    definePV<PV_Diffuser_next>(table, "PV_Diffuser");
    definePV<PV_BinScramble_next>(table, "PV_BinScramble");
}

} // namespace zelkor::units
