/*
 * Decodes MPEG layer III with mpg123, which pulls its input from the `TwoPartReader` through two
 * callbacks. `decode_mpeg` reads the shape of the first frames, begins the track with it, then
 * copies one decoded frame after another into the buffer. The shape is read again whenever mpg123
 * reports a new format, so each append carries the current one.
 */
#include "zuzarader/audio_decode/decoders.h"

#include <mpg123.h>

#include <memory>

namespace zuzarader {
namespace {

mpg123_ssize_t onRead(void* source, void* to, size_t size) {
    return static_cast<mpg123_ssize_t>(static_cast<TwoPartReader*>(source)->read({static_cast<uint8_t*>(to), size}));
}

off_t onSeek(void* source, off_t offset, int origin) {
    return static_cast<TwoPartReader*>(source)->seekOrMinusOne(offset, origin);
}

bool open(mpg123_handle* decoder, TwoPartReader& source) {
    constexpr long kNoLimit = -1;
    // Float output is what `currentTrack` checks for and what the copy into the buffer relies on.
    mpg123_param(decoder, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_FLOAT | MPG123_SKIP_ID3V2, 0);
    // Without a limit the search for the next frame goes on through any length of other bytes.
    mpg123_param(decoder, MPG123_RESYNC_LIMIT, kNoLimit, 0);
    return mpg123_replace_reader_handle(decoder, onRead, onSeek, nullptr) == MPG123_OK &&
           mpg123_open_handle(decoder, &source) == MPG123_OK;
}

/// The shape of the frames that follow; no channels unless they are of layer III.
DecodeInfo currentTrack(mpg123_handle* decoder) {
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    mpg123_frameinfo frame{};
    if (mpg123_getformat(decoder, &rate, &channels, &encoding) != MPG123_OK || encoding != MPG123_ENC_FLOAT_32 ||
        mpg123_info(decoder, &frame) != MPG123_OK || frame.layer != 3)
        return {};
    // `bits` and `frames` stay 0, as the codec has no sample size and no frame count is asked for
    // here.
    return {.sourceKind = SourceSampleKind::compressed,
            .channels = static_cast<uint32_t>(channels),
            .sampleRate = static_cast<uint32_t>(rate)};
}

} // namespace

void decode_mpeg(TwoPartReader& source, SampleBuffer& out) {
    const std::unique_ptr<mpg123_handle, decltype(&mpg123_delete)> decoder(mpg123_new(nullptr, nullptr), mpg123_delete);
    if (!decoder || !open(decoder.get(), source))
        return;
    DecodeInfo shape = currentTrack(decoder.get());
    if (!out.begin(shape))
        return;

    for (;;) {
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int result = mpg123_decode_frame(decoder.get(), nullptr, &audio, &bytes);
        // Running out of input is the normal end, also for a file that is cut off within a frame.
        if (result == MPG123_DONE || result == MPG123_NEED_MORE)
            return;
        if (result == MPG123_NEW_FORMAT)
            shape = currentTrack(decoder.get());
        if ((result != MPG123_OK && result != MPG123_NEW_FORMAT) || shape.channels == 0)
            return out.breakOff();
        // An empty append would look like the buffer's sign to give up, so a result without audio
        // is passed over.
        if (bytes == 0)
            continue;

        // For 1152 stereo frames `bytes` is 9216, and 9216 / 4 / 2 gives 1152 again.
        const std::span<float> room =
            out.append_samples(bytes / sizeof(float) / shape.channels, shape.channels, shape.sampleRate);
        if (room.empty())
            return;
        // The length is that of the room, so the copy cannot write past it.
        std::memcpy(room.data(), audio, room.size_bytes());
    }
}

} // namespace zuzarader
