/*
 * Opens, reads and writes files through system calls, with a `Descriptor` owning each open one.
 * Reads and writes both run through `moveAll`, which carries on after short transfers and signals.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zelkor::platform {
namespace {

// Without O_NONBLOCK, opening a named pipe would wait for its other end.
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

/// Repeats `move(done)`, a read or a write, until `size` bytes have moved or it fails. Returns how many did.
template <class Move>
size_t moveAll(size_t size, Move move) {
    size_t done = 0;
    while (done < size) {
        const ssize_t moved = move(done);
        // Zero means the end of the file in a read; `errno` is meaningful only after a negative
        // result.
        if (moved > 0)
            done += static_cast<size_t>(moved);
        else if (moved == 0 || errno != EINTR)
            break;
    }
    return done;
}

} // namespace

std::optional<File> File::openToRead(const std::string& path) {
    File file(::open(path.c_str(), O_RDONLY | kOpenFlags));
    struct stat status;
    // Asks the open descriptor, not the path, so the file checked is the one that will be read.
    if (!file.mDescriptor || ::fstat(file.mDescriptor.number(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return file;
}

std::optional<File> File::create(const std::string& path) {
    File file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | kOpenFlags, 0666));
    if (!file.mDescriptor)
        return std::nullopt;
    return file;
}

std::optional<uint64_t> File::size() const {
    struct stat status;
    if (::fstat(mDescriptor.number(), &status) != 0)
        return std::nullopt;
    return status.st_size;
}

bool File::read(std::span<uint8_t> buffer) {
    const auto readRest = [&](size_t done) {
        // Reading goes on from the file's own position, so successive calls continue where the
        // last stopped.
        return ::read(mDescriptor.number(), &buffer[done], buffer.size() - done);
    };
    return moveAll(buffer.size(), readRest) == buffer.size();
}

size_t File::writeAt(uint64_t offset, std::span<const uint8_t> bytes) {
    return moveAll(bytes.size(), [&](size_t done) {
        // If 30 of 50 bytes at offset 100 get written, the next turn writes the other 20 at 130.
        return ::pwrite(mDescriptor.number(), &bytes[done], bytes.size() - done, static_cast<off_t>(offset + done));
    });
}

bool File::truncate(uint64_t size) { return ::ftruncate(mDescriptor.number(), static_cast<off_t>(size)) == 0; }

std::string userDataFolder() {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset; otherwise the result would be a folder under the root.
    return home && *home ? std::string(home) + "/.local/share" : std::string();
}

} // namespace zelkor::platform
