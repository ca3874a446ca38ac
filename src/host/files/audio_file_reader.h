// Reads whole files into memory. Any thread that can wait for the disk may call; nothing is logged or thrown.
#pragma once

#include "zuzarader/audio_decode/audio_decode.h"

#include <string>

namespace zelkor {

/// Bounds a file, and also the samples decoded from it.
constexpr uint64_t kMaxAudioFileBytes = uint64_t{1} << 30;

/// Clients see these numbers. Those that `DecodeStatus` has too mean the same here.
enum class AudioFileStatus { ok = 0, invalid = 1, notRecognised = 2, cannotOpen = 3, tooLarge = 7, noMemory = 9 };

using AudioFileInfo = zuzarader::DecodeInfo;

AudioFileStatus AudioFile_ReadBytes(const std::string& path, std::vector<uint8_t>& bytes);

/// Fills `info` and `samples`, which are interleaved, when it succeeds.
AudioFileStatus AudioFile_Decode(const std::string& path, AudioFileInfo& info, std::vector<float>& samples);

} // namespace zelkor
