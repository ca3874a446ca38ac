// What the unary and the binary operator units share. An operator is a plain function of its operands; a random one
// takes the synth's generator as well. The unit's special index picks its row from a table.
#pragma once

#include "units/kit/demand.h"
#include "units/kit/kit.h"
#include "units/kit/local_random.h"

namespace zelkor::units {

template <auto Function>
inline constexpr bool kDraws = std::is_invocable_v<decltype(Function), float, RGen&> ||
                               std::is_invocable_v<decltype(Function), float, float, RGen&>;

/// Calls `use` with the operator as a function of its operands alone.
template <auto Function, class Use>
void withOperator(const Unit& unit, Use use) {
    if constexpr (kDraws<Function>) {
        LocalRandom generator(unit);
        use([&](auto... operands) { return Function(operands..., generator); });
    } else {
        use([](auto... operands) { return Function(operands...); });
    }
}

/// Whether an operator is common and cheap enough to be worth a second kernel for wide vectors.
enum class Width { plain, wide };

template <Width kWidth, auto Calc>
void setOperatorCalc(Unit& unit) {
    if constexpr (kWidth == Width::wide)
        setWideCalc<Calc>(unit);
    else
        setCalc<Calc>(unit);
}

template <class Record>
struct OperatorRow {
    int number;
    void (*construct)(Record&);
};

/// The rows' constructors by operator number, and `fallback` for every number without a row.
template <class Record, size_t kSize>
class OperatorTable {
public:
    using Constructor = void (*)(Record&);

    constexpr OperatorTable(Constructor fallback, std::initializer_list<OperatorRow<Record>> rows)
        : mFallback(fallback) {
        std::ranges::fill(mConstructors, fallback);
        for (const auto& [number, construct] : rows)
            mConstructors[number] = construct;
    }

    void construct(Record& unit) const {
        const auto number = static_cast<size_t>(unit.mSpecialIndex);
        (number < kSize ? mConstructors[number] : mFallback)(unit);
    }

private:
    Constructor mFallback;
    Constructor mConstructors[kSize] = {};
};

} // namespace zelkor::units
