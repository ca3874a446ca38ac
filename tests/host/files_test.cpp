/*
 * Checks the host's file code: the allocator for ranges of a lane, the WAV and FLAC writers, the
 * audio reader, and the search for definition files. Expected bytes are spelled out where the
 * format matters, and FLAC is also decoded again and compared sample by sample. The `Files`
 * fixture gives each of its tests a temporary folder, and its `written` takes samples through
 * create, write and finish before reading the file back. The last test changes environment
 * variables, which stay changed for the rest of the process.
 */
#include "host/files/audio_file_reader.h"
#include "host/files/audio_file_writer.h"
#include "host/files/definition_files.h"
#include "host/files/lane_allocator.h"
#include "support/temporary_folder.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <cmath>
#include <random>

namespace zelkor {
namespace {

using namespace std::literals;
using AudioContainer::aiff, AudioContainer::flac, AudioContainer::wav;
using enum AudioSampleFormat;
using testing::ElementsAre;
using testing::IsEmpty;

/// The offset of a new range, or nothing.
std::optional<uint32_t> allocate(const LaneAllocatorHandle& lane, uint64_t size) {
    uint32_t offset = 0;
    if (LaneAllocator_Allocate(lane.get(), size, &offset) != 0)
        return std::nullopt;
    return offset;
}

TEST(LaneAllocator, TakesTheFirstHoleThatFits) {
    // Ranges are rounded up to 16 bytes, so three requests for 1 byte land at 0, 16 and 32 and use
    // 48 of the 96.
    const LaneAllocatorHandle lane(LaneAllocator_Create(96));
    for (uint32_t offset : {0, 16, 32})
        EXPECT_EQ(allocate(lane, 1), offset);
    // Only the start of a range in use can be freed: 17 lies inside one, and the second free of 16
    // finds it already gone.
    EXPECT_EQ(LaneAllocator_Free(lane.get(), 17), 1);
    EXPECT_EQ(LaneAllocator_Free(lane.get(), 16), 0);
    EXPECT_EQ(LaneAllocator_Free(lane.get(), 16), 1);

    EXPECT_EQ(LaneAllocator_FreeBytes(lane.get()), 64u);
    // 64 bytes are free, but in holes of 16 and 48. A request for 49 rounds up to 64 and fits in
    // neither.
    EXPECT_EQ(allocate(lane, 49), std::nullopt);
    EXPECT_EQ(allocate(lane, 48), 48u);
    EXPECT_EQ(allocate(lane, 16), 16u);
    EXPECT_EQ(LaneAllocator_FreeBytes(lane.get()), 0u);
}

TEST(LaneAllocator, RefusesSizesThatWouldWrap) {
    const LaneAllocatorHandle lane(LaneAllocator_Create(UINT32_MAX));
    // Rounded up in 32 bits, UINT32_MAX would become 0; cut to 32 bits, 2^32 + 16 would pass for
    // 16; and UINT64_MAX would wrap even in 64 bits.
    for (uint64_t size : {uint64_t{0}, uint64_t{UINT32_MAX}, (uint64_t{1} << 32) + 16, UINT64_MAX})
        EXPECT_EQ(allocate(lane, size), std::nullopt) << size;
    // The largest multiple of 16 that the lane can hold, which leaves no room for even one byte
    // more.
    EXPECT_EQ(allocate(lane, UINT32_MAX - 15), 0u);
    EXPECT_EQ(allocate(lane, 1), std::nullopt);
}

TEST(LaneAllocator, RefusesWhatItCannotKeep) {
    EXPECT_EQ(LaneAllocator_Create(0), nullptr);
    uint32_t offset = 7;
    EXPECT_EQ(LaneAllocator_Allocate(nullptr, 16, &offset), 1);
    EXPECT_EQ(offset, 7u);
    EXPECT_EQ(LaneAllocator_Free(nullptr, 0), 1);
    EXPECT_EQ(LaneAllocator_FreeBytes(nullptr), 0u);
    const LaneAllocatorHandle lane(LaneAllocator_Create(64));
    // With nowhere to put the offset the call must fail before it takes a range, or those bytes
    // could not be freed again.
    EXPECT_EQ(LaneAllocator_Allocate(lane.get(), 16, nullptr), 1);
    EXPECT_EQ(LaneAllocator_FreeBytes(lane.get()), 64u);
}

class Files : public testing::Test {
protected:
    /// The bytes of a file written with the samples.
    std::string written(const AudioWriterSpec& spec, std::span<const float> samples) {
        AudioWriterStatus status;
        auto writer = AudioFileWriter_Create(folder.path("out"), spec, status);
        for (size_t run; !samples.empty(); samples = samples.subspan(run)) {
            // Writes at most 1000 whole frames at a time, so longer input also tests what the
            // writer carries from call to call. With 6 channels, 10000 frames go in as ten runs of
            // 6000 samples.
            run = std::min<size_t>(samples.size(), 1000 * spec.channels);
            EXPECT_EQ(AudioFileWriter_Write(*writer, samples.first(run)), AudioWriterStatus::ok);
        }
        // The file is complete only after this, so it must come before the read. The writer is
        // given up here.
        EXPECT_EQ(AudioFileWriter_Finish(std::move(writer)), AudioWriterStatus::ok);
        return folder.read("out");
    }

