// Decodes a whole audio file that lies in memory: WAV, RF64, Wave64, AIFF, AIFF-C, FLAC, MP3, Ogg Vorbis and Ogg FLAC.
// Several threads may call at once. It allocates, and neither throws nor prints.
#pragma once

#include "zuzarader/audio_decode/container.h"

namespace zuzarader {

enum class DecodeStatus : uint32_t {
    ok = 0,
    invalid = 1,       ///< Damaged before its first frame, or of a codec that is not read.
    notRecognised = 2, ///< Not one of the containers.
    tooLarge = 7,
    noMemory = 9,
};

/// How the file itself stores a sample.
enum class SourceSampleKind : uint32_t { other, int16, int24, int32, float32, compressed, int8, float64 };

struct DecodeInfo {
    ContainerKind container = ContainerKind::unknown;
    SourceSampleKind sourceKind = SourceSampleKind::other;
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t bits = 0; ///< Of a stored sample; 0 when the codec has no such measure.
    uint64_t frames = 0;
};

/// On success `samples` holds `info.frames` interleaved frames, in no more than `maxBytes`. A file that is cut off, or
/// breaks after its first frame, succeeds with the frames that could be had. A failure changes neither argument.
DecodeStatus zuzarader_audio_decode_buffer(zelkor::Bytes file, uint64_t maxBytes, DecodeInfo& info,
                                           std::vector<float>& samples);

} // namespace zuzarader
