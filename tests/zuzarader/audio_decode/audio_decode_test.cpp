/*
 * Checks zuzarader_audio_decode_buffer and TwoPartReader. The Decode tests assemble small RIFF
 * files in memory from chunk helpers, so headers can lie in chosen ways. The Encoded fixture
 * instead runs command-line encoders in a temporary folder and compares the decoded floats with
 * another decoder's output or with the source recording. Both routes pass through Decoded, which
 * performs one decode and keeps its status, info and samples. The Encoded tests need a POSIX shell
 * with sox, flac, oggenc, lame and twolame installed.
 */
#include "support/temporary_folder.h"
#include "zuzarader/audio_decode/audio_decode.h"
#include "zuzarader/audio_decode/container.h"

#include <gmock/gmock.h>

#include <cmath>
#include <random>

namespace zuzarader {
namespace {

using namespace std::literals;
using enum DecodeStatus;
using zelkor::asBytes;

// Decodes in its constructor, so a finished object already holds the outcome. The default limit of
// 1 << 24 bytes leaves room for 4,194,304 float samples, far more than these files hold.
struct Decoded {
    explicit Decoded(std::string_view file, uint64_t maxBytes = 1 << 24)
        : status(zuzarader_audio_decode_buffer(asBytes(file), maxBytes, info, samples)) {}

