// Memory without a name that another process can map once it has been handed the descriptor. It starts all zero and
// costs nothing until it is touched. Nobody can change its size, so no access to it can fault.
#pragma once

#include "platform/descriptor.h"

#include <cstdint>
#include <span>

namespace zelkor::platform {

class SharedSection {
public:
    /// What other processes may do with it. This one may always write.
    enum class Sharing { readOnly, readWrite };

    /// `label` shows in the system's lists of mappings. Throws `std::system_error`.
    SharedSection(const char* label, size_t size, Sharing sharing);
    SharedSection(const SharedSection&) = delete;
    SharedSection& operator=(const SharedSection&) = delete;
    ~SharedSection();

    std::span<uint8_t> bytes() const { return mBytes; }
    const Descriptor& descriptor() const { return mDescriptor; }

private:
    Descriptor mDescriptor;
    std::span<uint8_t> mBytes;
};

} // namespace zelkor::platform
