/*
 * Wraps the dynamic loader: the constructor loads a library and `find` looks up its symbols, both
 * throwing on failure, while the static methods ask about the process as a whole.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>
#include <link.h>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace zelkor::platform {

SharedLibrary::SharedLibrary(const char* name) : mHandle(dlopen(name, RTLD_LAZY | RTLD_LOCAL)) {
    if (!mHandle)
        throw std::runtime_error(std::string("cannot load ") + name);
}

bool SharedLibrary::isLoaded(const char* name) { return dlopen(name, RTLD_LAZY | RTLD_NOLOAD) != nullptr; }

unsigned long long SharedLibrary::loadsSoFar() {
    unsigned long long loads = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t size, void* out) {
            // An older C library may pass a shorter record, so the counter is read only when the
            // record reaches past it. Otherwise the result stays 0.
            if (size >= offsetof(dl_phdr_info, dlpi_subs))
                *static_cast<unsigned long long*>(out) = info->dlpi_adds;
            return 1; // The first object tells.
        },
        &loads);
    return loads;
}

void* SharedLibrary::find(const char* name) const {
    void* address = dlsym(mHandle, name);
    if (!address)
        throw std::runtime_error(std::string("cannot find ") + name);
    return address;
}

} // namespace zelkor::platform