    TemporaryFolder folder;
};

TEST_F(Files, WavHoldsRoundedAndClippedSamples) {
    // Full scale is 32768, so 1.0 is clipped to 32767 and -1.0 just fits. NAN becomes 0, and 2.5
    // rounds to the even 2. Three frames of 4 bytes make 12 bytes of data, and the RIFF size is 36
    // + 12 = 48. The `sv` suffix keeps the zero bytes in the literal.
    EXPECT_EQ(written({wav, int16, 2, 44100}, std::array{1.0f, -1.0f, 2.0f, NAN, 2.5f / 32768, -INFINITY}),
              "RIFF\x30\0\0\0WAVEfmt \x10\0\0\0\1\0\2\0\x44\xac\0\0\x10\xb1\2\0\4\0\x10\0data\x0c\0\0\0"
              "\xff\x7f\0\x80\xff\x7f\0\0\2\0\0\x80"sv);
    EXPECT_EQ(written({wav, int24, 1, 8000}, std::array{1.0f, -1.0f, 0.5f}).substr(44),
              "\xff\xff\x7f\0\0\x80\0\0\x40"sv);
}

TEST_F(Files, ARefusedSpecLeavesTheTargetAlone) {
    using enum AudioWriterStatus;
    const std::pair<AudioWriterSpec, AudioWriterStatus> cases[] = {
        {{wav, int16, 65, 48000}, invalidArgument}, {{wav, int16, 2, 0}, invalidArgument},
        {{wav, int32, 2, 48000}, unsupported},      {{aiff, int16, 2, 48000}, unsupported},
        {{flac, float32, 2, 48000}, unsupported},   {{flac, int16, 9, 48000}, ioError},
    };
    for (const auto& [spec, expected] : cases) {
        AudioWriterStatus status;
        // The target is written afresh for each case, and a refusal must come before the file is
        // opened for writing, which would empty it. This also holds for FLAC with 9 channels,
        // which is reported as `ioError`.
        EXPECT_EQ(AudioFileWriter_Create(folder.write("take", "precious"), spec, status), nullptr);
        EXPECT_EQ(status, expected);
        EXPECT_EQ(folder.read("take"), "precious");
    }
}

TEST_F(Files, WavStopsBeforeItsSizesWouldOverflow) {
    AudioWriterStatus status;
    auto writer = AudioFileWriter_Create("/dev/null", {wav, float32, 2, 48000}, status);
    // 2^18 floats of 4 bytes are one mebibyte. After 4095 of them the 32-bit sizes still have room
    // for the header; one more would reach 2^32.
    const std::vector<float> mebibyte(1 << 18);
    int taken = 0;
    while (taken < 5000 && AudioFileWriter_Write(*writer, mebibyte) == AudioWriterStatus::ok)
        ++taken;
    EXPECT_EQ(taken, 4095);
    // The refused write is remembered, so finishing reports it too.
    EXPECT_EQ(AudioFileWriter_Finish(std::move(writer)), AudioWriterStatus::tooLarge);
}

TEST_F(Files, FlacComesBackBitForBitThroughTheReferenceLibrary) {
    std::mt19937 random(1);
    for (const auto& [format, fullScale] : {std::pair{int16, 32768}, {int24, 8388608}}) {
        for (size_t frames : {0, 1, 3, 4096, 10000}) {
            // One channel for each kind of subframe: constant, verbatim, and predictors with small and large errors.
            std::vector<float> samples;
            for (size_t i = 0; i < frames; ++i) {
                // Covers the whole range of the format: for 16 bits the remainder is 0 to 65535
                // and the noise -32768 to 32767.
                const int noise = static_cast<int>(random() % (2 * fullScale)) - fullScale;
                const int sine = static_cast<int>(std::sin(i * 0.01) * (fullScale - 1));
                const int square = i / 500 % 2 ? fullScale - 1 : -fullScale;
                for (int value : {-7, noise, sine, square, noise / 8, static_cast<int>(i)})
                    samples.push_back(static_cast<float>(value) / fullScale);
            }
            written({flac, format, 6, 96001}, samples);

            AudioFileInfo info;
            std::vector<float> decoded;
            ASSERT_EQ(AudioFile_Decode(folder.path("out"), info, decoded), AudioFileStatus::ok);
            EXPECT_EQ(info.sampleRate, 96001u);
            // Exact equality is fair: a value of up to 24 bits divided by a power of two fits a
            // float without rounding.
            EXPECT_TRUE(decoded == samples) << frames << " frames at " << fullScale;
        }
    }
}

TEST(FlacEncoder, ChoosesTheCheapestSubframeAndCodesFrameNumbers) {
    FlacEncoder encoder(1, 48000, 16);
    const auto encoded = [&](std::span<const int32_t> samples) {
        std::vector<uint8_t> frame;
        encoder.encodeFrame(samples, frame);
        return std::string(frame.begin(), frame.end());
    };

    std::vector<int32_t> ramp(4096);
    for (int i = 0; i < 4096; ++i)
        ramp[i] = 5 + 3 * i;
    // Order 2 with its warm-up 5 and 8; one partition with parameter 0; then a single bit for each residual.
    EXPECT_EQ(encoded(ramp).substr(6, 8), "\x14\0\5\0\x08\0\x3f\xff"sv);

    // The ramp was frame 0, so a placeholder stands at index 0 and `numbers[n]` belongs to frame
    // n.
    std::vector<std::string> numbers(1);
    while (numbers.size() <= 0x10000)
        numbers.push_back(encoded(std::array{0}).substr(4, 4));
    // The frame number takes one byte up to 0x7f, two from 0x80, three from 0x800 and four from
    // 0x10000. The zeros behind it are the block size less one, here for a single sample.
    EXPECT_EQ(numbers[0x7f].substr(0, 3), "\x7f\0\0"sv);
    EXPECT_EQ(numbers[0x80], "\xc2\x80\0\0"sv);
    EXPECT_EQ(numbers[0x800], "\xe0\xa0\x80\0"sv);
    EXPECT_EQ(numbers[0x10000], "\xf0\x90\x80\x80"sv);
}

TEST_F(Files, ReadingRefusesWhatIsNotAModestRegularFile) {
    using enum AudioFileStatus;
    // A plain open of a FIFO for reading would wait for a writer, so a reader that did not refuse
    // it would hang the test.
    ASSERT_EQ(mkfifo(folder.path("fifo").c_str(), 0600), 0);
    std::filesystem::resize_file(folder.write("huge", ""), kMaxAudioFileBytes + 1);
    const std::pair<std::string, AudioFileStatus> cases[] = {
        {"", invalid},
        {folder.path("missing"), cannotOpen},
        {folder.path("fifo"), cannotOpen},
        {folder.path("."), cannotOpen},
        {folder.path("huge"), tooLarge},
        {folder.write("empty", ""), invalid},
        {folder.write("text", "no audio here"), notRecognised},
    };
    for (const auto& [path, expected] : cases) {
        AudioFileInfo info;
        std::vector<float> samples;
        EXPECT_EQ(AudioFile_Decode(path, info, samples), expected) << path;
    }
}

TEST(Wildcard, MatchesRunsAndSingleCharacters) {
    // In "aabab." the star has to give up its first match of "ab" and stretch over "aab" before
    // `?` can take the dot.
    for (const auto& [pattern, name] : {std::pair{"*", ""}, {"a**", "a"}, {"*ab?", "aabab."}, {"?*c*d", "ccdd"}})
        EXPECT_TRUE(matchWildcard(pattern, name)) << pattern;
    for (const auto& [pattern, name] : {std::pair{"?", ""}, {"*.x", "a.X"}, {"a", "ab"}, {"*a?", "ba"}})
        EXPECT_FALSE(matchWildcard(pattern, name)) << pattern;
    // A matcher that backtracks over every star would never return.
    EXPECT_FALSE(matchWildcard("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", std::string(200, 'a')));
}

TEST_F(Files, DefinitionsAreListedByFolderPatternOrName) {
    const auto b = folder.write("b.kvsyndef", "."), a = folder.write("a.kvsyndef", ".");
    const auto nested = folder.write("more/c.kvsyndef", "."), other = folder.write("a.KVSYNDEF", ".");
    // A link back to its own folder, named like a definition: it must be neither listed nor
    // followed, or the recursive search would go round in circles.
    std::filesystem::create_directory_symlink(folder.path(""), folder.path("loop.kvsyndef"));

    // Results are sorted, since `b` was written before `a`. The extension must match in case here,
    // yet a file named outright is taken even with another case.
    EXPECT_THAT(listDefinitionFiles(folder.path(""), true), ElementsAre(a, b, nested));
    EXPECT_THAT(listDefinitionFiles(folder.path("*"), false), ElementsAre(a, b));
    EXPECT_THAT(listDefinitionFiles(folder.path("b?k*"), false), ElementsAre(b));
    EXPECT_THAT(listDefinitionFiles(other, false), ElementsAre(other));
    EXPECT_THAT(listDefinitionFiles(a, true), IsEmpty());
    EXPECT_THAT(listDefinitionFiles(folder.path("more"), false), IsEmpty());
}

TEST(DefinitionFolders, FollowTheEnvironment) {
    setenv("HOME", "/home/me", true);
    // An empty `XDG_DATA_HOME` counts as unset and falls back to `HOME`.
    setenv("XDG_DATA_HOME", "", true);
    unsetenv("KV_SYNTHDEF_PATH");
    EXPECT_THAT(synthDefinitionFolders(), ElementsAre("/home/me/.local/share/Korvalen/synthdefs"));
    setenv("XDG_DATA_HOME", "/data", true);
    EXPECT_THAT(synthDefinitionFolders(), ElementsAre("/data/Korvalen/synthdefs"));
    // Empty entries are dropped, but spaces are kept as part of a name.
    setenv("KV_SYNTHDEF_PATH", "a;; b;", true);
    EXPECT_THAT(synthDefinitionFolders(), ElementsAre("a", " b"));
    // Set but empty means no folders at all, unlike unset, which gives the default.
    setenv("KV_SYNTHDEF_PATH", "", true);
    EXPECT_THAT(synthDefinitionFolders(), IsEmpty());
}

} // namespace
} // namespace zelkor