    DecodeInfo info;
    std::vector<float> samples;
    // Must stay declared after info and samples: members are initialised in declaration order, and
    // the call that initialises status writes into both of them.
    DecodeStatus status;
};

// Copies the bytes as they lie in memory, so the result is little-endian only on a little-endian
// host. The type of the argument sets the width: a plain int gives four bytes, and two-byte fields
// need uint16_t.
template <class T>
std::string little(T value) {
    return {reinterpret_cast<const char*>(&value), sizeof value};
}

// A given size replaces the true one in the header while the payload stays as it is. No padding
// byte is added after an odd payload, so the caller appends it.
std::string chunk(std::string id, std::string payload, std::optional<uint32_t> size = {}) {
    return id + little(size.value_or(payload.size())) + payload;
}

std::string format(uint16_t channels) {
    // Sixteen bytes of 16-bit PCM at 8000 Hz. Multiplying promotes channels to int, which suits
    // the four-byte byte rate but not the two-byte block size, hence the explicit uint16_t there.
    return chunk("fmt ", "\1\0"s + little(channels) + little(8000) + little(16000 * channels) +
                             little<uint16_t>(2 * channels) + "\x10\0"s);
}

std::string wave(std::string chunks, std::optional<uint32_t> size = {}) { return chunk("RIFF", "WAVE" + chunks, size); }

// Three little-endian 16-bit samples, 16384, -32768 and 8192, which divided by 32768 give 0.5, -1
// and 0.25. The s suffix keeps the zero bytes, the first of which would otherwise end the string.
const std::string kAudio = "\0\x40\0\x80\0\x20"s;
const std::string kList = chunk("LIST", "INFO");
// A ten-byte ID3v2 header announcing two bytes of content, followed by those two bytes.
const std::string kId3Tag = "ID3\4\0\0\0\0\0\2xx"s;

TEST(Container, SeeksStopAtTheEndAndRefuseToGoBeforeTheStart) {
    const std::string data(90, 'd');
    // Ten bytes of h followed by ninety of d make one stream of 100 bytes, with the seam at offset
    // 10.
    TwoPartReader reader(std::vector<uint8_t>(10, 'h'), asBytes(data));
    const auto position = [](const SeekResult& result) { return std::get<uint64_t>(result); };
    EXPECT_EQ(position(reader.seek(-1, SEEK_END)), 99u);
    EXPECT_EQ(position(reader.seek(500, SEEK_SET)), 100u);
    // The position is already 100 here, so adding INT64_MAX must clamp to the end and not
    // overflow.
    EXPECT_EQ(position(reader.seek(INT64_MAX, SEEK_CUR)), 100u);
    EXPECT_EQ(position(reader.seek(-95, SEEK_CUR)), 5u);

    const SeekResult refused = reader.seek(-101, SEEK_END);
    ASSERT_TRUE(std::holds_alternative<ReaderError>(refused));
    EXPECT_EQ(std::get<ReaderError>(refused).code, std::errc::invalid_argument);
    EXPECT_STREQ(std::get<ReaderError>(refused).text, "seek before start");
    // 5 - 6 is before the start as well. A refused seek leaves the position at 5, which the read
    // below relies on.
    EXPECT_EQ(reader.seekOrMinusOne(-6, SEEK_CUR), -1);
    EXPECT_EQ(reader.position(), 5u);

    // Eight bytes from offset 5 cross the seam: five from the first part, three from the second.
    std::array<uint8_t, 8> bytes{};
    EXPECT_EQ(reader.read(bytes), 8u);
    EXPECT_EQ(zelkor::asText(bytes), "hhhhhddd");
}

TEST(Decode, ReadsTheAudioThatIsThereWhateverTheHeaderSays) {
    // The 64-bit sizes of RF64: zero for the whole file, 6 for the audio. The 32-bit data size of
    // UINT32_MAX defers to the latter, and the LIST chunk behind the audio would turn into extra
    // samples if that 6 were ignored.
    const std::string ds64 = chunk("ds64", little<uint64_t>(0) + little<uint64_t>(6) + std::string(12, 0));
    // In the cut case 1036 is what a complete file would announce: 4 for WAVE, 24 for the format
    // chunk and 8 + 1000 for the data. Seven bytes are present, so three samples come out and the
    // odd byte is dropped.
    const std::pair<const char*, std::string> cases[] = {
        {"chunk after the audio", wave(format(1) + chunk("data", kAudio) + kList)},
        {"format after the audio", wave(chunk("data", kAudio) + format(1))},
        {"odd chunk", wave(chunk("junk", "abc") + '\0' + format(1) + chunk("data", kAudio))},
        {"sizes unknown", wave(format(1) + chunk("data", kAudio, UINT32_MAX), UINT32_MAX)},
        {"cut inside a sample", wave(format(1) + chunk("data", kAudio + "x", 1000), 1036)},
        {"never finished", wave(format(1) + chunk("data", kAudio, 0), 0)},
        {"tagged", kId3Tag + kId3Tag + wave(format(1) + chunk("data", kAudio))},
        {"RF64", chunk("RF64", "WAVE" + ds64 + format(1) + chunk("data", kAudio, UINT32_MAX) + kList, UINT32_MAX)},
    };
    for (const auto& [name, file] : cases)
        EXPECT_THAT(Decoded(file).samples, testing::ElementsAre(0.5f, -1.0f, 0.25f)) << name;
}

TEST(Decode, TellsDamagedFilesFromForeignOnes) {
    // A file whose kind is recognised but which can't be decoded is invalid, and an ID3 tag is
    // enough to commit to that. The 130 bytes for 65 channels form one whole frame, so only the
    // channel count can be the reason for refusal.
    const std::tuple<const char*, std::string, DecodeStatus> cases[] = {
        {"no audio yet", wave(format(1) + chunk("data", "") + kList), ok},
        {"empty", "", invalid},
        {"no data chunk", wave(format(1)), invalid},
        {"no format", wave(chunk("data", kAudio)), invalid},
        {"two formats", wave(format(1) + format(1) + chunk("data", kAudio)), invalid},
        {"no channels", wave(format(0) + chunk("data", kAudio)), invalid},
        {"65 channels", wave(format(65) + chunk("data", std::string(130, 0))), invalid},
        {"a tag cut short", "ID3", invalid},
        {"a tag before junk", kId3Tag + std::string(500, 'x'), invalid},
        {"only a marker", "fLaC", invalid},
        {"zeros", std::string(1000, 0), notRecognised},
        {"another RIFF form", chunk("RIFF", "AVI " + kList), notRecognised},
        {"reserved MPEG version", "\xff\xeb\x90\x00"s, notRecognised},
    };
    for (const auto& [name, file, status] : cases) {
        const Decoded decoded(file);
        EXPECT_EQ(decoded.status, status) << name;
        EXPECT_TRUE(decoded.samples.empty()) << name;
    }
}

/// Files that other programs make from in.wav, half a second of two tones.
class Encoded : public testing::Test {
protected:
    // 0.5 s at 44100 Hz.
    static constexpr size_t kFrames = 22050;

    // GoogleTest builds a new fixture for each test, so in.wav is always freshly made. The -D
    // option turns off dither.
    Encoded() { make("sox -D -n -r 44100 -b 16 -c 2 in.wav synth 0.5 sine 440 sine 700 vol 0.5", "in.wav"); }

