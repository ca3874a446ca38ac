#include "platform/shared_library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace zelkor::platform {

SharedLibrary::SharedLibrary(const char* name) : mHandle(dlopen(name, RTLD_LAZY | RTLD_LOCAL)) {
    if (!mHandle)
        throw std::runtime_error(std::string("cannot load ") + name);
}

bool SharedLibrary::isLoaded(const char* name) { return dlopen(name, RTLD_LAZY | RTLD_NOLOAD) != nullptr; }

void* SharedLibrary::find(const char* name) const {
    void* address = dlsym(mHandle, name);
    if (!address)
        throw std::runtime_error(std::string("cannot find ") + name);
    return address;
}

} // namespace zelkor::platform
