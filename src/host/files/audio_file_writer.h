// Writes interleaved float audio to a WAV or FLAC file. One thread at a time may use a writer, and it waits for the
// disk. The first error sticks: nothing more is written, and finishing leaves a readable file of what came before it.
#pragma once

#include "host/files/flac_encoder.h"
#include "platform/file.h"

#include <memory>
#include <optional>
#include <string_view>

namespace zelkor {

enum class AudioContainer { unknown, wav, aiff, flac, w64, rf64 };
enum class AudioSampleFormat { unknown, int16, int24, int32, float32 };

/// The names that clients use, in any case.
AudioContainer containerNamed(std::string_view name);
AudioSampleFormat sampleFormatNamed(std::string_view name);

struct AudioWriterSpec {
    AudioContainer container;
    AudioSampleFormat sampleFormat;
    uint32_t channels;
    uint32_t sampleRate;
};

/// Clients see these numbers.
enum class AudioWriterStatus { ok = 0, invalidArgument = 1, ioError = 4, unsupported = 5, tooLarge = 7 };

class AudioFileWriter;

inline constexpr uint32_t kMaxWriterChannels = 64;

/// WAV with int16, int24 or float32; FLAC with int16 or int24.
bool AudioFileWriter_Supports(AudioContainer container, AudioSampleFormat sampleFormat);

/// Replaces the file at `path`, or returns null. A spec that is refused leaves that file untouched.
std::unique_ptr<AudioFileWriter> AudioFileWriter_Create(const std::string& path, const AudioWriterSpec& spec,
                                                        AudioWriterStatus& status);

/// Appends whole frames. The integer formats clip at full scale, and write NaN as 0.
AudioWriterStatus AudioFileWriter_Write(AudioFileWriter& writer, std::span<const float> samples);

/// Completes the header, closes the file, frees the writer and returns the first error there was; ok for null.
AudioWriterStatus AudioFileWriter_Finish(std::unique_ptr<AudioFileWriter> writer);

class AudioFileWriter {
private:
    friend std::unique_ptr<AudioFileWriter> AudioFileWriter_Create(const std::string&, const AudioWriterSpec&,
                                                                   AudioWriterStatus&);
    friend AudioWriterStatus AudioFileWriter_Write(AudioFileWriter&, std::span<const float>);
    friend AudioWriterStatus AudioFileWriter_Finish(std::unique_ptr<AudioFileWriter>);

    AudioWriterStatus write(std::span<const float> samples);
    AudioWriterStatus finish();

    AudioFileWriter(platform::File file, const AudioWriterSpec& spec);

    void appendWav(std::span<const float> samples);
    void appendFlac(std::span<const float> samples);
    void encodeFlacBlock();
    void flush();
    size_t writeHeader(bool finished);
    void finishFlac();
    void record(AudioWriterStatus error);

    platform::File mFile;
    AudioWriterSpec mSpec;
    AudioWriterStatus mStatus = AudioWriterStatus::ok;

    size_t mHeaderBytes = 0;
    uint64_t mDataBytes = 0;       ///< In the file, after the header.
    std::vector<uint8_t> mPending; ///< Encoded and not yet in the file.

    std::optional<FlacEncoder> mFlac;
    std::vector<int32_t> mFlacBlock;
    /// Where each FLAC frame in `mPending` ends, and the stream header that counts it.
    std::vector<std::pair<size_t, std::vector<uint8_t>>> mFrameEnds;
    /// The FLAC frames that are wholly in the file, and the stream header that counts just those.
    uint64_t mWholeFrameBytes = 0;
    std::vector<uint8_t> mWholeFrameHeader;
};

} // namespace zelkor