    // Runs a shell command inside the folder and returns the bytes of the result file. The
    // parentheses make the redirection cover a whole chain of commands. Files stay for later
    // commands, but most write to out, so a second call replaces the first one's file, though not
    // the string already returned.
    std::string make(const std::string& command, const std::string& result = "out") {
        const std::string line = "cd " + mFolder.path("") + " && (" + command + ") 2>/dev/null";
        EXPECT_EQ(std::system(line.c_str()), 0) << command;
        return mFolder.read(result);
    }

    // Gives interleaved floats, as the decoder does. It writes to raw, which leaves out untouched
    // for further use.
    std::vector<float> readBySox(const std::string& file) {
        const std::string raw = make("sox -D " + file + " -t f32 raw", "raw");
        std::vector<float> samples(raw.size() / sizeof(float));
        std::memcpy(samples.data(), raw.data(), raw.size());
        return samples;
    }

private:
    zelkor::TemporaryFolder mFolder;
};

// Looks only at the length both have in common, so callers check the sizes separately. The test of
// cut files depends on this to compare a beginning with the whole.
float largestDifference(std::span<const float> a, std::span<const float> b) {
    float largest = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

TEST_F(Encoded, EveryCodecAgreesWithAnotherDecoder) {
    using enum ContainerKind;
    using enum SourceSampleKind;
    // Within this test wave means the enumerator, which hides the helper function. Lossy Vorbis
    // and MP3 are measured against the original recording and so need a tolerance; the others must
    // match exactly.
    const struct {
        const char* command;
        ContainerKind container;
        SourceSampleKind kind;
        const char* reference = "out"; ///< The file that sox reads for comparison.
        float tolerance = 0;
    } cases[] = {
        {"cp in.wav out", wave, int16},
        {"sox in.wav -b 8 -t wav out", wave, int8},
        {"sox in.wav -b 24 -t wav out", wave, int24},
        {"sox in.wav -b 32 -t wav out", wave, int32},
        {"sox in.wav -e float -b 32 -t wav out", wave, float32},
        {"sox in.wav -e float -b 64 -t wav out", wave, float64},
        {"sox in.wav -e a-law -t wav out", wave, compressed},
        {"sox in.wav -e u-law -t wav out", wave, compressed},
        {"sox in.wav -e ima-adpcm -t wav out", wave, compressed},
        {"sox in.wav -e ms-adpcm -t wav out", wave, compressed},
        {"sox in.wav -t w64 out", wave64, int16, "in.wav"},
        {"sox in.wav -b 24 -t aiff out", aiff, int24},
        {"sox in.wav -t aifc out", aiff, int16},
        {"flac -f in.wav -o out", flac, int16, "in.wav"},
        {"sox in.wav -b 32 -t wav wide && flac -f wide -o out", flac, int32, "in.wav"},
        {"flac -f --ogg in.wav -o out", ogg, int16, "in.wav"},
        {"oggenc -q 8 in.wav -o out", ogg, compressed, "in.wav", 0.05f},
        {"lame -V0 --add-id3v2 --tt title in.wav out", mpeg, compressed, "in.wav", 0.05f},
    };
    for (const auto& [command, container, kind, reference, tolerance] : cases) {
        SCOPED_TRACE(command);
        const std::string file = make(command);
        // Has to follow make, because the default reference is the file just written.
        const std::vector<float> expected = readBySox(reference);
        const Decoded decoded(file);
        ASSERT_EQ(decoded.status, ok);
        EXPECT_EQ(decoded.info.container, container);
        EXPECT_EQ(decoded.info.sourceKind, kind);
        EXPECT_EQ(decoded.info.channels, 2u);
        EXPECT_EQ(decoded.info.sampleRate, 44100u);
        // Holds for MP3 too, so the silence that the encoder adds around the audio must have been
        // trimmed.
        EXPECT_EQ(decoded.samples.size(), expected.size());
        EXPECT_LE(largestDifference(decoded.samples, expected), tolerance);

        // The limit counts output bytes and is inclusive: 22050 frames of two floats take 176400
        // bytes, which pass, while a limit of 176399 fails.
        const uint64_t bytes = decoded.samples.size() * sizeof(float);
        EXPECT_EQ(Decoded(file, bytes).status, ok);
        EXPECT_EQ(Decoded(file, bytes - 1).status, tooLarge);
    }
}

TEST_F(Encoded, CodecsOutsideTheListAreRefused) {
    const std::string layerTwo = make("twolame in.wav out");
    EXPECT_EQ(Decoded(layerTwo).status, notRecognised);
    // The same stream changes from notRecognised to invalid once a tag stands before it.
    EXPECT_EQ(Decoded(kId3Tag + layerTwo).status, invalid);
    EXPECT_EQ(Decoded(make("sox in.wav -t au out")).status, notRecognised);
    EXPECT_EQ(Decoded(make("sox in.wav -r 8000 -c 1 -e gsm-full-rate -t wav out")).status, invalid);
}

TEST_F(Encoded, StreamsWithoutALengthAreReadToTheirEnd) {
    // The loud start makes any estimate from the first frames fall short.
    const std::string unindexed =
        make("sox -n -r 44100 -b 16 -t wav noise synth 0.3 noise pad 0 2 && lame -t -V0 noise out");
    // 2.3 s at 44100 Hz is 101430 frames. With -t lame writes no info tag, so its padding can't be
    // told from audio and the count may be higher.
    EXPECT_GE(Decoded(unindexed).info.frames, 101430u);

    // Piping through cat keeps flac from seeking back to fill in the total length in its header.
    const std::string piped = make("sox in.wav -t s16 - | flac --force-raw-format --endian=little --sign=signed "
                                   "--channels=2 --bps=16 --sample-rate=44100 -c - | cat >out");
    EXPECT_EQ(Decoded(piped).info.frames, kFrames);
    EXPECT_EQ(Decoded(piped, 1000).status, tooLarge);
}

TEST_F(Encoded, AChangeOfShapeEndsTheTrack) {
    // A copy is kept under the name stereo because the next command overwrites out with the mono
    // track.
    const std::string stereo = make("lame -t in.wav stereo && cp stereo out");
    const Decoded joined(stereo + make("lame -t -m m in.wav out"));
    EXPECT_EQ(joined.status, ok);
    make("lame --decode stereo out.wav", "out.wav"); // LAME's own decoder
    const std::vector<float> expected = readBySox("out.wav");
    // Nothing of the mono part may be appended, and meeting it still counts as success.
    EXPECT_EQ(joined.samples.size(), expected.size());
    EXPECT_LE(largestDifference(joined.samples, expected), 0.001f);
}

TEST_F(Encoded, CutFilesGiveTheirBeginningAndDamagedOnesDoNoHarm) {
    make("sox -n -r 44100 -b 16 -c 2 long.wav synth 1 noise vol 0.3");
    // A fixed seed repeats the same sequence of cuts and overwritten positions on each run.
    std::mt19937 random(1);
    // Each with another program that decodes the whole file to ref.wav.
    const std::tuple<const char*, const char*, float> cases[] = {
        {"sox long.wav -t aiff out", "sox -t aiff out ref.wav", 0},
        {"sox long.wav -t w64 out", "sox -t w64 out ref.wav", 0},
        {"flac -f long.wav -o out", "flac -d -f out -o ref.wav", 0},
        {"flac -f --ogg long.wav -o out", "flac -d -f --ogg out -o ref.wav", 0},
        {"oggenc long.wav -o out", "sox -t ogg out ref.wav", 0.001f},
        {"lame long.wav out", "lame --decode out ref.wav", 0.001f},
    };
    for (const auto& [command, decoder, tolerance] : cases) {
        SCOPED_TRACE(command);
        const std::string file = make(command);
        make(decoder, "ref.wav");
        const std::vector<float> whole = readBySox("ref.wav");
        const Decoded cut(file.substr(0, file.size() * 3 / 4));
        EXPECT_EQ(cut.status, ok);
        // A loose bound, since three quarters of the bytes need not hold three quarters of the
        // audio and an incomplete last block may be lost.
        EXPECT_GT(cut.samples.size(), whole.size() / 3);
        EXPECT_LT(cut.samples.size(), whole.size());
        EXPECT_LE(largestDifference(cut.samples, whole), tolerance);

        for (int round = 0; round < 100; ++round) {
            // Keeps between 1 and 12000 bytes. It is never empty, so the remainder below has no
            // zero divisor.
            std::string damaged = file.substr(0, 1 + random() % 12000);
            // Two of the three overwritten bytes fall within the first 128, where the headers lie.
            for (size_t reach : {64, 128, 12000})
                damaged[random() % std::min(reach, damaged.size())] = static_cast<char>(random());
            // Either outcome is accepted here; the sample count must agree with info even when
            // decoding fails.
            const Decoded decoded(damaged);
            EXPECT_EQ(decoded.samples.size(), decoded.info.frames * decoded.info.channels);
        }
    }
}

} // namespace
} // namespace zuzarader
