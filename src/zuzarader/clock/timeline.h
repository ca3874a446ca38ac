// The arithmetic of a tempo timeline: a straight line from NTP seconds to quarter-note beats. Pure functions, fit for
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zuzarader {

inline constexpr int32_t kNoTimeline = -1;
inline constexpr int32_t kLinkTimeline = 0; ///< The MIDI clock sources follow it, from 1.
inline constexpr int32_t kTicksPerBeat = 24;
inline constexpr double kLowestTempo = 1;

inline constexpr std::string_view kLinkTimelineName = "link";
inline constexpr std::string_view kDefaultMidiTimelineName = "midi";
inline constexpr std::string_view kMidiTimelinePrefix = "midi:";

struct TimelineSnapshot {
    double bpm = 60;
    double beat0 = 0; ///< The beat at `time0`.
    double time0 = 0;
    double transportTime = 0; ///< Of the last start, stop or continue; 0 before the first.
    int32_t index = kNoTimeline;
    bool playing = false;
    bool valid = false; ///< Something has fixed where the beats fall.
    int32_t numerator = 4;
    int32_t denominator = 4;

    double beatsPerBar() const { return numerator * 4.0 / denominator; }
};

constexpr TimelineSnapshot zuzarader_clock_default_timeline(int32_t index) { return {.index = index}; }

/// `value` moved into [0, modulus); 0 unless the modulus is above 0.
double positiveModulo(double value, double modulus);

double zuzarader_clock_beat_at(const TimelineSnapshot& timeline, double time);
double zuzarader_clock_time_at(const TimelineSnapshot& timeline, double beat);
double zuzarader_clock_phase_at(const TimelineSnapshot& timeline, double time, double quantum);
double zuzarader_clock_bar_at(const TimelineSnapshot& timeline, double time);
double zuzarader_clock_bar_phase_at(const TimelineSnapshot& timeline, double time);

/// True for "link", "midi", and "midi:" followed by a port name.
bool zuzarader_clock_is_source_name(std::string_view name);

/// True for a numerator of 1 to 65535 over a power of two up to 32.
bool zuzarader_clock_is_meter(int32_t numerator, int32_t denominator);

/// When MIDI clock tick number `tick` falls. Tick 0 is beat 0.
double zuzarader_clock_tick_time(const TimelineSnapshot& timeline, int64_t tick);

struct TickWindow {
    int64_t first;
    uint32_t count;
};

/// The ticks that a sender must queue to be `lookahead` seconds ahead of `now`. It carries on from `nextTick`, late
/// ticks included, unless the timeline has jumped by more than a beat: then it starts afresh, not before `from`.
TickWindow zuzarader_clock_tick_window(const TimelineSnapshot& timeline, std::optional<int64_t> nextTick, double from,
                                       double now, double lookahead, uint32_t maxCount);

} // namespace zuzarader
