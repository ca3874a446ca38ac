// What some operators do in a block in which a control-rate operand stands still. This is behaviour, not only speed:
// infinity times a steady 0 is 0, and a steady divisor of 0 gives silence.
//
// `use(f)` fills the block with f of the audio operand and answers true; false means that there is no shortcut.
#pragma once

namespace zelkor::units::binary {

inline constexpr auto zero = [](float) { return 0.0f; };
inline constexpr auto same = [](float x) { return x; };

struct NoShortcuts {
    static bool steadyA(float, auto) { return false; }
    static bool steadyB(float, auto) { return false; }
    /// For an operand that is scalar rate.
    static bool scalarB(float, auto) { return false; }
};

struct ZeroAIsZero : NoShortcuts {
    static bool steadyA(float a, auto use) { return a == 0 && use(zero); }
};

struct ZeroBIsNeutral : NoShortcuts {
    static bool steadyB(float b, auto use) { return b == 0 && use(same); }
};

struct ZeroIsNeutral : ZeroBIsNeutral {
    static bool steadyA(float a, auto use) { return steadyB(a, use); }
};

struct Product : NoShortcuts {
    static bool steadyA(float a, auto use) { return a == 0 ? use(zero) : a == 1 && use(same); }
    static bool steadyB(float b, auto use) { return steadyA(b, use); }
};

struct Quotient : ZeroAIsZero {
    static bool steadyB(float b, auto use) { return Product::steadyB(b, use) || scalarB(b, use); }
    static bool scalarB(float b, auto use) {
        return use([reciprocal = 1 / b](float a) { return a * reciprocal; });
    }
};

struct ProductPlusFirst : ZeroAIsZero {
    static bool steadyB(float b, auto use) { return b == 0 && use(same); }
};

struct SquareTimesSecond : Product {
    static bool steadyB(float b, auto use) { return b == 0 && use(zero); }
};

struct SquaredProductDifference : ZeroAIsZero {
    static bool steadyB(float b, auto use) { return b == 0 && use(zero); }
};

struct TimesPositivePart : NoShortcuts {
    static bool steadyB(float b, auto use) {
        return b > 0 ? use([b](float a) { return b * a; }) : use(zero);
    }
};

} // namespace zelkor::units::binary
