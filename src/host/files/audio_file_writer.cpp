/*
 * Turns float samples into WAV or FLAC bytes, behind a header that is written twice. Creation
 * checks the spec and puts down a provisional header; writes encode into `mPending`, which `flush`
 * moves to the file in larger pieces; finishing flushes the rest and rewrites the header with the
 * real counts. `mStatus` holds the first error and turns later writes away. For FLAC, a stream
 * header is kept with each encoded frame, so that a file cut short can still end on a whole frame.
 */
#include "host/files/audio_file_writer.h"

#include "zuzarader/base/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zelkor {
namespace {

using enum AudioWriterStatus;

/// A recording arrives a block at a time; this much is gathered for each write to the disk.
constexpr size_t kFlushBytes = 32 * 1024;

/// What a WAV file's 32-bit RIFF size counts besides the audio.
constexpr uint32_t kRiffOverhead = 36;

template <class Value, size_t count>
Value lookUp(const std::pair<std::string_view, Value> (&names)[count], std::string_view name) {
    // A name can be known here and still be refused later: "aiff" is found, but
    // `AudioFileWriter_Supports` has no format for it.
    for (const auto& [known, value] : names)
        if (known == lowerAscii(name))
            return value;
    return Value::unknown;
}

// The 32 is for float32. Other formats would get it too, but `check` refuses them before a writer
// exists.
uint32_t bitsPerSample(const AudioWriterSpec& spec) {
    return spec.sampleFormat == AudioSampleFormat::int16 ? 16 : spec.sampleFormat == AudioSampleFormat::int24 ? 24 : 32;
}

int32_t quantise(float sample, uint32_t bits) {
    const auto fullScale = static_cast<float>(1 << (bits - 1));
    // The clamp would pass NaN on to `lrint`, whose result for it is unspecified.
    if (std::isnan(sample))
        return 0;
    // At 16 bits full scale is 32768: 0.5 gives 16384, -1.0 gives -32768, and 1.0 is clipped to
    // 32767, the largest value that fits.
    return static_cast<int32_t>(std::lrint(std::clamp(sample * fullScale, -fullScale, fullScale - 1)));
}

/// Both sizes are 0 until `dataBytes` is known, which tells a reader that the audio runs to the end of the file.
void wavHeader(const AudioWriterSpec& spec, std::optional<uint64_t> dataBytes, std::vector<uint8_t>& out) {
    const auto text = [&](std::string_view id) { out.insert(out.end(), id.begin(), id.end()); };
    const auto number = [&](uint64_t value, int size) {
        for (int i = 0; i < size; ++i)
            out.push_back(static_cast<uint8_t>(value >> 8 * i));
    };
    // Stereo int16 has 4 bytes to a frame, so 1002 bytes of data are counted as 1000.
    const uint32_t frameBytes = spec.channels * bitsPerSample(spec) / 8;
    // A disk that filled up may have taken part of a frame.
    const uint64_t wholeFrameBytes = dataBytes.value_or(0) / frameBytes * frameBytes;

    text("RIFF");
    // The 36 bytes are "WAVE" (4), the format chunk with its head (24) and the head of the data
    // chunk (8).
    number(dataBytes ? wholeFrameBytes + kRiffOverhead : 0, 4);
    text("WAVEfmt ");
    number(16, 4);
    number(spec.sampleFormat == AudioSampleFormat::float32 ? 3 : 1, 2);
    number(spec.channels, 2);
    number(spec.sampleRate, 4);
    number(spec.sampleRate * frameBytes, 4);
    number(frameBytes, 2);
    number(bitsPerSample(spec), 2);
    text("data");
    number(wholeFrameBytes, 4);
}

AudioWriterStatus check(const std::string& path, const AudioWriterSpec& spec) {
    if (path.empty() || spec.channels == 0 || spec.channels > kMaxWriterChannels || spec.sampleRate == 0 ||
        spec.sampleRate > FlacEncoder::kMaxSampleRate)
        return invalidArgument;
    if (!AudioFileWriter_Supports(spec.container, spec.sampleFormat))
        return unsupported;
    if (spec.container == AudioContainer::flac && spec.channels > FlacEncoder::kMaxChannels)
        return ioError;
    return ok;
}

} // namespace

AudioContainer containerNamed(std::string_view name) {
    using enum AudioContainer;
    return lookUp<AudioContainer>(
        {{"wav", wav}, {"wave", wav}, {"aiff", aiff}, {"aif", aiff}, {"flac", flac}, {"w64", w64}, {"rf64", rf64}},
        name);
}

AudioSampleFormat sampleFormatNamed(std::string_view name) {
    using enum AudioSampleFormat;
    return lookUp<AudioSampleFormat>({{"int16", int16}, {"int24", int24}, {"int32", int32}, {"float", float32}}, name);
}

bool AudioFileWriter_Supports(AudioContainer container, AudioSampleFormat sampleFormat) {
    using enum AudioSampleFormat;
    if (sampleFormat == int16 || sampleFormat == int24)
        return container == AudioContainer::wav || container == AudioContainer::flac;
    return sampleFormat == float32 && container == AudioContainer::wav;
}

std::unique_ptr<AudioFileWriter> AudioFileWriter_Create(const std::string& path, const AudioWriterSpec& spec,
                                                        AudioWriterStatus& status) {
    // Comes before the file is created, since creating it replaces what was at `path`.
    status = check(path, spec);
    if (status != ok)
        return nullptr;
    std::optional<platform::File> file = platform::File::create(path);
    if (!file) {
        status = ioError;
        return nullptr;
    }
    std::unique_ptr<AudioFileWriter> writer(new AudioFileWriter(std::move(*file), spec));
    status = writer->mStatus;
    return status == ok ? std::move(writer) : nullptr;
}

