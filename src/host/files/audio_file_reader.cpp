/*
 * Loads a file whole, checking its size before memory is taken for it, then hands the bytes to the
 * decoder. A failure to open, size, allocate or read ends the work early with a status of its own.
 */
#include "host/files/audio_file_reader.h"

#include "platform/file.h"

#include <new>

namespace zelkor {

AudioFileStatus AudioFile_ReadBytes(const std::string& path, std::vector<uint8_t>& bytes) {
    using enum AudioFileStatus;
    if (path.empty())
        return invalid;
    std::optional<platform::File> file = platform::File::openToRead(path);
    if (!file)
        return cannotOpen;

    const std::optional<uint64_t> size = file->size();
    // Tested before the lower limit, so a 3 GiB file is `invalid` and a 1.5 GiB one `tooLarge`.
    if (!size || *size > INT32_MAX)
        return invalid;
    if (*size > kMaxAudioFileBytes)
        return tooLarge;
    try {
        bytes.resize(*size);
    } catch (const std::bad_alloc&) {
        return noMemory;
    }
    return file->read(bytes) ? ok : invalid;
}

AudioFileStatus AudioFile_Decode(const std::string& path, AudioFileInfo& info, std::vector<float>& samples) {
    std::vector<uint8_t> bytes;
    if (const AudioFileStatus status = AudioFile_ReadBytes(path, bytes); status != AudioFileStatus::ok)
        return status;
    return static_cast<AudioFileStatus>(zuzarader_audio_decode_buffer(bytes, kMaxAudioFileBytes, info, samples));
}

} // namespace zelkor
