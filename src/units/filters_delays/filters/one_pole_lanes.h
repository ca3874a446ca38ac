// One-pole recursions of synths that run side by side: each unit of eight synths at once, one synth in each lane of two
// vectors of four doubles, with the operations, and so the bits, of its own kernel.
#pragma once

#include "units/filters_delays/filters/family.h"
#include "units/kit/lanes.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace zelkor::units {

/// A `Ramp<double>` in half of the lanes: its values step as they do there, a held one by +0.
struct RampHalf {
    [[gnu::always_inline]] DoubleHalf useThenStep() {
        const DoubleHalf used = value;
        value += slope;
        return used;
    }
    [[gnu::always_inline]] DoubleHalf stepThenUse() { return value += slope; }

    DoubleHalf value, slope;
};

/// The calls of `count` synths' units of one kind at once, in two halves of the lanes; lanes from the synths that play
/// together on repeat the last of them. `Kind` gives:
/// - `Record`, and the `Plan` of a call, which `plan` works out as the kind's kernel does, with what it changes in the
///   record; a plan that `playsTogether` may go into lanes, and the others play alone, from the record as it was.
/// - `kStates` doubles of state and `kRamps` ramps of coefficients, which `load` takes from a record and its plan;
///   `tick` computes a sample of each lane from its input, and `keep` stores a lane's state back.
///
/// Where two NaNs meet, which one comes out depends on the order of the operands, which the compiler may choose
/// differently here and in the kind's kernel; without NaNs the order changes no bit. So a lane's samples go straight to
/// its output only where that leaves its input whole, and a lane in which a NaN came out is played again alone, by the
/// kind's kernel, from the record as it was.
///
/// With `kTakes`, the signals come from the block of lanes `taken` (see `UnitLanesHandFunc`), lane j of it for
/// `units[j]`: each sample's lanes are put in the order of the synths that play together, so that every lane's samples
/// go straight to its output, and a synth played alone first has its input copied from the block. With `kHands`, the
/// samples go to the block of lanes `handed`, put back in the synths' order, and not to the outputs; a synth played
/// alone is copied there from its output.
template <class Kind, bool kTakes, bool kHands>
[[gnu::always_inline]] inline void OnePole_lanes(Unit* const* units, int count, int n, const float* taken,
                                                 float* handed) {
    using Record = Kind::Record;
    constexpr int kStates = Kind::kStates, kRamps = Kind::kRamps;
    // What a plan changes in a record, from before it, so that a lane can be played alone by its own kernel: one
    // compiled here might order the operands otherwise.
    struct Before {
        std::byte own[sizeof(Record) - sizeof(Unit)];
    };
    static_assert(std::is_trivially_copyable_v<Record>);
    const auto playAlone = [n, taken](Record& record, const Before& before, int synth) {
        if constexpr (kTakes)
            copyFromLane(record.mInput[kSignal]->mBuffer, taken, synth, n);
        std::memcpy(reinterpret_cast<std::byte*>(&record) + sizeof(Unit), before.own, sizeof before.own);
        record.mCalcFunc(record, n); // through the pointer: the kind's own kernel
    };
    typename Kind::Plan plans[kMaxLanes];
    Before befores[kMaxLanes];
    Record* records[kMaxLanes];
    IntLanes synths{}; // which synth each lane stands for
    int together = 0;
    for (int lane = 0; lane < count; ++lane) {
        Record& record = static_cast<Record&>(*units[lane]);
        Before& before = befores[together];
        std::memcpy(before.own, reinterpret_cast<const std::byte*>(&record) + sizeof(Unit), sizeof before.own);
        const auto plan = Kind::plan(record);
        if (!Kind::playsTogether(plan)) {
            playAlone(record, before, lane);
            continue;
        }
        synths[together] = lane;
        records[together] = &record;
        plans[together++] = plan;
    }
    // Each synth that plays alone is copied into the handed block once the lanes have written it.
    const auto handAlone = [&] {
        if constexpr (kHands)
            for (int synth = 0, next = 0; synth < count; ++synth) {
                if (next < together && synths[next] == synth) {
                    ++next;
                    continue;
                }
                copyToLane(handed, synth, units[synth]->out(), n);
            }
    };
    if (together < 2) {
        if (together == 1)
            playAlone(*records[0], befores[0], synths[0]);
        together = 0;
        handAlone();
        return;
    }
    for (int lane = together; lane < kLaneCount; ++lane)
        synths[lane] = synths[together - 1];

    DoubleHalf states[2][kStates];
    RampHalf ramps[2][kRamps];
    const float* in[kLaneCount];
    float held[kLaneCount][kLongestLaneBlock];
    float* to[kLaneCount];
    for (int lane = 0; lane < kLaneCount; ++lane) {
        const int from = std::min(lane, together - 1);
        double state[kStates];
        Ramp<double> ramp[kRamps]{};
        Kind::load(*records[from], plans[from], state, ramp);
        const int half = lane / kHalfLaneCount, at = lane % kHalfLaneCount;
        for (int k = 0; k < kStates; ++k)
            states[half][k][at] = state[k];
        for (int k = 0; k < kRamps; ++k) {
            ramps[half][k].value[at] = ramp[k].value;
            ramps[half][k].slope[at] = ramp[k].slope;
        }
        in[lane] = records[from]->in(kSignal);
        float* const out = records[from]->out();
        to[lane] = kHands   ? nullptr
                   : kTakes ? (lane < together ? out : held[lane])
                            : laneTarget(lane < together, out, in[lane], n, held[lane]);
    }

    using DoubleLanes [[gnu::vector_size(sizeof(double) * kLaneCount)]] = double;
    // Sample i of every lane in, and out in its place. A double is NaN exactly where it is as a float.
    IntLanes nan{};
    const auto tick = [&](FloatLanes& x) {
        const DoubleLanes wide = __builtin_convertvector(x, DoubleLanes);
        const DoubleHalf y0 = Kind::tick(__builtin_shufflevector(wide, wide, 0, 1, 2, 3), ramps[0], states[0]);
        const DoubleHalf y1 = Kind::tick(__builtin_shufflevector(wide, wide, 4, 5, 6, 7), ramps[1], states[1]);
        x = __builtin_convertvector(__builtin_shufflevector(y0, y1, 0, 1, 2, 3, 4, 5, 6, 7), FloatLanes);
        nan |= x != x;
    };
    if (together == count) {
        tickLanes<kTakes, kHands>(in, taken, kLanesInOrder, to, handed, kLanesInOrder, n, tick);
    } else if constexpr (kTakes || kHands) {
        // Lane j of the vectors is synth `synths[j]`, and synth k that plays together is in lane `places[k]`.
        IntLanes places{};
        for (int lane = together - 1; lane >= 0; --lane)
            places[synths[lane]] = lane;
        tickLanes<kTakes, kHands>(
            in, taken, [synths](FloatLanes lanes) { return __builtin_shuffle(lanes, synths); }, to, handed,
            [places](FloatLanes lanes) { return __builtin_shuffle(lanes, places); }, n, tick);
    } else {
        tickAcross(in, to, n, tick);
    }

    // A lane that met a NaN is played again from its input, which nothing has overwritten.
    for (int lane = 0; lane < together; ++lane) {
        Record& record = *records[lane];
        if (nan[lane]) {
            playAlone(record, befores[lane], synths[lane]);
            if constexpr (kHands)
                copyToLane(handed, synths[lane], record.out(), n);
            continue;
        }
        if (!kHands && to[lane] == held[lane])
            copyInLanes(record.out(), held[lane], n);
        double state[kStates];
        for (int k = 0; k < kStates; ++k)
            state[k] = states[lane / kHalfLaneCount][k][lane % kHalfLaneCount];
        Kind::keep(record, state);
    }
    handAlone();
}

