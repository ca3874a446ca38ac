#include "platform/shared_section.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace zelkor::platform {

namespace {

[[noreturn]] void fail(const char* call, int error = errno) {
    throw std::system_error(error, std::generic_category(), std::string(call) + " failed");
}

} // namespace

SharedSection::SharedSection(const char* label, size_t size, Sharing sharing)
    : mDescriptor(memfd_create(label, MFD_ALLOW_SEALING | MFD_CLOEXEC)) {
    if (!mDescriptor)
        fail("memfd_create");
    if (ftruncate(mDescriptor.number(), static_cast<off_t>(size)) != 0)
        fail("ftruncate");

    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, mDescriptor.number(), 0);
    if (view == MAP_FAILED)
        fail("mmap");

    // A descriptor opened for reading would not do: its holder could open it again, for writing, through /proc. This
    // seal spares only the mapping that exists already.
    const int noWriting = sharing == Sharing::readOnly ? F_SEAL_FUTURE_WRITE : 0;
    if (fcntl(mDescriptor.number(), F_ADD_SEALS, noWriting | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        const int error = errno;
        munmap(view, size);
        fail("sealing the segment", error);
    }
    mBytes = {static_cast<uint8_t*>(view), size};
}

SharedSection::~SharedSection() { munmap(mBytes.data(), mBytes.size()); }

} // namespace zelkor::platform
