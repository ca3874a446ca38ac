// The decoders, one for each codec library, and the buffer that they all fill. Private to this library.
#pragma once

#include "zuzarader/audio_decode/audio_decode.h"

namespace zuzarader {

/// Why a file gave no samples; each has the number of its `DecodeStatus`.
enum class DecodeFailure : uint32_t {
    Invalid = 1,
    NotRecognised = 2,
    TooLarge = 7,
    NoMemory = 9,
};

constexpr DecodeStatus statusOf(DecodeFailure failure) { return static_cast<DecodeStatus>(failure); }

/// Gathers the frames of one track within a limit. It does not throw, as C libraries call into it.
class SampleBuffer {
public:
    explicit SampleBuffer(uint64_t maxBytes) : mMaxSamples(maxBytes / sizeof(float)) {}

    /// Starts the track. Its `frames` is the count that the file declares, or 0. False: give up.
    bool begin(const DecodeInfo& track);

    /// Room for frames that decoded with the given shape. Empty: give up. A shape other than the track's ends it.
    std::span<float> append_samples(size_t frames, uint32_t channels, uint32_t sampleRate);

    /// The stream is broken from here on. That is a failure only before the first frame.
    void breakOff();

    bool hasBegun() const { return mTrack.channels != 0; }

    /// Hands the result over. A track that never began is invalid.
    DecodeStatus finish(DecodeInfo& info, std::vector<float>& samples);

private:
    bool reserve(size_t samples);

    uint64_t mMaxSamples;
    std::optional<DecodeFailure> mFailure;
    DecodeInfo mTrack;
    std::vector<float> mSamples;
};

/// RIFF WAVE, AIFF and Ogg Vorbis.
void decode_with_sndfile(TwoPartReader& source, SampleBuffer& out);

/// Whether an Ogg file begins with the three whole header packets of a Vorbis stream.
bool vorbis_headers_are_whole(zelkor::Bytes file);

void decode_flac(TwoPartReader& source, bool inOgg, SampleBuffer& out);

/// Layer III only.
void decode_mpeg(TwoPartReader& source, SampleBuffer& out);

} // namespace zuzarader
