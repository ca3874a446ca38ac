// Tells an audio file's container from its first bytes, and presents it to a decoder in a form that is sure to be
// read. Chunked files get a new header made from the chunks that are really there, so that files which are cut off or
// still being recorded decode. The audio is never copied: the caller's bytes must outlive the reader.
#pragma once

#include "zuzarader/base/bytes.h"

#include <optional>
#include <system_error>
#include <variant>
#include <vector>

namespace zuzarader {

enum class ContainerKind : uint32_t { unknown, wave, aiff, flac, wave64, rf64, ogg, mpeg };

struct Container {
    ContainerKind kind;
    zelkor::Bytes bytes; ///< The file without its ID3 tags.
};

Container sniff_container(zelkor::Bytes file);

/// Why a reader could not do what it was asked.
struct ReaderError {
    std::errc code;
    const char* text;
};

/// A new position, or the error.
using SeekResult = std::variant<uint64_t, ReaderError>;

/// One seekable stream over a header that it owns, followed by data that it does not.
class TwoPartReader {
public:
    TwoPartReader(std::vector<uint8_t> header, zelkor::Bytes data) : mHeader(std::move(header)), mData(data) {}

    uint64_t size() const { return mHeader.size() + mData.size(); }
    uint64_t position() const { return mPosition; }

    /// Returns the count of bytes read, which is short only at the end.
    size_t read(zelkor::MutableBytes buffer);

    /// As `lseek`, with SEEK_SET, SEEK_CUR or SEEK_END, but it stops at the end. Before the start it fails with
    /// "seek before start" and stays where it was.
    SeekResult seek(int64_t offset, int origin);

    /// `seek` for a decoder's callback: the new position, or -1.
    int64_t seekOrMinusOne(int64_t offset, int origin) {
        const SeekResult result = seek(offset, origin);
        return std::holds_alternative<uint64_t>(result) ? static_cast<int64_t>(std::get<uint64_t>(result)) : -1;
    }

private:
    std::vector<uint8_t> mHeader;
    zelkor::Bytes mData;
    uint64_t mPosition = 0;
};

/// A WAV, Wave64 or RF64 file as plain RIFF WAVE, or an AIFF file as itself, with true sizes and the audio last.
/// Nothing unless it has audio, exactly one format chunk, and 1 to 64 channels.
std::optional<TwoPartReader> rebuild_header(const Container& container);

} // namespace zuzarader
