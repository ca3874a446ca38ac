// The Link timeline as it lies in shared memory: a tempo, the time of beat 0, a meter and the transport.
//
// Any thread may read or write it and none waits. Each field is one atomic word, so a reader that meets a change
// half way may see the new origin with the old tempo; `changeCounter` tells it to look again. A record that others
// can reach is touched only through the member functions. The fields are for the copy that `load` gives.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zuzarader {

inline constexpr double kDefaultTempo = 120;

enum class TimelineFlag : uint32_t { linkEnabled = 1, startStopSync = 2, linkAudioPublishing = 4 };

struct TimelineRecord {
    static constexpr uint32_t packMeter(int32_t numerator, int32_t denominator) {
        return static_cast<uint32_t>(numerator) << 16 | (static_cast<uint32_t>(denominator) & 0xffff);
    }

    double tempo = kDefaultTempo; ///< Beats per minute.
    double origin = 0;            ///< NTP seconds at which beat 0 falls; 0: not anchored yet.
    double transportTime = 0;     ///< NTP seconds of the last start or stop.
    uint32_t playing = 0;
    uint32_t flags = 0; ///< `TimelineFlag` bits.
    uint32_t meter = packMeter(4, 4);
    uint32_t changeCounter = 0; ///< Counts changes of tempo and origin, and no others.

    int32_t numerator() const { return static_cast<int32_t>(get(meter) >> 16); }
    int32_t denominator() const { return static_cast<int32_t>(get(meter) & 0xffff); }
    double beatsPerBar() const { return numerator() * 4.0 / denominator(); }
    double beatAt(double time) const { return (time - get(origin)) * get(tempo) / 60; }

    /// A private copy, with `playing` as 1 or 0.
    TimelineRecord load() const {
        return {get(tempo), get(origin), get(transportTime), get(playing) != 0,
                get(flags), get(meter),  get(changeCounter)};
    }

    void store(const TimelineRecord& copy) {
        set(tempo, copy.tempo);
        set(origin, copy.origin);
        setTransport(copy.playing != 0, copy.transportTime);
        set(flags, copy.flags);
        set(meter, copy.meter);
        set(changeCounter, copy.changeCounter);
    }

    void setGrid(double newTempo, double newOrigin) {
        set(tempo, newTempo);
        setOrigin(newOrigin);
    }

    void setOrigin(double newOrigin) {
        set(origin, newOrigin);
        std::atomic_ref(changeCounter).fetch_add(1, std::memory_order_release);
    }

    void setTransport(bool isPlaying, double time) {
        set(transportTime, time);
        set(playing, uint32_t{isPlaying});
    }

    void setMeter(int32_t newNumerator, int32_t newDenominator) { set(meter, packMeter(newNumerator, newDenominator)); }

    void setFlag(TimelineFlag flag, bool on) {
        const auto bit = static_cast<uint32_t>(flag);
        if (on)
            std::atomic_ref(flags).fetch_or(bit, std::memory_order_relaxed);
        else
            std::atomic_ref(flags).fetch_and(~bit, std::memory_order_relaxed);
    }

private:
    template <class Field>
    static Field get(const Field& field) {
        return std::atomic_ref(const_cast<Field&>(field)).load(std::memory_order_relaxed);
    }

    template <class Field>
    static void set(Field& field, Field value) {
        std::atomic_ref(field).store(value, std::memory_order_relaxed);
    }
};

static_assert(sizeof(TimelineRecord) == 40 && std::atomic_ref<double>::is_always_lock_free);
static_assert(offsetof(TimelineRecord, tempo) == 0 && offsetof(TimelineRecord, origin) == 8);
static_assert(offsetof(TimelineRecord, transportTime) == 16 && offsetof(TimelineRecord, playing) == 24);
static_assert(offsetof(TimelineRecord, flags) == 28 && offsetof(TimelineRecord, meter) == 32);
static_assert(offsetof(TimelineRecord, changeCounter) == 36);

} // namespace zuzarader