template <class Kind>
ZELKOR_WIDE_VECTORS void OnePole_wideLanes(Unit* const* units, int count, int n) {
    OnePole_lanes<Kind, false, false>(units, count, n, nullptr, nullptr);
}

/// `OnePole_wideLanes`, taking its signals, handing its output or both.
template <class Kind>
ZELKOR_WIDE_VECTORS void OnePole_wideLanesVia(Unit* const* units, int count, int n, const float* taken, float* handed) {
    if (taken && handed)
        return OnePole_lanes<Kind, true, true>(units, count, n, taken, handed);
    if (taken)
        return OnePole_lanes<Kind, true, false>(units, count, n, taken, nullptr);
    OnePole_lanes<Kind, false, true>(units, count, n, nullptr, handed);
}

/// What a kind runs in lanes: `Calc`, its kernel, whose work `Kind` does.
template <auto Calc, class Kind>
inline constexpr LaneKernel kOnePoleLanes[] = {{detail::calc<Calc>, filterLanes<OnePole_wideLanes<Kind>>,
                                                filterLanesVia<OnePole_wideLanes<Kind>, OnePole_wideLanesVia<Kind>>,
                                                true, true}};

/// A kind whose every plan plays together.
struct AlwaysTogether {
    template <class Plan>
    static bool playsTogether(const Plan&) {
        return true;
    }
};

} // namespace zelkor::units
