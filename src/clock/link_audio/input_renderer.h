// Turns one peer's channel into a continuous stereo stream at the engine's rate, on the session's beat grid: what the
// peer stamped with a beat comes out at that beat plus the latency.
//
// Link's thread delivers the buffers. Everything else is for one thread at a time, and `render` does not allocate.
// Lost, repeated and foreign buffers break the stream; the renderer then finds the grid again by itself.
#pragma once

#include "clock/link_audio/drift_controller.h"
#include "clock/link_audio/received_audio.h"
#include "clock/link_audio/stereo_resampler.h"
#include "zuzarader/wait/wait_cell.h"

namespace zuzarader_link {

class LinkAudioInputRenderer {
public:
    static constexpr double kMaxLatency = 2;

    struct Rendered {
        size_t frames = 0;
        bool tooEarly = false; ///< All that was asked for lies before the queued audio: time will help, buffers won't.
    };

    struct Statistics {
        float queuedSeconds = 0;
        uint64_t resets = 0;
        uint64_t largeCorrections = 0;
        uint64_t skippedFrames = 0; ///< Silence rendered in place of lost audio.
    };

    /// `wake` is notified when a buffer arrives while `setWaiting` is on.
    LinkAudioInputRenderer(zelkor::LinkAudioNetwork& network, const zelkor::LinkId& channel, zuzarader::WaitCell& wake);

    /// Fills the start of `stereo`, as far as there is audio. Its first frame will be heard at `hostTime`.
    Rendered render(std::span<float> stereo, const zelkor::LinkAudioTimeline& timeline, double sampleRate,
                    int64_t hostTime, double quantum);

    /// Returns what it was before.
    bool setWaiting(bool waiting) { return mWaiting.exchange(waiting); }

    double latency() const { return mLatency; }
    void setLatency(double seconds) { mLatency = seconds; }

    const ReceivedAudio::Counters& counters() const { return mQueue.counters(); }
    const Statistics& statistics() const { return mStatistics; }
    int32_t driftPpm() const { return mDrift.driftPpm(); }

private:
    /// Where a queued buffer lies on the local timeline.
    struct Span {
        double start;
        double end;
        double frames;

        double beatsPerFrame() const { return (end - start) / frames; }
    };

    struct Request {
        const zelkor::LinkAudioTimeline& timeline;
        double quantum;
        double sampleRate;
        double tempo;
        double firstBeat;

        double seconds(double beats) const { return beats * 60 / tempo; }
        double beatsPerFrame() const { return tempo / 60 / sampleRate; }
    };

    /// The buffers at the front of the queue that follow each other without a gap.
    struct Run {
        double frames = 0;
        Span last{};
    };

    std::optional<Span> span(size_t index, const Request& request) const;
    std::optional<Span> spanAfter(const Span& previous, size_t index, const Request& request) const;
    Run contiguousRun(const Request& request) const;
    std::optional<double> sourcePosition(double beat, const Request& request) const;
    double lookAhead(const Request& request) const;

    bool isOnGrid(const Request& request, int64_t hostTime) const;
    bool isFrontUseless(const Request& request) const;
    bool align(const Request& request);
    size_t produce(std::span<float> stereo, const Request& request, bool justAligned);
    bool resampleChunks(std::span<float> stereo, double ratio, double inputLimit);
    void moveReadPosition(double position);
    void reset();

    ReceivedAudio mQueue;
    StereoResampler mResampler;
    DriftController mDrift;
    Statistics mStatistics;
    double mLatency = 0.05;
    bool mRunning = false;
    bool mProducedOnce = false;
    std::optional<double> mExpectedHostTime;

    // Source frames from the front of the queue; negative before it.
    double mReadPosition = 0;   ///< Of the next output frame.
    int64_t mInputPosition = 0; ///< Of the next frame for the resampler, which reads ahead.

    std::atomic<bool> mWaiting = false;
    std::unique_ptr<zelkor::LinkAudioInlet> mInlet; // Last, so that buffers stop coming before the rest goes.
};

} // namespace zuzarader_link
