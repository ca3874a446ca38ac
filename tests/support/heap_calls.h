// Proves that real-time code stays off the process heap. Link `heap_calls`.
#pragma once

#include <cstddef>

namespace zelkor::test {

/// How many blocks the calling thread has asked the C or the C++ library for so far.
size_t heapCallsOfThisThread();

} // namespace zelkor::test
