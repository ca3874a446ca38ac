/*
 * Fetches input values, running the source's calc function first when the input is demand rate.
 * Pulls and resets both go through `callSource`, whose counters in the World bound nested and
 * repeated calls.
 */
#include "units/kit/demand.h"

#include "units/kit/numeric.h"

namespace zelkor::units {
namespace {

constexpr uint32_t kMaxPullDepth = 256;
constexpr uint32_t kMaxPullCount = 1 << 16;

/// False when the bounds forbid the call.
bool callSource(Unit& unit, uint32_t input, int position) {
    World& world = *unit.mWorld;
    if (world.mPullBlock != world.mBlockCounter) {
        world.mPullBlock = world.mBlockCounter;
        world.mPullsInBlock = 0;
    }
    // Depth 0 means an outermost pull, which gets a fresh allowance of 65536 calls; the block's
    // total runs on.
    if (world.mPullDepth == 0)
        world.mPullCount = 0;
    if (world.mPullDepth == kMaxPullDepth || world.mPullCount == kMaxPullCount ||
        world.mPullsInBlock == kMaxPullsPerBlock)
        return false;

    Unit& source = *sourceOf(unit, input);
    ++world.mPullCount;
    ++world.mPullsInBlock;
    ++world.mPullDepth;
    source.mCalcFunc(source, position);
    --world.mPullDepth;
    return true;
}

} // namespace

float Unit_PullInput(Unit& unit, uint32_t input, int position) {
    if (unit.isDemandIn(input))
        return callSource(unit, input, position) ? unit.in0(input) : kNaN;
    // Positions count from 1: 64 reads sample 63, and both 0 and 1 read sample 0.
    return unit.signal(input)[std::max(position, 1) - 1];
}

void resetInput(Unit& unit, uint32_t input) {
    if (unit.isDemandIn(input))
        callSource(unit, input, 0);
}

} // namespace zelkor::units
