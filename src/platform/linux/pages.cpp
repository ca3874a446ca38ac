/*
 * Maps zeroed private memory in the constructor and unmaps it in the destructor, with an empty
 * span standing for no mapping.
 */
#include "platform/pages.h"

#include <sys/mman.h>

namespace zelkor::platform {

Pages::Pages(size_t size) {
    void* start = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start != MAP_FAILED)
        mBytes = {static_cast<uint8_t*>(start), size};
}

Pages::~Pages() {
    if (!mBytes.empty())
        munmap(mBytes.data(), mBytes.size());
}

} // namespace zelkor::platform
