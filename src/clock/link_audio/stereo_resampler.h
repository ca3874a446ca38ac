// libsamplerate's medium-quality sinc converter on interleaved stereo. One thread at a time; only making it allocates.
#pragma once

#include <memory>
#include <span>

struct SRC_STATE_tag;

namespace zuzarader_link {

class StereoResampler {
public:
    struct Progress {
        size_t framesUsed = 0;
        size_t framesMade = 0;
    };

    /// Throws `std::runtime_error` when the library refuses.
    StereoResampler();

    /// How many input frames the filter must have beyond the one it stands at, for a ratio of output to input.
    static double lookAhead(double ratio);

    void reset();

    /// Takes the ratio at once, without gliding to it. A failure makes no progress.
    Progress process(std::span<const float> input, std::span<float> output, double ratio);

private:
    std::unique_ptr<SRC_STATE_tag, SRC_STATE_tag* (*)(SRC_STATE_tag*)> mState;
};

} // namespace zuzarader_link