AudioFileWriter::AudioFileWriter(platform::File file, const AudioWriterSpec& spec)
    : mFile(std::move(file)), mSpec(spec) {
    if (spec.container == AudioContainer::flac)
        mFlac.emplace(spec.channels, spec.sampleRate, bitsPerSample(spec));
    // Audio is placed after this many bytes, so the final header must have the same length as this
    // one.
    mHeaderBytes = writeHeader(false);
    // Counts no frames yet. `finishFlac` writes this one if no whole frame ever reaches the file.
    if (mFlac)
        mFlac->streamHeader(mWholeFrameHeader);
}

AudioWriterStatus AudioFileWriter_Write(AudioFileWriter& writer, std::span<const float> samples) {
    return writer.write(samples);
}

AudioWriterStatus AudioFileWriter_Finish(std::unique_ptr<AudioFileWriter> writer) {
    return writer ? writer->finish() : AudioWriterStatus::ok;
}

AudioWriterStatus AudioFileWriter::write(std::span<const float> samples) {
    if (mStatus != ok || samples.empty())
        return mStatus;
    if (mFlac)
        appendFlac(samples);
    else
        appendWav(samples);
    if (mPending.size() >= kFlushBytes)
        flush();
    return mStatus;
}

AudioWriterStatus AudioFileWriter::finish() {
    // Only here may a block be short, because the stream's blocks have a fixed size and nothing
    // can follow this one.
    if (mStatus == ok && !mFlacBlock.empty())
        encodeFlacBlock();
    // Runs after an error too: when `appendWav` refuses a block as `tooLarge`, the audio gathered
    // before it still has to reach the file.
    flush();
    if (mFlac)
        finishFlac();
    else
        writeHeader(true);
    if (!mFile.close())
        record(ioError);
    return mStatus;
}

void AudioFileWriter::appendWav(std::span<const float> samples) {
    const uint32_t bits = bitsPerSample(mSpec);
    const size_t start = mPending.size();
    const size_t end = start + samples.size() * bits / 8;
    // `end` includes what is pending, so the RIFF size is bound to fit its 32 bits. A block that
    // would pass the limit is refused whole.
    if (mDataBytes + end + kRiffOverhead > UINT32_MAX)
        return record(tooLarge);

    mPending.resize(end);
    uint8_t* out = &mPending[start];
    if (mSpec.sampleFormat == AudioSampleFormat::float32) {
        // Copies the floats as they lie in memory, which is the file's byte order on a
        // little-endian host.
        std::memcpy(out, samples.data(), samples.size_bytes());
        return;
    }
    for (float sample : samples) {
        const int32_t value = quantise(sample, bits);
        // Lowest byte first: 0.5 at 24 bits is 0x400000 and goes out as 00 00 40.
        for (uint32_t shift = 0; shift < bits; shift += 8)
            *out++ = static_cast<uint8_t>(value >> shift);
    }
}

void AudioFileWriter::appendFlac(std::span<const float> samples) {
    const uint32_t bits = bitsPerSample(mSpec);
    for (float sample : samples) {
        mFlacBlock.push_back(quantise(sample, bits));
        // Tested after each sample, so a call may be of any length. With 10000 stereo samples and
        // an empty block, 8192 are encoded and 1808 wait for the next call or for `finish`.
        if (mFlacBlock.size() == mSpec.channels * FlacEncoder::kBlockFrames)
            encodeFlacBlock();
    }
}

void AudioFileWriter::encodeFlacBlock() {
    mFlac->encodeFrame(mFlacBlock, mPending);
    mFlacBlock.clear();
    std::vector<uint8_t> header;
    // Taken after the frame is encoded, so that its counts include that frame.
    mFlac->streamHeader(header);
    mFrameEnds.emplace_back(mPending.size(), std::move(header));
}

void AudioFileWriter::flush() {
    const size_t written = mFile.writeAt(mHeaderBytes + mDataBytes, mPending);
    if (written != mPending.size())
        record(ioError);
    for (auto& [end, header] : mFrameEnds) {
        // Ends are offsets into `mPending` in rising order. With ends at 5000 and 9000 and 7000
        // bytes written, the first frame is whole and the second is not.
        if (end > written)
            break;
        mWholeFrameBytes = mDataBytes + end;
        mWholeFrameHeader = std::move(header);
    }
    mFrameEnds.clear();
    // Moves on only after the loop, which needs the offset at which this piece began.
    mDataBytes += written;
    mPending.clear();
}

// A disk that filled up may have taken part of a frame. What a decoder finds then is the frames before it, each whole,
// and a header that counts those alone.
void AudioFileWriter::finishFlac() {
    // Cuts off the part of a frame that a short write left behind.
    if (mWholeFrameBytes != mDataBytes && !mFile.truncate(mHeaderBytes + mWholeFrameBytes))
        record(ioError);
    if (mFile.writeAt(0, mWholeFrameHeader) != mWholeFrameHeader.size())
        record(ioError);
}

size_t AudioFileWriter::writeHeader(bool finished) {
    std::vector<uint8_t> header;
    if (mFlac)
        mFlac->streamHeader(header);
    else
        wavHeader(mSpec, finished ? std::optional(mDataBytes) : std::nullopt, header);
    if (mFile.writeAt(0, header) != header.size())
        record(ioError);
    return header.size();
}

void AudioFileWriter::record(AudioWriterStatus error) {
    // Finishing can fail in several steps; the caller gets the error that came first.
    if (mStatus == ok)
        mStatus = error;
}

} // namespace zelkor
