/*
 * Decodes FLAC, bare or in Ogg, through libFLAC's callbacks. `decode_flac` first runs the decoder
 * to the end of the metadata, where `onStreamInfo` records the track, and begins the buffer with
 * it. Only then does it decode the audio, which `onFrame` writes into the buffer as interleaved
 * floats. The callbacks share one `Job`, which has to outlive the decoder.
 */
#include "zuzarader/audio_decode/decoders.h"

#include <FLAC/stream_decoder.h>

#include <cmath>
#include <memory>

namespace zuzarader {
namespace {

struct Job {
    TwoPartReader& source;
    SampleBuffer& out;
    // Empty until STREAMINFO has been seen; without it the track is never begun.
    std::optional<DecodeInfo> track;
};

SourceSampleKind source_sample_kind(uint32_t bits) {
    using enum SourceSampleKind;
    // Other depths, such as 20, count as int32, while `bits` keeps the real figure.
    return bits == 8 ? int8 : bits == 16 ? int16 : bits == 24 ? int24 : int32;
}

FLAC__StreamDecoderReadStatus onRead(const FLAC__StreamDecoder*, FLAC__byte* to, size_t* size, void* job) {
    *size = static_cast<Job*>(job)->source.read({to, *size});
    // The reader comes up short only at its end, so 0 bytes means the end and not a pause.
    return *size > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

/// Only STREAMINFO is passed on, unless more is asked for.
void onStreamInfo(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* job) {
    const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
    static_cast<Job*>(job)->track = {.sourceKind = source_sample_kind(info.bits_per_sample),
                                     .channels = info.channels,
                                     .sampleRate = info.sample_rate,
                                     .bits = info.bits_per_sample,
                                     .frames = info.total_samples};
}

FLAC__StreamDecoderWriteStatus onFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                       const FLAC__int32* const* planes, void* job) {
    const FLAC__FrameHeader& header = frame->header;
    const std::span<float> room =
        static_cast<Job*>(job)->out.append_samples(header.blocksize, header.channels, header.sample_rate);
    if (room.empty())
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;

    // Full scale becomes 1.0: for 16 bits the factor is 2^-15, so -32768 turns into -1.0. The
    // depth comes from the frame itself, not from STREAMINFO.
    const float scale = std::ldexp(1.0f, 1 - static_cast<int>(header.bits_per_sample));
    for (size_t channel = 0; channel < header.channels; ++channel)
        for (size_t i = 0; i < header.blocksize; ++i)
            room[i * header.channels + channel] = static_cast<float>(planes[channel][i]) * scale;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

/// The decoder finds the next sound frame by itself.
void onDamage(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

} // namespace

void decode_flac(TwoPartReader& source, bool inOgg, SampleBuffer& out) {
    Job job{source, out, std::nullopt};
    const std::unique_ptr<FLAC__StreamDecoder, decltype(&FLAC__stream_decoder_delete)> decoder(
        FLAC__stream_decoder_new(), FLAC__stream_decoder_delete);
    const auto open = inOgg ? FLAC__stream_decoder_init_ogg_stream : FLAC__stream_decoder_init_stream;
    // The four nulls are the seek, tell, length and end-of-file callbacks. Decoding only runs
    // forward, so it does without them.
    if (!decoder || open(decoder.get(), onRead, nullptr, nullptr, nullptr, nullptr, onFrame, onStreamInfo, onDamage,
                         &job) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return;
    if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder.get()) || !job.track || !out.begin(*job.track))
        return;

    FLAC__stream_decoder_process_until_end_of_stream(decoder.get());
    // Damaged frames alone do not stop the decoder. Any other last state means that it stopped
    // early, also when `onFrame` asked for it.
    if (FLAC__stream_decoder_get_state(decoder.get()) != FLAC__STREAM_DECODER_END_OF_STREAM)
        out.breakOff();
}

} // namespace zuzarader
