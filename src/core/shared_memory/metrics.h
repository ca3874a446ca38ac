// The figures that the server publishes about itself. Counters wrap at 2^32; a signed figure is kept as its two's
// complement.
#pragma once

#include "core/shared_memory/words.h"

#include <array>
#include <cstddef>

namespace zelkor {

inline constexpr uint32_t kInterfaceTag = 0xA8CCC959;

struct PerformanceMetrics {
    static constexpr uint32_t kWords = 112;
    enum Ring { kInRing, kOutRing, kNrtRing, kRings };

    Metric blocks;
    Metric messagesHandled;
    Metric messagesRefused; ///< On their way in; also each corruption of the IN ring.
    Metric timedWaiting;
    Metric timedWaitingPeak;
    Metric timedDropped;
    Metric messagesMissing; ///< The sum of the gaps in the rings' sequence numbers.
    Metric unused28;
    Metric lateEvents;
    Metric ingressMessages;
    Metric ingressBytes;
    Metric egressFrames;
    Metric egressBytes;
    Metric unused52;
    Metric ringFaults; ///< Met in the egress rings and in the command peer's ring.
    Metric logLines;
    Metric logBytes;
    std::array<Metric, kRings> ringBytes;
    std::array<Metric, kRings> ringBytesPeak;
    Metric worstLatenessMs;
    Metric lastLatenessMs;
    Metric lastLateBlock;
    Metric unused104;

    Metric linkPeers;
    Metric linkTempoMilli;
    Metric linkBeatCenti;
    Metric linkPhaseCenti;
    Metric linkPlaying;

    Metric linkAudioChannels;
    Metric linkAudioSampleRate;
    Metric linkAudioGlitches;
    Metric linkAudioLatencyMs;
    Metric linkAudioDriftPpm; ///< Signed.
    Metric linkAudioPublishing;
    Metric linkAudioPublications;

    Metric interfaceTag;
    Metric timedSlots;
    Metric timedPoolBytes;
    Metric sampleRate;
    Metric blockFrames;
    Metric outputChannels;
    Metric inputChannels;

    Metric clockTempoMilli;
    Metric clockBeatCenti;
    Metric clockPhaseCenti;
    Metric clockPlaying;
    Metric clockErrorUs; ///< Signed.
    std::array<Metric, 2> unused204;

    Metric guestPoolUsed;
    Metric guestPoolPeak;
    Metric repliesDropped;
    Metric ownPoolUsed;
    Metric ownPoolMisses;
    std::array<Metric, 4> unused232;
    Metric repliesUndelivered;
    Metric clockGeneration;
    Metric timedTooLate;
    Metric cuesDropped;

    Metric deviceMissedCycles;
    Metric deviceClockJumps;
    Metric deviceFramesJumped;
    Metric deviceSilentCallbacks;
    Metric deviceRecentIntervalUs;
    Metric deviceLongestIntervalUs;

    Metric paramCount;
    Metric paramGeneration;
    Metric paramChanges;
    Metric paramRefusals;

    Metric readerWord; ///< Always 63.
    Metric clockPublishedGeneration;
    Metric clockSettledOffsetUs; ///< Signed.
    Metric clockSettleBlocks;

    std::array<Metric, 32> gauges; ///< The engine's.

    /// The figure at byte `4 * index`.
    Metric& word(size_t index) { return *reinterpret_cast<Metric*>(reinterpret_cast<char*>(this) + 4 * index); }
};

static_assert(sizeof(PerformanceMetrics) == 4 * PerformanceMetrics::kWords);
static_assert(offsetof(PerformanceMetrics, lateEvents) == 32 && offsetof(PerformanceMetrics, ringFaults) == 56);
static_assert(offsetof(PerformanceMetrics, ringBytes) == 68 && offsetof(PerformanceMetrics, worstLatenessMs) == 92);
static_assert(offsetof(PerformanceMetrics, linkPeers) == 108 && offsetof(PerformanceMetrics, linkAudioChannels) == 128);
static_assert(offsetof(PerformanceMetrics, interfaceTag) == 156 && offsetof(PerformanceMetrics, sampleRate) == 168);
static_assert(offsetof(PerformanceMetrics, clockTempoMilli) == 184);
static_assert(offsetof(PerformanceMetrics, guestPoolUsed) == 212);
static_assert(offsetof(PerformanceMetrics, repliesUndelivered) == 248);
static_assert(offsetof(PerformanceMetrics, deviceMissedCycles) == 264);
static_assert(offsetof(PerformanceMetrics, paramCount) == 288 && offsetof(PerformanceMetrics, readerWord) == 304);
static_assert(offsetof(PerformanceMetrics, gauges) == 320);

/// The last minute, ten minutes and hour of the figures that change, in 60 bins each.
struct MetricsHistory {
    static constexpr std::array<uint32_t, 3> kSecondsPerBin = {1, 10, 60};
    static constexpr uint32_t kResolutions = kSecondsPerBin.size();
    static constexpr uint32_t kBins = 60;
    static constexpr uint32_t kTracked = 68;

    struct Range {
        uint32_t minimum;
        uint32_t maximum;
        uint32_t last;
    };
    using Bin = std::array<Range, kTracked>;

    double startTime; ///< NTP seconds, on a whole minute; 0 before the first block.
    uint32_t period[kResolutions];
    uint32_t firstPeriod[kResolutions];
    uint32_t reserved[8];
    Bin bins[kResolutions][kBins]; ///< Period p is in bin p mod 60.
};
static_assert(sizeof(MetricsHistory) == 146944 && offsetof(MetricsHistory, bins) == 64);
static_assert(offsetof(MetricsHistory, period) == 8 && offsetof(MetricsHistory, firstPeriod) == 20);

struct NativeStats {
    // Written by the audio callback. The loads are in hundredths of a percent.
    Metric loadAverage;
    Metric loadPeak;
    Metric overruns;
    // Written by the watchdog: passes of the control drain.
    Metric longestPassUs;
    Metric currentPassUs;
    Metric recentLongestPassUs;
};
static_assert(sizeof(NativeStats) == 24);

} // namespace zelkor
