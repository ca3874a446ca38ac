// The secret of this boot, which the launcher writes as the first line of standard input.
#pragma once

#include "zuzarader/comms/secret.h"

#include <string>

namespace zelkor {

/// Waits for that line and takes nothing after it. The error never repeats what was read.
std::optional<zuzarader::ClientSecret> readSecret(std::string& error);

} // namespace zelkor
