/*
 * Wraps one libsamplerate state that carries the filter's history from one `process` call to the
 * next, until `reset` clears it. Callers feed on from `framesUsed`, as the converter may take less
 * input than it was offered.
 */
#include "clock/link_audio/stereo_resampler.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace zuzarader_link {
namespace {

constexpr int kChannels = 2;
constexpr double kHalfFilterFrames = 22438.0 / 491; // The library's table length over its step.

} // namespace

StereoResampler::StereoResampler() : mState(nullptr, src_delete) {
    int error = 0;
    mState.reset(src_new(SRC_SINC_MEDIUM_QUALITY, kChannels, &error));
    if (!mState)
        throw std::runtime_error(std::string("libsamplerate: ") + src_strerror(error));
}

double StereoResampler::lookAhead(double ratio) { return std::round(kHalfFilterFrames / std::min(ratio, 1.0)) + 2; }

void StereoResampler::reset() { src_reset(mState.get()); }

StereoResampler::Progress StereoResampler::process(std::span<const float> input, std::span<float> output,
                                                   double ratio) {
    SRC_DATA data{};
    data.data_in = input.data();
    data.input_frames = std::ssize(input) / kChannels;
    data.data_out = output.data();
    data.output_frames = std::ssize(output) / kChannels;
    data.src_ratio = ratio;
    // Setting the ratio first keeps `src_process` from gliding from the previous one. NaN is
    // caught separately because it slips through range comparisons.
    if (std::isnan(ratio) || src_set_ratio(mState.get(), ratio) != 0 || src_process(mState.get(), &data) != 0)
        return {};
    return {static_cast<size_t>(data.input_frames_used), static_cast<size_t>(data.output_frames_gen)};
}

} // namespace zuzarader_link
