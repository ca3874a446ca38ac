// Sleeping on a 32-bit word until another thread of this process changes it.
#pragma once

#include "platform/time.h"

#include <atomic>
#include <cstdint>

namespace zelkor::platform {

using WaitWord = std::atomic<uint32_t>;

/// Sleeps while `word` holds `expected`, at most until the deadline. It may return early: callers look again.
void waitOnWord(const WaitWord& word, uint32_t expected, Deadline deadline);

/// Wakes every thread that sleeps on `word`. A system call that never blocks, so the audio thread may make it.
void wakeAllOnWord(const WaitWord& word);

} // namespace zelkor::platform
