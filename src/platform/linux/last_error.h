#pragma once

#include <cerrno>
#include <system_error>

namespace zelkor::platform {

/// Why the calling thread's latest system call failed.
inline std::error_code lastError() { return {errno, std::generic_category()}; }

} // namespace zelkor::platform
