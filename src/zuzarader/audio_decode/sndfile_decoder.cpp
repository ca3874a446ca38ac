/*
 * Decodes through libsndfile, which reads the `TwoPartReader` by way of a table of virtual I/O
 * calls. `decode_with_sndfile` opens the stream, looks its codec up in a table of accepted ones,
 * begins the track, then moves blocks of floats into the buffer until a read gives nothing.
 * Returning before `begin` leaves the track unbegun, which the buffer reports as invalid.
 */
#include "zuzarader/audio_decode/decoders.h"

#include <sndfile.h>

#include <memory>

namespace zuzarader {
namespace {

constexpr sf_count_t kFramesPerRead = 4096;

struct Codec {
    int subtype;
    SourceSampleKind kind;
    uint32_t bits;
};

/// libsndfile opens more than these; the rest is refused.
constexpr Codec kCodecs[] = {
    {SF_FORMAT_PCM_U8, SourceSampleKind::int8, 8},          {SF_FORMAT_PCM_S8, SourceSampleKind::int8, 8},
    {SF_FORMAT_PCM_16, SourceSampleKind::int16, 16},        {SF_FORMAT_PCM_24, SourceSampleKind::int24, 24},
    {SF_FORMAT_PCM_32, SourceSampleKind::int32, 32},        {SF_FORMAT_FLOAT, SourceSampleKind::float32, 32},
    {SF_FORMAT_DOUBLE, SourceSampleKind::float64, 64},      {SF_FORMAT_ALAW, SourceSampleKind::compressed, 8},
    {SF_FORMAT_ULAW, SourceSampleKind::compressed, 8},      {SF_FORMAT_MS_ADPCM, SourceSampleKind::compressed, 4},
    {SF_FORMAT_IMA_ADPCM, SourceSampleKind::compressed, 4}, {SF_FORMAT_VORBIS, SourceSampleKind::compressed, 0},
};

// `user` is the address of `source` that was given to `sf_open_virtual`, so it has to be a
// `TwoPartReader`.
TwoPartReader& reader(void* user) { return *static_cast<TwoPartReader*>(user); }

constexpr SF_VIRTUAL_IO kReaderCalls{
    .get_filelen = [](void* user) { return static_cast<sf_count_t>(reader(user).size()); },
    .seek = [](sf_count_t offset, int origin, void* user) -> sf_count_t {
        return reader(user).seekOrMinusOne(offset, origin);
    },
    .read =
        [](void* to, sf_count_t size, void* user) {
            return static_cast<sf_count_t>(reader(user).read({static_cast<uint8_t*>(to), static_cast<size_t>(size)}));
        },
    .write = nullptr,
    .tell = [](void* user) { return static_cast<sf_count_t>(reader(user).position()); },
};

} // namespace

void decode_with_sndfile(TwoPartReader& source, SampleBuffer& out) {
    // libsndfile takes a pointer to a table that is not const, hence the copy.
    SF_VIRTUAL_IO calls = kReaderCalls;
    SF_INFO info{};
    const std::unique_ptr<SNDFILE, decltype(&sf_close)> file(sf_open_virtual(&calls, SFM_READ, &info, &source),
                                                             sf_close);
    // The mask drops the container and byte-order bits, so one entry serves a codec in all its
    // containers. After a failed open the result is not used.
    const Codec* codec = std::ranges::find(kCodecs, info.format & SF_FORMAT_SUBMASK, &Codec::subtype);
    if (!file || codec == std::end(kCodecs))
        return;

    // SF_COUNT_MAX stands for a length that libsndfile could not find out. It is passed on as 0,
    // since it would otherwise look like a real and enormous count.
    const bool lengthKnown = info.frames >= 0 && info.frames != SF_COUNT_MAX;
    const DecodeInfo track{.sourceKind = codec->kind,
                           .channels = static_cast<uint32_t>(info.channels),
                           .sampleRate = static_cast<uint32_t>(info.samplerate),
                           .bits = codec->bits,
                           .frames = lengthKnown ? static_cast<uint64_t>(info.frames) : 0};
    if (!out.begin(track))
        return;

    // `sf_readf_float` counts frames, not floats, so a stereo block needs 4096 * 2 = 8192 floats.
    std::vector<float> block(kFramesPerRead * track.channels);
    for (sf_count_t frames; (frames = sf_readf_float(file.get(), block.data(), kFramesPerRead)) > 0;) {
        const std::span<float> room = out.append_samples(static_cast<size_t>(frames), track.channels, track.sampleRate);
        if (room.empty())
            return;
        // The count comes from the room, so no more is written than the buffer gave.
        std::copy_n(block.begin(), room.size(), room.begin());
    }
}

} // namespace zuzarader
