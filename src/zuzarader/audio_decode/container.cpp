/*
 * Strips ID3 tags from a file's bytes, names its container from the magic bytes, and lays chunked
 * files out afresh. `sniff_container` comes first, because `rebuild_header` chooses its chunk walk
 * by the kind found there. A walk yields `ChunkRecord` views into the caller's bytes;
 * `assemble_header` copies the chunks other than audio into a new header and pairs it with a view
 * of the audio. `ChunkDialect` carries names and byte order, so that RIFF and AIFF share that
 * code. `TwoPartReader` then joins the two parts behind one position.
 */
#include "zuzarader/audio_decode/container.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace zuzarader {

using namespace std::literals;
using namespace zelkor;

namespace {

constexpr size_t kOuterHeaderBytes = 12;
constexpr size_t kId3HeaderBytes = 10;
constexpr size_t kId3v1Bytes = 128;
constexpr uint16_t kMaxChannels = 64;
// The `sv` suffix keeps the two NULs at the end, which a view made from a plain C string would
// drop, so that all 16 bytes are compared.
constexpr auto kWave64Guid = "riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00"sv;

bool hasAt(Bytes bytes, size_t offset, std::string_view text) {
    // `substr` throws when the offset is past the end, so that is tested first.
    return offset <= bytes.size() && asText(bytes).substr(offset).starts_with(text);
}

/// The length of the ID3v2 tag at the start of `bytes`; nothing when it is damaged or cut off.
std::optional<size_t> id3TagLength(Bytes bytes) {
    if (bytes.size() < kId3HeaderBytes)
        return std::nullopt;
    size_t length = 0;
    // Each byte carries 7 bits, so 00 00 02 01 means 2 * 128 + 1 = 257, and the whole tag is 267
    // bytes, or 277 with a footer. A set top bit cannot occur in such a size.
    for (uint8_t digit : bytes.subspan(6, 4)) {
        if (digit & 0x80)
            return std::nullopt;
        length = length << 7 | digit;
    }
    const bool hasFooter = bytes[5] & 0x10;
    length += hasFooter ? 2 * kId3HeaderBytes : kId3HeaderBytes;
    return length <= bytes.size() ? std::optional(length) : std::nullopt;
}

ContainerKind kindFromMagic(Bytes bytes) {
    using enum ContainerKind;
    if (bytes.size() < 4)
        return unknown;
    if (hasAt(bytes, 0, "fLaC"))
        return flac;
    if (hasAt(bytes, 0, "OggS"))
        return ogg;
    if (hasAt(bytes, 0, "RF64") && hasAt(bytes, 8, "WAVE"))
        return rf64;
    if (hasAt(bytes, 0, kWave64Guid))
        return wave64;
    if (hasAt(bytes, 0, "RIFF") && hasAt(bytes, 8, "WAVE"))
        return wave;
    if (hasAt(bytes, 0, "FORM") && (hasAt(bytes, 8, "AIFF") || hasAt(bytes, 8, "AIFC")))
        return aiff;
    // The mask keeps the last three sync bits and the two layer bits: 0xfb & 0xe6 is 0xe2, which
    // is layer III. The version bits of 0xfb are 0x18, not the reserved 0x08.
    const bool layerThree = bytes[0] == 0xff && (bytes[1] & 0xe6) == 0xe2;
    const bool reservedVersion = (bytes[1] & 0x18) == 0x08;
    return layerThree && !reservedVersion ? mpeg : unknown;
}

struct ChunkRecord {
    std::string_view id;
    Bytes payload; ///< What is present of it.
};

/// What the RIFF and the AIFF family do differently.
struct ChunkDialect {
    std::string_view outerId, formatId, dataId;
    size_t channelsOffset; ///< In the format chunk.
    bool bigEndian;

