/*
 * Sleeps on a cell's word until its value differs from the expected one or the deadline passes.
 */
#include "zuzarader/wait/wait_cell.h"

namespace zuzarader {

using namespace zelkor::platform;

bool wait_until(WaitCell& cell, uint32_t expected, Deadline deadline) {
    const auto mustSleep = [&] {
        return cell.value.load() == expected && (!deadline || MonotonicClock::now() < *deadline);
    };
    if (mustSleep()) {
        cell.waiters.fetch_add(1);
        while (mustSleep())
            waitOnWord(cell.value, expected, deadline);
        cell.waiters.fetch_sub(1);
    }
    // Read afresh, so a change that came just as the deadline passed still counts as success.
    return cell.value.load() != expected;
}

uint32_t wait_while(WaitCell& cell, uint32_t expected) {
    wait_until(cell, expected, {});
    return cell.value.load();
}

} // namespace zuzarader
