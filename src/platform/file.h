// Files on disk. A path is bytes, used as it stands. Every call may wait for the disk, but never for another process:
// a named pipe fails where a plain open would hang.
#pragma once

#include "platform/descriptor.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zelkor::platform {

class File {
public:
    /// Empty unless the path names a regular file that may be read.
    static std::optional<File> openToRead(const std::string& path);
    /// Creates the file, or empties the one that is there.
    static std::optional<File> create(const std::string& path);

    std::optional<uint64_t> size() const;

    /// Fills all of `buffer`, or returns false.
    bool read(std::span<uint8_t> buffer);

    /// Returns how many bytes were written: fewer than given only after an error.
    size_t writeAt(uint64_t offset, std::span<const uint8_t> bytes);

    /// Cuts the file to `size` bytes; false when it could not.
    bool truncate(uint64_t size);

    /// False when the system reports that written data was lost.
    bool close() { return mDescriptor.close(); }

private:
    explicit File(int number) : mDescriptor(number) {}

    Descriptor mDescriptor;
};

/// Where programs keep the user's data unless told otherwise; empty when the user has no such place.
std::string userDataFolder();

} // namespace zelkor::platform