    template <class T>
    T ordered(T value) const {
        return bigEndian ? swapBytes(value) : value;
    }
};

// A `fmt ` chunk has its codec tag before the channel count, hence the offset 2; `COMM` starts
// with the count.
constexpr ChunkDialect kRiff{"RIFF", "fmt ", "data", 2, false};
constexpr ChunkDialect kAiff{"FORM", "COMM", "SSND", 0, true};

/// The length of the audio, given what the data chunk declares and the chunks before it.
uint64_t dataLength(const Container& container, uint32_t declared, std::span<const ChunkRecord> before) {
    if (container.kind == ContainerKind::wave) {
        // A data size of 0 means an unfinished file only when the outer size is 0 too. The audio
        // then runs to the end, as `present` cuts UINT64_MAX down to what is there. Otherwise 0
        // stands for no audio.
        const bool neverFinished = declared == 0 && loadLittle<uint32_t>(&container.bytes[4]) == 0;
        return neverFinished ? UINT64_MAX : declared;
    }
    // `ds64` counts only when it comes before the audio. Its second 64-bit number is the audio's
    // length; when that is 0 or absent, the 32-bit size holds.
    const auto sizes = std::ranges::find(before, "ds64"sv, &ChunkRecord::id);
    if (container.kind == ContainerKind::rf64 && sizes != before.end() && sizes->payload.size() >= 16)
        if (const auto length = loadLittle<uint64_t>(&sizes->payload[8]))
            return length;
    return declared;
}

/// The `length` bytes at `offset`, cut at the end of the file.
Bytes present(Bytes file, size_t offset, uint64_t length) {
    // `offset` must not lie beyond the file, or the subtraction would wrap. Both walks make sure
    // of that by testing that a whole chunk header fits.
    return file.subspan(offset, std::min<uint64_t>(length, file.size() - offset));
}

std::vector<ChunkRecord> walk_chunks(const Container& container, const ChunkDialect& dialect) {
    constexpr size_t kHeaderBytes = 8;
    const Bytes file = container.bytes;
    std::vector<ChunkRecord> chunks;
    bool dataSeen = false;
    for (size_t at = kOuterHeaderBytes; at + kHeaderBytes <= file.size();) {
        const std::string_view id = asText(file.subspan(at, 4));
        const uint32_t declared = dialect.ordered(loadLittle<uint32_t>(&file[at + 4]));
        // The exchange is reached only for a chunk with the audio's id, so the first such chunk
        // alone gets the special length.
        const bool isAudio = id == dialect.dataId && !std::exchange(dataSeen, true);
        const uint64_t length = isAudio ? dataLength(container, declared, chunks) : declared;
        chunks.push_back({id, present(file, at + kHeaderBytes, length)});
        // Chunks start at even offsets, so a payload of 5 bytes makes a step of 8 + 6 = 14. The
        // step uses the bytes present, not the declared size, so a huge size cannot make `at`
        // wrap.
        at += kHeaderBytes + alignUp(chunks.back().payload.size(), 2);
    }
    return chunks;
}

/// A Wave64 chunk has a GUID that begins with its RIFF name, and a 64-bit size that counts its own header.
std::vector<ChunkRecord> walk_wave64_chunks(Bytes file) {
    constexpr size_t kFirstChunk = 40;
    constexpr uint64_t kHeaderBytes = 24;
    std::vector<ChunkRecord> chunks;
    for (size_t at = kFirstChunk; at + kHeaderBytes <= file.size();) {
        // A size below 24 gives an empty chunk instead of wrapping, and the walk still moves on by
        // 24. A size of 29 gives 5 bytes, padded to 8, so a step of 32.
        const uint64_t length = std::max(loadLittle<uint64_t>(&file[at + 16]), kHeaderBytes) - kHeaderBytes;
        chunks.push_back({asText(file.subspan(at, 4)), present(file, at + kHeaderBytes, length)});
        at += kHeaderBytes + alignUp(chunks.back().payload.size(), 8);
    }
    return chunks;
}

bool hasUsableFormat(std::span<const ChunkRecord> chunks, const ChunkDialect& dialect) {
    if (std::ranges::count(chunks, dialect.formatId, &ChunkRecord::id) != 1)
        return false;
    const Bytes format = std::ranges::find(chunks, dialect.formatId, &ChunkRecord::id)->payload;
    if (format.size() < dialect.channelsOffset + sizeof(uint16_t))
        return false;
    const uint16_t channels = dialect.ordered(loadLittle<uint16_t>(&format[dialect.channelsOffset]));
    return channels >= 1 && channels <= kMaxChannels;
}

std::optional<TwoPartReader> assemble_header(std::span<const ChunkRecord> chunks, const ChunkDialect& dialect,
                                             std::string_view formType) {
    // The first audio chunk is the one used; the loop below leaves out every chunk with that id.
    const auto data = std::ranges::find(chunks, dialect.dataId, &ChunkRecord::id);
    if (data == chunks.end() || !hasUsableFormat(chunks, dialect))
        return std::nullopt;

    std::vector<uint8_t> header;
    const auto append = [&](Bytes bytes) { header.insert(header.end(), bytes.begin(), bytes.end()); };
    const auto setSize = [&](size_t at, size_t size) {
        storeLittle(&header[at], dialect.ordered(static_cast<uint32_t>(size)));
    };
    const auto beginChunk = [&](std::string_view id, size_t size) {
        append(asBytes(id));
        header.resize(header.size() + 4);
        setSize(header.size() - 4, size);
    };

    // The outer size is not known until the chunks are in, so 0 holds its place until the last
    // `setSize`.
    beginChunk(dialect.outerId, 0);
    append(asBytes(formType));
    for (const ChunkRecord& chunk : chunks) {
        if (chunk.id == dialect.dataId)
            continue;
        beginChunk(chunk.id, chunk.payload.size());
        append(chunk.payload);
        // The zero that pads an odd payload is not counted in the chunk's own size, which
        // `beginChunk` has already written.
        header.resize(alignUp(header.size(), 2));
    }
    beginChunk(dialect.dataId, data->payload.size());
    // The outer size leaves out its own id and size field. With a 16-byte `fmt ` as the only other
    // chunk the header is 12 + 24 + 8 = 44 bytes, so 1000 bytes of audio give 1036.
    setSize(4, header.size() + data->payload.size() - 8);
    return TwoPartReader(std::move(header), data->payload);
}

} // namespace

