// PanAz: a signal on a ring of loudspeakers, spread over some of them by half a cycle of a sine.
#include "units/extended/pan/panner.h"

namespace zelkor::units {
namespace {

struct PanAz : Unit {
    enum Input { kSignal, kPosition, kLevel, kWidth, kOrientation };

    PoolArray<float> mGains; ///< One for each output, unless the position is audio rate.
};

/// The gain of each loudspeaker for any position, with the level, width and orientation of this block.
class Ring {
public:
    explicit Ring(const Unit& unit)
        : mCount(static_cast<float>(unit.mNumOutputs)),
          mLevel(unit.in0(PanAz::kLevel)),
          mWidth(std::abs(unit.in0(PanAz::kWidth))),
          mOrientation(unit.in0(PanAz::kOrientation)),
          mSpacing(1 / mWidth),
          mCircle(mCount * mSpacing),
          mPerCircle(1 / mCircle) {}

    float gain(float position, uint32_t output) const {
        float place = (position * mCount * 0.5f + mWidth * 0.5f + mOrientation - static_cast<float>(output)) * mSpacing;
        place -= mCircle * std::floor(place * mPerCircle);
        // Rounding can leave a huge position below 0.
        return place < 1 ? mLevel * builtInSine()[std::max(toInt(place * kHalfTurn), 0)] : 0;
    }

private:
    float mCount, mLevel, mWidth, mOrientation;
    float mSpacing, mCircle; ///< In widths.
    float mPerCircle;
};

void PanAz_next_aa(PanAz& unit, int n) {
    const Ring ring(unit);
    const float* in = unit.in(PanAz::kSignal);
    const float* position = unit.in(PanAz::kPosition);
    for (uint32_t output = 0; output < unit.mNumOutputs; ++output)
        fillBlock(unit.out(output), n, [=](int i) { return in[i] * ring.gain(position[i], output); });
}

void PanAz_next_ak(PanAz& unit, int n) {
    const Ring ring(unit);
    const float* in = unit.in(PanAz::kSignal);
    const float position = unit.in0(PanAz::kPosition);
    for (uint32_t output = 0; output < unit.mNumOutputs; ++output) {
        float* out = unit.out(output);
        const float gain = ring.gain(position, output);
        if (const float before = std::exchange(unit.mGains[output], gain); gain != before) {
            Ramp<> ramp = gainRamp(unit, before, gain);
            const auto ramped = [&](auto at) { fillBlock(out, n, [&](int i) { return in[i] * at(i); }); };
            if (!rampAsProducts(ramp, n, ramped)) {
                for (int i = 0; i < n; ++i)
                    out[i] = in[i] * ramp.useThenStep();
            }
        } else if (gain != 0) {
            fillBlock(out, n, [=](int i) { return in[i] * gain; });
        } else {
            std::fill_n(out, n, 0.0f);
        }
    }
}

void PanAz_Ctor(PanAz& unit) {
    if (unit.isAudioIn(PanAz::kPosition))
        setWideCalc<PanAz_next_aa>(unit);
    else if (unit.mGains.allocate(*unit.mWorld, unit.mNumOutputs))
        setWideCalc<PanAz_next_ak>(unit);
    else
        return failAllocation(unit, "PanAz_Ctor");
    computeFirstSample(unit);
}

} // namespace

void definePanAz(UnitInterfaceTable& table) {
    defineUnit<PanAz, PanAz_Ctor>(table, "PanAz", Buffers::separate, kEveryOutput, kNoFolding, kOwnReach);
}

} // namespace zelkor::units
