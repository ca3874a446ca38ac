// A word on which threads sleep until another thread changes it. Waking makes no system call while nobody sleeps, and
// never blocks, so the audio thread may do it.
//
// Every operation is sequentially consistent. A waker changes `value` and then reads `waiters`, a sleeper does the
// reverse, so one of them always sees the other. An owner that writes `value` itself must keep to that ordering.
#pragma once

#include "platform/wait_word.h"

namespace zuzarader {

struct WaitCell {
    zelkor::platform::WaitWord value = 0; ///< Only the owner gives it a meaning: a lock word, or a count of changes.
    std::atomic<uint32_t> waiters = 0;
};

/// Wakes every sleeper after the owner has changed the value.
inline void wait_wake(WaitCell& cell) {
    if (cell.waiters.load() != 0)
        zelkor::platform::wakeAllOnWord(cell.value);
}

/// Counts a change and wakes every sleeper.
inline void wait_notify(WaitCell& cell) {
    cell.value.fetch_add(1);
    wait_wake(cell);
}

/// Sleeps while the value is `expected`. False when the deadline passed first.
bool wait_until(WaitCell& cell, uint32_t expected, zelkor::platform::Deadline deadline);

/// Sleeps while the value is `expected`, without limit, and returns what it is then.
uint32_t wait_while(WaitCell& cell, uint32_t expected);

} // namespace zuzarader
