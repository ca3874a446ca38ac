// Phase-vocoder units that spread or move bins. One that is refused its scratch memory drops the frame without a word
// and asks again at the next.
#include "units/extended/spectral/chain.h"

namespace zelkor::units {
namespace {

template <class Scratch>
struct Mover : Unit {
    BinMemory<Scratch> scratch;
};

/// Adds the `reach` neighbours on each side to `sums`, which start at 0. Each sum is formed from its lowest term up.
void sumNeighbours(PolarFrame frame, int32_t reach, float* sums) {
    const int32_t count = frame.count();
    for (int32_t offset = -reach; offset <= reach; ++offset) {
        for (int32_t k = std::max(-offset, 0), end = std::min(count - offset, count); k < end; ++k)
            sums[k] += frame[k + offset].magnitude;
    }
}

/// The same sums, but for their rounding, at a cost that does not grow with the reach.
void slideOverNeighbours(PolarFrame frame, int32_t reach, float* sums) {
    double sum = 0;
    for (int32_t k = -reach; k < frame.count(); ++k) {
        if (k + reach < frame.count())
            sum += frame[k + reach].magnitude;
        if (k >= 0)
            sums[k] = static_cast<float>(sum);
        if (k >= reach)
            sum -= frame[k - reach].magnitude;
    }
}

void smear(const Unit& unit, PolarFrame frame, std::span<float> sums) {
    enum Input { kReach = kAfterOneChain };
    // Term by term, a wide smear of a large frame would hold up the audio for seconds.
    constexpr int64_t kMostTerms = 1 << 23;
    const int32_t reach = std::max(std::min(toInt(unit.in0(kReach)), frame.count() - 1), 0);
    const int32_t width = 2 * reach + 1;
    if (int64_t{width} * frame.count() <= kMostTerms)
        sumNeighbours(frame, reach, sums.data());
    else
        slideOverNeighbours(frame, reach, sums.data());
    const float scale = 1 / static_cast<float>(width);
    for (int32_t k = 0; k < frame.count(); ++k)
        frame[k].magnitude = sums[k] * scale;
}

enum ShiftInput { kStretch = kAfterOneChain, kShift, kInterpolate };

/// Calls `move(bin, place)` for each bin. The place is in bins, and may be anywhere.
template <class Frame, class Move>
void forEachPlace(const Unit& unit, Frame frame, Move move) {
    const float stretch = unit.in0(kStretch);
    float place = unit.in0(kShift);
    for (const auto bin : frame.bins) {
        move(bin, place);
        place += stretch;
    }
}

int32_t nearestBin(float place) { return toInt(place + 0.5); }

void shiftMagnitudes(const Unit& unit, PolarFrame frame, std::span<float> moved) {
    forEachPlace(unit, frame, [=](Polar bin, float place) {
        if (const int32_t k = nearestBin(place); k >= 0 && k < frame.count())
            moved[k] += bin.magnitude;
    });
    for (int32_t k = 0; k < frame.count(); ++k)
        frame[k].magnitude = moved[k];
}

void shiftBins(const Unit& unit, ComplexFrame frame, std::span<Complex> moved) {
    const auto add = [=](int64_t k, Complex bin, float gain) {
        if (k >= 0 && k < frame.count())
            moved[k] = {moved[k].re + gain * bin.re, moved[k].im + gain * bin.im};
    };
    if (unit.in0(kInterpolate) > 0) {
        forEachPlace(unit, frame, [=](Complex bin, float place) {
            const float whole = std::floor(place);
            const int64_t below = toInt(whole);
            add(below, bin, 1 - (place - whole));
            add(below + 1, bin, place - whole);
        });
    } else {
        forEachPlace(unit, frame, [=](Complex bin, float place) { add(nearestBin(place), bin, 1); });
    }
    std::ranges::copy(moved, frame.bins.begin());
}

/// Gives `Move` a zeroed `Scratch` for each bin.
template <class Frame, class Scratch, auto Move>
Outcome Mover_next(Mover<Scratch>& unit, Frame frame) {
    const Fit fit = unit.scratch.fit(unit, frame.count());
    if (isUsable(fit)) {
        std::ranges::fill(unit.scratch, Scratch{});
        Move(unit, frame, unit.scratch);
    }
    return outcomeOf(fit);
}

} // namespace

void defineBinMovers(UnitInterfaceTable& table) {
    definePV<Mover_next<PolarFrame, float, smear>>(table, "PV_MagSmear");
    definePV<Mover_next<PolarFrame, float, shiftMagnitudes>>(table, "PV_MagShift");
    definePV<Mover_next<ComplexFrame, Complex, shiftBins>>(table, "PV_BinShift");
}

} // namespace zelkor::units
