/*
 * Turns received buffers, stamped in beats, into stereo frames for a given host time. `render`
 * takes in what has arrived, starts over if the read position has left the beat grid, aligns when
 * not running, and lets `produce` resample at the speed `mDrift` asks for. Both positions count
 * source frames from the start of the front buffer: `mReadPosition` is where the output stands,
 * `mInputPosition` the next frame to feed to the resampler. They move back together when a buffer
 * is popped.
 */
#include "clock/link_audio/input_renderer.h"

#include "zuzarader/base/saturate.h"

#include <algorithm>
#include <cmath>

namespace zuzarader_link {
namespace {

using zelkor::saturate;

constexpr size_t kChunkFrames = 256;
constexpr double kMaxGapSeconds = 0.001;
constexpr double kSlowest = 1 - DriftController::kMaxSpeedChange;
constexpr double kFastest = 1 + DriftController::kMaxSpeedChange;

// While the output flows, even a large error is better caught up than cut. After a break there is nothing to lose.
constexpr double kContinuousMicros = 2000;
constexpr double kContinuousToleranceSeconds = 0.1;
constexpr double kBrokenToleranceSeconds = 0.01;

// Starts and ends are rounded alike, so that the end of one buffer can meet the start of the next
// despite rounding errors.
double inMicroBeats(double beats) { return std::round(beats * 1e6) / 1e6; }

} // namespace

LinkAudioInputRenderer::LinkAudioInputRenderer(zelkor::LinkAudioNetwork& network, const zelkor::LinkId& channel,
                                               zuzarader::WaitCell& wake)
    : mInlet(network.subscribe(channel, [this, &wake](const auto& info, std::span<const int16_t> samples) {
          // Pushed before the flag is cleared, so that a worker woken by this finds the buffer.
          mQueue.push(info, samples);
          if (setWaiting(false))
              wait_notify(wake);
      })) {}

auto LinkAudioInputRenderer::render(std::span<float> stereo, const zelkor::LinkAudioTimeline& timeline,
                                    double sampleRate, int64_t hostTime, double quantum) -> Rendered {
    // A tempo below 1, or NaN, would spoil the divisions by it further on.
    const double tempo = timeline.tempo() >= 1 ? timeline.tempo() : 120;
    // Latency moves the wanted beat back: 0.1 s at 120 bpm asks for the audio of 0.2 beats
    // earlier.
    const Request request{timeline, quantum, sampleRate, tempo,
                          timeline.beatAtTime(hostTime, quantum) - mLatency * tempo / 60};
    mQueue.takeIn();
    if (mRunning && !isOnGrid(request, hostTime))
        reset();

    const bool aligning = !mRunning;
    if (aligning) {
        while (mQueue.size() > 0 && isFrontUseless(request))
            mQueue.pop();
        if (mQueue.size() == 0)
            return {};
        // A front buffer without a span has been popped above, so there is one here. If it begins
        // only after this block, it stays queued for a later call.
        if (span(0, request)->start >= request.firstBeat + stereo.size() / 2 * request.beatsPerFrame())
            return {.tooEarly = true};
        if (!align(request))
            return {};
    }

    const size_t frames = produce(stereo, request, aligning);
    if (frames > 0) {
        mProducedOnce = true;
        // Lets the next call tell whether it follows on: 256 frames at 48000 put it 5333
        // microseconds later.
        mExpectedHostTime = static_cast<double>(hostTime) + frames * 1e6 / sampleRate;
    }
    return {frames};
}

/// Empty for a buffer of another session, and for one whose stamp makes no sense.
auto LinkAudioInputRenderer::span(size_t index, const Request& request) const -> std::optional<Span> {
    if (index >= mQueue.size())
        return {};
    const zelkor::LinkAudioBufferInfo& info = mQueue.info(index);
    const std::optional<double> offset = request.timeline.beatOffset(info.sessionId, request.quantum);
    if (!offset || info.sampleRate == 0)
        return {};
    const auto frames = static_cast<double>(info.frames);
    const double start = inMicroBeats(info.beats) + *offset;
    // 480 frames at 48000 last 0.01 s, which at 120 bpm is 0.02 beats.
    const double end = inMicroBeats(frames / info.sampleRate * info.tempo / 60 + info.beats) + *offset;
    // Turns away NaN and infinity, and buffers with no frames or no tempo, whose end would equal
    // their start. `beatsPerFrame` can thus be divided by.
    return std::isfinite(end - start) && end > start ? std::optional(Span{start, end, frames}) : std::nullopt;
}

/// The span of buffer `index`, if it carries on from `previous`.
auto LinkAudioInputRenderer::spanAfter(const Span& previous, size_t index, const Request& request) const
    -> std::optional<Span> {
    const std::optional<Span> next = span(index, request);
    // The distance counts both ways, so an overlap of up to 1 ms is accepted like a gap.
    return next && request.seconds(std::abs(next->start - previous.end)) <= kMaxGapSeconds ? next : std::nullopt;
}

// Adds up frames to the first gap or unusable buffer. With nothing usable in front the run has 0
// frames.
auto LinkAudioInputRenderer::contiguousRun(const Request& request) const -> Run {
    Run run;
    size_t index = 0;
    for (auto next = span(index, request); next; next = spanAfter(run.last, ++index, request))
        run = {run.frames + next->frames, *next};
    return run;
}

// Counts from the start of the front buffer: with two buffers of 100 frames, the middle of the
// second is 150. A beat before the first gives a negative position, one in a gap the start of the
// buffer after it, and one past the last gives nothing.
std::optional<double> LinkAudioInputRenderer::sourcePosition(double beat, const Request& request) const {
    double passed = 0;
    for (size_t index = 0; const std::optional<Span> buffer = span(index, request); ++index) {
        if (beat < buffer->end) {
            const double within = (beat - buffer->start) / buffer->beatsPerFrame();
            return passed + (index == 0 ? within : std::max(within, 0.0));
        }
        passed += buffer->frames;
    }
    return {};
}

// Reckoned for the fastest speed steering allows, where an output frame uses the most input. Needs
// a front buffer with a sample rate other than 0.
double LinkAudioInputRenderer::lookAhead(const Request& request) const {
    return StereoResampler::lookAhead(request.sampleRate / mQueue.info(0).sampleRate / kFastest);
}

// An error of 20 ms is left to steering while blocks follow each other, but causes a fresh start
// after a break.
bool LinkAudioInputRenderer::isOnGrid(const Request& request, int64_t hostTime) const {
    const std::optional<Span> front = span(0, request);
    if (!front)
        return false;
    const bool continuous =
        mExpectedHostTime && std::abs(static_cast<double>(hostTime) - *mExpectedHostTime) <= kContinuousMicros;
    const double beat = front->start + mReadPosition * front->beatsPerFrame();
    return request.seconds(std::abs(request.firstBeat - beat)) <
           (continuous ? kContinuousToleranceSeconds : kBrokenToleranceSeconds);
}

/// A buffer that is just past is still of use as the filter's history, unless a gap follows it.
bool LinkAudioInputRenderer::isFrontUseless(const Request& request) const {
    const std::optional<Span> front = span(0, request);
    if (!front || front->end + lookAhead(request) * front->beatsPerFrame() < request.firstBeat)
        return true;
    return mQueue.size() > 1 && front->end <= request.firstBeat && !spanAfter(*front, 1, request);
}

/// Runs the resampler over the audio before the first beat, so that it stands exactly there with its history filled.
bool LinkAudioInputRenderer::align(const Request& request) {
    const std::optional<double> position = sourcePosition(request.firstBeat, request);
    if (!position)
        return false;
    const double history = lookAhead(request);
    // The run-in must also cover the fraction of the position. With a history of 32 and position
    // 100.25, input starts at 68 and 32 frames come out at a ratio of 32 / 32.25, which ends at
    // 100.25.
    const double ratio = history / (history + (*position - std::floor(*position)));
    const double runFrames = contiguousRun(request).frames;
    // Checked before any state changes, so a later call can try again when more audio has come.
    if (*position + std::max(history, StereoResampler::lookAhead(ratio)) > runFrames)
        return false;

    mResampler.reset();
    mInputPosition = saturate<int32_t>(std::floor(*position) - history);
    std::array<float, 2 * kChunkFrames> discarded;
    for (auto left = saturate<size_t>(history); left > 0;) {
        const size_t frames = std::min(left, kChunkFrames);
        if (!resampleChunks(std::span(discarded).first(2 * frames), ratio, runFrames))
            return false;
        left -= frames;
    }
    moveReadPosition(*position);
    return mRunning = true;
}

size_t LinkAudioInputRenderer::produce(std::span<float> stereo, const Request& request, bool justAligned) {
    const Run run = contiguousRun(request);
    const double reserve = lookAhead(request);
    const double lastBeat = run.last.end - reserve * run.last.beatsPerFrame();
    // May be less than was asked for: output ends where the filter would run out of input after
    // it.
    const size_t frames =
        std::min(stereo.size() / 2, saturate<size_t>((lastBeat - request.firstBeat) / request.beatsPerFrame()));
    if (frames == 0)
        return 0;

    const std::optional<double> wanted = sourcePosition(request.firstBeat, request);
    if (!wanted) {
        reset();
        return 0;
    }
    const double sourceRate = mQueue.info(0).sampleRate;
    const double nominal = sourceRate / request.sampleRate * frames;
    // Positive when the read position is behind, which makes the render take more.
    const double steered = mDrift.updateDriftRatio(*wanted - mReadPosition, sourceRate, request.tempo, nominal);
    const double usable = std::min(run.frames - mReadPosition - reserve, kFastest * nominal);
    // For a nominal 256 frames, 253.44 to 258.56 may be taken. Giving up below the lower bound
    // also keeps the limits of the clamp in order.
    if (usable < kSlowest * nominal)
        return 0;

    const double taken = std::clamp(steered, kSlowest * nominal, usable);
    // Told the clamped amount, as the drift would otherwise be reckoned from frames that were not
    // taken.
    mDrift.took(taken, nominal);
    if (std::abs(taken - nominal) > sourceRate * DriftController::kLargeErrorSeconds)
        ++mStatistics.largeCorrections;
    // A failure may come after some chunks were fed, when the resampler no longer stands at
    // `mReadPosition`, so only a new alignment helps.
    if (!resampleChunks(stereo.first(2 * frames), frames / taken, run.frames)) {
        reset();
        return 0;
    }
    // A negative position right after aligning means that the block begins before the audio does.
    // At equal rates, -10 counts about 10 skipped frames; the first start of all is not counted.
    if (justAligned && mProducedOnce && mReadPosition < 0)
        mStatistics.skippedFrames += std::min(saturate<size_t>(std::ceil(-mReadPosition * frames / taken)), frames);
    moveReadPosition(mReadPosition + taken);
    return frames;
}

bool LinkAudioInputRenderer::resampleChunks(std::span<float> stereo, double ratio, double inputLimit) {
    std::array<float, 2 * kChunkFrames> scratch;
    while (!stereo.empty()) {
        const auto frames = std::min(saturate<size_t>(inputLimit - static_cast<double>(mInputPosition)), kChunkFrames);
        const auto input = std::span(scratch).first(2 * frames);
        mQueue.read(mInputPosition, input);
        const auto [used, made] = mResampler.process(input, stereo, ratio);
        // No progress on either side means that the input up to the limit is used up, and going on
        // would loop for ever.
        if (used == 0 && made == 0)
            return false;
        mInputPosition += static_cast<int64_t>(used);
        stereo = stereo.subspan(2 * made);
    }
    return true;
}

/// Also lets go of the buffers that the position has passed.
void LinkAudioInputRenderer::moveReadPosition(double position) {
    mReadPosition = position;
    // With 480 frames in front, position 500 becomes 20 in the next buffer.
    while (mQueue.size() > 0 && static_cast<double>(mQueue.info(0).frames) <= mReadPosition) {
        mReadPosition -= static_cast<double>(mQueue.info(0).frames);
        mInputPosition -= static_cast<int64_t>(mQueue.info(0).frames);
        mQueue.pop();
    }

    double seconds = 0;
    for (size_t index = 0; index < mQueue.size(); ++index) {
        // A position before the front buffer counts as 0, so that it does not lengthen the queue.
        const double played = index == 0 ? std::max(mReadPosition, 0.0) : 0;
        if (const auto& info = mQueue.info(index); info.sampleRate != 0)
            seconds += (static_cast<double>(info.frames) - played) / info.sampleRate;
    }
    mStatistics.queuedSeconds = static_cast<float>(seconds);
}

// Keeps the queue, so the same `render` call can align to it at once. The resampler is cleared by
// `align`.
void LinkAudioInputRenderer::reset() {
    ++mStatistics.resets;
    mRunning = false;
    mDrift.reset();
}

} // namespace zuzarader_link
