// Formant: in each period of the fundamental, one burst of a sine under a raised-cosine window.
#include "units/core/osc/family.h"

namespace zelkor::units {
namespace {

constexpr int32_t kCycle = kSineSize << 16;

struct Formant : Unit {
    enum Input { kFundamental, kFormant, kWidth };

    Phase mFundamentalPhase;
    Phase mFormantPhase;
    Phase mWindowPhase;
};

float sineAt(Phase phase) { return builtInSine()[(phase >> 16) % kSineSize]; }

int32_t signedPhase(Phase phase) { return static_cast<int32_t>(phase); }

void Formant_next(Formant& unit, int n) {
    const auto perHertz = static_cast<float>(hzFactor(kSineSize, unit.mRate->sampleDur));
    // A period and a window last as long whichever way they are given; only the formant's sine can run backwards.
    const int32_t fundamentalStep = toInt(perHertz * std::abs(unit.in0(Formant::kFundamental)));
    const int32_t formantStep = toInt(perHertz * unit.in0(Formant::kFormant));
    const int32_t widthStep = toInt(perHertz * std::abs(unit.in0(Formant::kWidth)));
    const int32_t windowStep = std::max(fundamentalStep, widthStep);
    float* out = unit.out();
    Phase fundamental = unit.mFundamentalPhase;
    Phase formant = unit.mFormantPhase;
    Phase window = unit.mWindowPhase;
    // A period begins between two samples, and the other phases have already moved for as long as it has.
    const auto sincePeriodBegan = [&](int32_t step) {
        return fundamentalStep == 0 ? 0 : static_cast<Phase>(int64_t{fundamental} * step / fundamentalStep);
    };
    for (int i = 0; i < n; ++i) {
        out[i] = 0;
        if (signedPhase(window) < kCycle) {
            out[i] = (sineAt(window + kCycle / 4 * 3) + 1) * sineAt(formant);
            window += windowStep;
        }
        fundamental += fundamentalStep;
        formant += formantStep;
        if (signedPhase(fundamental) > kCycle) {
            fundamental -= kCycle;
            formant = sincePeriodBegan(formantStep);
            window = sincePeriodBegan(widthStep);
        }
    }
    unit.mFundamentalPhase = fundamental;
    unit.mFormantPhase = formant;
    unit.mWindowPhase = window;
}

} // namespace

void defineFormant(UnitInterfaceTable& table) {
    defineUnit<Formant, startAndRewind<Formant_next>>(table, "Formant", kOwnReach);
}

} // namespace zelkor::units
