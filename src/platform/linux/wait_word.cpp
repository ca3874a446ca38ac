/*
 * Lets threads sleep until a shared word changes, using the kernel's futex calls within one
 * process.
 */
#include "platform/wait_word.h"

#include "platform/linux/timespec.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace zelkor::platform {

static_assert(sizeof(WaitWord) == sizeof(uint32_t) && WaitWord::is_always_lock_free);

// Returns on a wake-up, the deadline, a signal, or at once if the word no longer holds `expected`.
// The cause is not reported, so callers must check the word again.
void waitOnWord(const WaitWord& word, uint32_t expected, Deadline deadline) {
    const timespec until = deadline ? toTimespec(deadline->time_since_epoch()) : timespec{};
    // Only the bitset form takes an absolute time.
    syscall(SYS_futex, &word, FUTEX_WAIT_BITSET_PRIVATE, expected, deadline ? &until : nullptr, nullptr,
            FUTEX_BITSET_MATCH_ANY);
}

void wakeAllOnWord(const WaitWord& word) {
    syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

} // namespace zelkor::platform
