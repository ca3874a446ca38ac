// Registering a unit, choosing its calc function, and the ways it ends or gives up.
#pragma once

#include "engine/unit_interface_table.h"
#include "platform/cpu.h"

#include <algorithm>
#include <new>
#include <type_traits>

namespace zelkor::units {

using namespace engine;

/// The engine's services: the World's copy of the interface table.
inline const UnitInterfaceTable& services(const World& world) { return *world.mInterface; }
inline const UnitInterfaceTable& services(const Unit& unit) { return services(*unit.mWorld); }

/// Whether `setWideCalc` picks the kernels for wide vectors. True where the processor has them.
extern bool gUseWideVectors;

namespace detail {

template <class Record, class... Count>
Record recordOf(void (*)(Record&, Count...));

/// The record that a constructor or a calc function works on.
template <auto Function>
using RecordOf = decltype(recordOf(Function));

void holdOutputs(Unit& unit, int n);

template <auto Calc>
void calc(Unit& unit, int n) {
    auto& record = static_cast<RecordOf<Calc>&>(unit);
    if constexpr (std::is_invocable_v<decltype(Calc), RecordOf<Calc>&, int>) {
        // Declared at demand rate, the unit is passed a position, for which its outputs have no room, or 0 for a reset.
        if (n > 0) [[likely]]
            Calc(record, std::min(n, unit.mBlockLength));
    } else {
        if (n > 0) [[likely]]
            Calc(record);
        if (n > 1 && unit.isAudio()) [[unlikely]]
            holdOutputs(unit, n);
    }
}

template <auto Calc>
void demandCalc(Unit& unit, int position) {
    Calc(static_cast<RecordOf<Calc>&>(unit), position);
    if (position > 1 && unit.isAudio()) [[unlikely]]
        holdOutputs(unit, position);
}

template <auto Calc>
ZELKOR_WIDE_VECTORS void wideCalc(Unit& unit, int n) {
    calc<Calc>(unit, n);
}

template <class Record, auto Ctor>
void construct(Unit& unit) {
    const Unit head = unit;
    Record& record = *new (&unit) Record();
    static_cast<Unit&>(record) = head;
    Ctor(record);
}

template <class Record>
void destroy(Unit& unit) {
    static_cast<Record&>(unit).~Record();
}

} // namespace detail

/// Registers a unit. `Ctor` is given the new record; the record's destructor runs when the synth is freed.
/// `writes`: how many outputs its calc functions compute, when a definition may give it more (see `Writes`). Most
/// units compute one.
/// `sideBySide`: what its calc functions reach beyond their synth, without which its synths never run side by side.
template <class Record, auto Ctor>
void defineUnit(UnitInterfaceTable& table, std::string_view name, Buffers buffers = Buffers::shared,
                Writes writes = Writes{1}, Folding folding = kNoFolding, const SideBySide& sideBySide = {}) {
    static_assert(std::is_base_of_v<Unit, Record> && !std::is_polymorphic_v<Record> &&
                  alignof(Record) == alignof(Unit));
    const UnitFunc dtor = std::is_trivially_destructible_v<Record> ? nullptr : detail::destroy<Record>;
    table.defineUnit(table, name, sizeof(Record), detail::construct<Record, Ctor>, dtor, buffers, writes, folding,
                     sideBySide);
}
template <class Record, auto Ctor>
void defineUnit(UnitInterfaceTable& table, std::string_view name, Writes writes, Folding folding = kNoFolding,
                const SideBySide& sideBySide = {}) {
    defineUnit<Record, Ctor>(table, name, Buffers::shared, writes, folding, sideBySide);
}
template <class Record, auto Ctor>
void defineUnit(UnitInterfaceTable& table, std::string_view name, Writes writes, const SideBySide& sideBySide) {
    defineUnit<Record, Ctor>(table, name, Buffers::shared, writes, kNoFolding, sideBySide);
}
template <class Record, auto Ctor>
void defineUnit(UnitInterfaceTable& table, std::string_view name, const SideBySide& sideBySide) {
    defineUnit<Record, Ctor>(table, name, Buffers::shared, Writes{1}, kNoFolding, sideBySide);
}

/// A unit that reaches nothing beyond its synth, in the words of `defineUnit`.
inline constexpr SideBySide kOwnReach{.reach = Reach::own};

/// The factor by which a unit defined with `Folding::firstFactorInput` multiplies input `i` as it reads it, or null.
inline const float* inputFactor(const Unit& unit, uint32_t i) {
    return i < unit.mNumInputs && unit.hasFactors() ? unit.mInBuf[unit.mNumInputs + i] : nullptr;
}

/// The samples by which such a unit multiplies the samples of input `i`, one by one, as it reads them, or null.
inline const float* inputSignalFactor(const Unit& unit, uint32_t i) {
    return i < unit.mNumInputs && unit.hasFactors() ? unit.mInBuf[2 * unit.mNumInputs + i] : nullptr;
}
/// Installs a calc function, from the next call on. `void calc(Record&, int n)` computes `n` samples.
/// `void calc(Record&)` computes the first sample of each output, which then holds for the block.
template <auto Calc>
void setCalc(Unit& unit) {
    unit.mCalcFunc = detail::calc<Calc>;
}

/// `setCalc` for a hot kernel that vectorises: it is compiled a second time, for wide vectors.
template <auto Calc>
void setWideCalc(Unit& unit) {
    unit.mCalcFunc = gUseWideVectors && unit.mBlockLength > 1 ? detail::wideCalc<Calc> : detail::calc<Calc>;
}

/// `setWideCalc` for a kernel that has a twin of its own for wide vectors.
template <auto PlainCalc, auto WideCalc>
void setWideCalc(Unit& unit) {
    unit.mCalcFunc = gUseWideVectors && unit.mBlockLength > 1 ? detail::wideCalc<WideCalc> : detail::calc<PlainCalc>;
}

/// Installs the calc function of a demand-rate source: `void calc(Record&, int position)` writes one value, or starts
/// again when `position` is 0. See "units/kit/demand.h".
template <auto Calc>
void setDemandCalc(Unit& unit) {
    unit.mCalcFunc = detail::demandCalc<Calc>;
}

/// Runs the installed calc function for one sample, so that the constructors of later units find a value.
inline void computeFirstSample(Unit& unit) { unit.mCalcFunc(unit, 1); }

/// `setCalc`, then `computeFirstSample`. For many units this is the whole constructor.
template <auto Calc>
void start(Unit& unit) {
    setCalc<Calc>(unit);
    computeFirstSample(unit);
}

/// `start`, after which the record is put back as it was: the first block computes that sample again.
template <auto Calc>
void startAndRewind(detail::RecordOf<Calc>& unit) {
    static_assert(std::is_trivially_copyable_v<detail::RecordOf<Calc>>);
    setCalc<Calc>(unit);
    const auto before = unit;
    computeFirstSample(unit);
    unit = before;
}

/// `start`, after which the record is put back as it was but for `kept`, a field of it, which goes on from where the
/// first sample left it.
template <auto Calc, class Field>
void startAndRewind(detail::RecordOf<Calc>& unit, Field& kept) {
    static_assert(std::is_trivially_copyable_v<detail::RecordOf<Calc>>);
    setCalc<Calc>(unit);
    const auto before = unit;
    computeFirstSample(unit);
    const Field after = kept;
    unit = before;
    kept = after;
}

/// Lets a warning that a unit would give in block after block through the first 5 times, and then every 10,000th.
struct WarningLimit {
    bool admit() { return ++count <= 5 || count % 10000 == 0; }

    uint64_t count;
};

/// Makes a unit output zeros from now on.
void silence(Unit& unit);

// A constructor that cannot let its unit run says why, and leaves the unit silent and done.
void failAllocation(Unit& unit, const char* functionName);
/// `what`: "inputs" or "controls".
void failTooFew(Unit& unit, const char* functionName, const char* what);

/// Carries out the done action that input `input` names.
inline void doneAction(Unit& unit, uint32_t input) {
    services(unit).doneAction(float_to_int_saturated(unit.in0(input)), unit);
}

/// The generator that all units of the synth draw from, in the order in which they run.
inline RGen& randomOf(const Unit& unit) { return *unit.mParent->mRGen; }

} // namespace zelkor::units
