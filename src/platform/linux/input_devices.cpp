#include "platform/input_devices.h"

#include <glob.h>
#include <unistd.h>

#include <algorithm>

namespace zelkor::platform {

bool mayHaveGameControllers() {
    glob_t nodes{};
    glob("/dev/{input/event,input/js,hidraw}*", GLOB_BRACE | GLOB_NOSORT, nullptr, &nodes);
    const bool found = std::any_of(nodes.gl_pathv, nodes.gl_pathv + nodes.gl_pathc,
                                   [](const char* path) { return access(path, R_OK) == 0; });
    globfree(&nodes);
    return found;
}

} // namespace zelkor::platform
