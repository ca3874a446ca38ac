#pragma once

#include "units/kit/define.h"

namespace zelkor::units {

/// The synth's generator, copied for the length of a kernel so that it stays in registers, and stored back at the end.
class LocalRandom : public RGen {
public:
    explicit LocalRandom(const Unit& unit) : RGen(randomOf(unit)), mHome(randomOf(unit)) {}
    ~LocalRandom() { mHome = *this; }
    LocalRandom(const LocalRandom&) = delete;
    LocalRandom& operator=(const LocalRandom&) = delete;

private:
    RGen& mHome;
};

} // namespace zelkor::units
