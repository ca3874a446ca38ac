// Audio files, decoded from memory.
#include "support/target.h"
#include "support/temporary_folder.h"
#include "zuzarader/audio_decode/audio_decode.h"

namespace zelkor::fuzz {
namespace {

// The limit is in bytes, not samples: 1 << 20 is 1,048,576 bytes, room for 262,144 floats. run()
// gives it to the decoder and then measures the result against it, so both uses must keep the same
// unit.
constexpr uint64_t kMaxBytes = 1 << 20;

/// Each makes the file "out" from "in.wav".
constexpr const char* kEncoders[] = {
    "sox in.wav -t wav out",
    "sox in.wav -t wav -b 24 -c 3 out",
    "sox in.wav -t wav -e float out",
    "sox in.wav -t wav -e ima-adpcm out",
    "sox in.wav -t wav -e ms-adpcm out",
    "sox in.wav -t wav -e u-law -B out",
    "sox in.wav -t w64 out",
    "sox in.wav -t aiff -b 8 out",
    "sox in.wav -t aifc -e float -b 64 out",
    "flac -s in.wav -o in.flac && flac -s -d --force-rf64-format in.flac -o out",
    "flac -s --no-padding in.wav -o out",
    "flac -s --no-padding --ogg in.wav -o out",
    "oggenc -Q in.wav -o out",
    "lame --quiet --add-id3v2 --tt title -V 9 in.wav out",
    "twolame --quiet in.wav out",
};

} // namespace

void run(Bytes input) {
    zuzarader::DecodeInfo info;
    std::vector<float> samples;
    // Both `info` and `samples` are new for this input, which is what lets the check below tell
    // that a failed decode left them as they were.
    if (zuzarader_audio_decode_buffer(input, kMaxBytes, info, samples) != zuzarader::DecodeStatus::ok)
        return require(samples.empty() && info.channels == 0, "a failure changes nothing");
    require(info.channels > 0 && info.sampleRate > 0, "a file has channels and a rate");
    // Frames count moments in time, not values: 100 frames of stereo must come with 200 floats.
    require(samples.size() == info.frames * info.channels, "the samples are as many as announced");
    require(samples.size() * sizeof(float) <= kMaxBytes, "the limit holds");
}

std::vector<Input> seeds() {
    std::vector<Input> inputs;
    // Each encoder works in a folder of its own, so an "out" left by one can't pass for the result
    // of the next.
    for (const char* encoder : kEncoders) {
        const TemporaryFolder folder;
        // The tone lasts 100 samples, since the "s" after the number counts samples and not
        // seconds; at 32000 Hz that is about 3 ms, which keeps the seeds small. The && passes on a
        // failure of any step, so the status checked below covers the whole chain.
        const std::string command = "cd '" + folder.path("") +
                                    "' && sox -R -n -r 32000 -c 2 -b 16 in.wav synth 100s sine 900 vol 0.5 && " +
                                    encoder;
        require(std::system(command.c_str()) == 0, encoder);
        const std::string file = folder.read("out");
        inputs.emplace_back(file.begin(), file.end());
    }
    return inputs;
}

void mutate(Input& input, Mutator& mutator) { mutator.changeBytes(input); }

} // namespace zelkor::fuzz