Container sniff_container(Bytes file) {
    Bytes bytes = file;
    // Tags may follow one another. Each is at least 10 bytes long, so the loop comes to an end.
    while (hasAt(bytes, 0, "ID3")) {
        const std::optional<size_t> length = id3TagLength(bytes);
        // Without a usable length there is no telling where the audio starts, so the bytes go on
        // with this tag still in front.
        if (!length)
            return {ContainerKind::mpeg, bytes};
        bytes = bytes.subspan(*length);
    }

    ContainerKind kind = kindFromMagic(bytes);
    // Bytes without a known magic count as MPEG audio if a tag was taken off before them.
    if (kind == ContainerKind::unknown && bytes.size() < file.size())
        kind = ContainerKind::mpeg;
    // An ID3v1 tag fills the last 128 bytes. It is looked for in MPEG audio only, as in a chunked
    // file those bytes belong to a chunk.
    if (kind == ContainerKind::mpeg && bytes.size() >= kId3v1Bytes && hasAt(bytes.last(kId3v1Bytes), 0, "TAG"))
        bytes = bytes.first(bytes.size() - kId3v1Bytes);
    return {kind, bytes};
}

std::optional<TwoPartReader> rebuild_header(const Container& container) {
    // The code below reads the outer size at offset 4 and the form type at offset 8 without
    // another test.
    if (container.bytes.size() < kOuterHeaderBytes)
        return std::nullopt;
    switch (container.kind) {
    case ContainerKind::wave: return assemble_header(walk_chunks(container, kRiff), kRiff, "WAVE");
    case ContainerKind::wave64: return assemble_header(walk_wave64_chunks(container.bytes), kRiff, "WAVE");
    case ContainerKind::aiff:
        return assemble_header(walk_chunks(container, kAiff), kAiff, asText(container.bytes.subspan(8, 4)));
    case ContainerKind::rf64: {
        std::vector<ChunkRecord> chunks = walk_chunks(container, kRiff);
        // The walk needs `ds64` to find the audio's length, so it can be dropped only afterwards.
        // The plain RIFF header holds its sizes in 32 bits.
        std::erase_if(chunks, [](const ChunkRecord& chunk) { return chunk.id == "ds64"; });
        return assemble_header(chunks, kRiff, "WAVE");
    }
    default: return std::nullopt;
    }
}

size_t TwoPartReader::read(MutableBytes buffer) {
    size_t count = 0;
    // Two rounds are enough. With a 44-byte header, position 40 and room for 10 bytes, the first
    // takes 4 from the header and the second 6 from the data.
    while (count < buffer.size() && mPosition < size()) {
        const Bytes rest =
            mPosition < mHeader.size() ? Bytes(mHeader).subspan(mPosition) : mData.subspan(mPosition - mHeader.size());
        const size_t run = std::min(rest.size(), buffer.size() - count);
        std::memcpy(&buffer[count], rest.data(), run);
        count += run;
        mPosition += run;
    }
    return count;
}

SeekResult TwoPartReader::seek(int64_t offset, int origin) {
    const auto end = static_cast<int64_t>(size());
    const int64_t from = origin == SEEK_END ? end : origin == SEEK_CUR ? static_cast<int64_t>(mPosition) : 0;
    // Neither test forms `from + offset` before it is known to be in range, so extreme offsets
    // cannot overflow. From position 90 of 100, -95 is refused, and 50 is cut to 10 and lands on
    // 100.
    if (offset < -from)
        return ReaderError{std::errc::invalid_argument, "seek before start"};
    mPosition = static_cast<uint64_t>(from + std::min(offset, end - from));
    return mPosition;
}

} // namespace zuzarader
