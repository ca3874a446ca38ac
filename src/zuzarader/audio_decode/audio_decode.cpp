/*
 * Turns an encoded audio file held in memory into interleaved float samples, within a size limit.
 * The entry function at the end identifies the container, and the dispatcher passes its bytes to
 * the matching decoder along with a SampleBuffer. Decoding returns no status of its own: failures
 * are recorded in the buffer, and finishing it turns them into the result. The buffer must have
 * begun a track, which fixes the channel count and rate, before samples are appended.
 */
#include "zuzarader/audio_decode/decoders.h"

#include <exception>

namespace zuzarader {
namespace {

/// Whether the first packet of an Ogg file announces FLAC.
bool holdsFlac(zelkor::Bytes ogg) {
    // Byte 26 of an Ogg page header counts the entries of the segment table that follows, one byte
    // each. With a count of 1 the first packet therefore starts at 26 + 1 + 1 = 28.
    constexpr size_t kSegmentCount = 26;
    if (ogg.size() <= kSegmentCount)
        return false;
    const size_t packet = kSegmentCount + 1 + ogg[kSegmentCount];
    // The bounds test has to come first, since substr throws when its start lies past the end.
    return packet < ogg.size() && zelkor::asText(ogg).substr(packet).starts_with("\177FLAC");
}

/// The file's container, or nothing when it is none of those that are read.
std::optional<Container> probe_audio(zelkor::Bytes file) {
    const Container container = sniff_container(file);
    if (container.kind == ContainerKind::unknown)
        return {};
    return container;
}

void decode_audio(const Container& container, SampleBuffer& out) {
    TwoPartReader inPlace({}, container.bytes);
    switch (container.kind) {
    case ContainerKind::mpeg: return decode_mpeg(inPlace, out);
    case ContainerKind::flac: return decode_flac(inPlace, false, out);
    case ContainerKind::ogg:
        if (holdsFlac(container.bytes))
            return decode_flac(inPlace, true, out);
        // Without whole headers nothing is decoded, and a buffer that has not begun finishes as
        // Invalid.
        if (vorbis_headers_are_whole(container.bytes))
            decode_with_sndfile(inPlace, out);
        return;
    default:
        if (std::optional<TwoPartReader> rebuilt = rebuild_header(container))
            decode_with_sndfile(*rebuilt, out);
    }
}

} // namespace

bool SampleBuffer::begin(const DecodeInfo& track) {
    // Zero channels must stop here, because the count is a divisor below and again in finish.
    if (track.channels == 0 || track.sampleRate == 0)
        return false;
    mTrack = track;
    // Compared by division, since a huge declared frame count times the channels could wrap around
    // and pass.
    if (track.frames > mMaxSamples / track.channels) {
        mFailure = DecodeFailure::TooLarge;
        return false;
    }
    // The declared count may be a lie, so it is trusted only for a modest start.
    constexpr uint64_t kTrustedSamples = uint64_t{1} << 24;
    return reserve(std::min(track.frames * track.channels, kTrustedSamples));
}

// Grows the buffer and returns the new part for the caller to fill; an empty span also signals
// refusal. Fill it before the next call, which may move the storage.
std::span<float> SampleBuffer::append_samples(size_t frames, uint32_t channels, uint32_t sampleRate) {
    if (channels != mTrack.channels || sampleRate != mTrack.sampleRate) {
        breakOff();
        return {};
    }
    const size_t start = mSamples.size();
    const size_t end = start + frames * channels;
    if (end > mMaxSamples) {
        mFailure = DecodeFailure::TooLarge;
        return {};
    }
    // Doubling keeps reallocations rare, capped at the limit: needing 1000 under a limit of 1500
    // reserves 1500. Reserving first also means that the resize does not allocate.
    if (end > mSamples.capacity() && !reserve(std::min<uint64_t>(2 * end, mMaxSamples)))
        return {};
    mSamples.resize(end);
    return std::span(mSamples).subspan(start);
}

// A stream that breaks off after some samples keeps them and still succeeds; only an empty one
// fails, and an earlier failure is not overwritten.
void SampleBuffer::breakOff() {
    if (mSamples.empty() && !mFailure)
        mFailure = DecodeFailure::Invalid;
}

DecodeStatus SampleBuffer::finish(DecodeInfo& info, std::vector<float>& samples) {
    if (!hasBegun())
        return statusOf(DecodeFailure::Invalid);
    if (mFailure)
        return statusOf(*mFailure);
    info = mTrack;
    // Counts the frames that arrived, which may differ from the declared number.
    info.frames = mSamples.size() / mTrack.channels;
    samples = std::move(mSamples);
    return DecodeStatus::ok;
}

bool SampleBuffer::reserve(size_t samples) {
    try {
        mSamples.reserve(samples);
        return true;
    } catch (const std::exception&) {
        // Covers a length beyond what the vector can hold as well as failed allocation.
        mFailure = DecodeFailure::NoMemory;
        return false;
    }
}

DecodeStatus zuzarader_audio_decode_buffer(zelkor::Bytes file, uint64_t maxBytes, DecodeInfo& info,
                                           std::vector<float>& samples) {
    if (file.empty())
        return statusOf(DecodeFailure::Invalid);
    const std::optional<Container> container = probe_audio(file);
    if (!container)
        return statusOf(DecodeFailure::NotRecognised);

    SampleBuffer out(maxBytes);
    try {
        decode_audio(*container, out);
    } catch (const std::bad_alloc&) {
        return statusOf(DecodeFailure::NoMemory);
    }
    const DecodeStatus status = out.finish(info, samples);
    // On failure the caller's info and samples are left as they were.
    if (status == DecodeStatus::ok)
        info.container = container->kind;
    return status;
}

} // namespace zuzarader
