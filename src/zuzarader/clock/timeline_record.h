// The Link timeline as it lies in shared memory: a tempo, the time of beat 0, a meter and the transport.
//
// Any thread may read or write it. Each field is one atomic word. Tempo and origin change together under
// `changeCounter`, which is odd while they are being written and grows by 2 with each change, so that a copy never
// pairs a new tempo with an old origin. Writers of those two take turns, and readers try again while a change is under
// way. The audio thread waits for nobody. Should a writer that it meets half way not finish within a short spin, it
// reads alongside, and only then can its copy be half made. It never writes alongside: its change of tempo or origin
// is made only when no other has been made since the copy that it was worked out from, and is refused otherwise, for
// the caller to try again later. A record that others can reach is touched only through the member functions. The
// fields are for the copy that `load` gives.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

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
    uint32_t changeCounter = 0; ///< Twice the changes of tempo and origin so far, plus 1 during one.

    int32_t numerator() const { return static_cast<int32_t>(get(meter) >> 16); }
    int32_t denominator() const { return static_cast<int32_t>(get(meter) & 0xffff); }
    double beatsPerBar() const { return numerator() * 4.0 / denominator(); }
    double beatAt(double time) const { return (time - get(origin)) * get(tempo) / 60; }

    /// A private copy, with `playing` as 1 or 0, whose tempo and origin belong together. It waits for no writer.
    TimelineRecord load() const { return copy(kShortSpin); }

    /// The same, for a thread that may wait until the writer has finished.
    TimelineRecord loadWaiting() const { return copy(0); }

    /// For a record that nobody else writes meanwhile.
    void store(const TimelineRecord& copy) {
        set(tempo, copy.tempo);
        set(origin, copy.origin);
        setTransport(copy.playing != 0, copy.transportTime);
        set(flags, copy.flags);
        set(meter, copy.meter);
        set(changeCounter, copy.changeCounter & ~1u);
    }

    /// For a thread that may wait until another writer has finished.
    void setGrid(double newTempo, double newOrigin) {
        const GridChange change(changeCounter);
        set(tempo, newTempo);
        set(origin, newOrigin);
    }

    void setOrigin(double newOrigin) {
        const GridChange change(changeCounter);
        set(origin, newOrigin);
    }

    /// For the audio thread: the same change at once, made only while tempo and origin are still as in the copy of
    /// `load` whose `changeCounter` was `seen`. False, and nothing written, when another writer has changed them since
    /// or is changing them now.
    bool trySetGrid(uint32_t seen, double newTempo, double newOrigin) {
        if (seen % 2 != 0 ||
            !std::atomic_ref(changeCounter)
                 .compare_exchange_strong(seen, seen + 1, std::memory_order_acquire, std::memory_order_relaxed))
            return false;
        std::atomic_thread_fence(std::memory_order_release);
        set(tempo, newTempo);
        set(origin, newOrigin);
        std::atomic_ref(changeCounter).store(seen + 2, std::memory_order_release);
        return true;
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
    static constexpr uint32_t kShortSpin = 1024;

    /// With `tries` of 0, as many as it takes.
    TimelineRecord copy(uint32_t tries) const {
        const std::atomic_ref counter(const_cast<uint32_t&>(changeCounter));
        for (uint32_t tried = 1;; ++tried) {
            const uint32_t before = counter.load(std::memory_order_acquire);
            const TimelineRecord copy{get(tempo), get(origin), get(transportTime), get(playing) != 0, get(flags),
                                      get(meter), before};
            std::atomic_thread_fence(std::memory_order_acquire);
            if ((before % 2 == 0 && counter.load(std::memory_order_relaxed) == before) || tried == tries)
                return copy;
            if (tries == 0)
                std::this_thread::yield();
        }
    }

    /// Makes the counter odd for the length of a change of tempo or origin, once any other writer has finished.
    class GridChange {
    public:
        explicit GridChange(uint32_t& counter) : mCounter(counter) {
            for (uint32_t seen = mCounter.load(std::memory_order_relaxed);;
                 seen = mCounter.load(std::memory_order_relaxed)) {
                if (seen % 2 == 0 && mCounter.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                                                    std::memory_order_relaxed))
                    break;
                std::this_thread::yield();
            }
            std::atomic_thread_fence(std::memory_order_release);
        }
        ~GridChange() { mCounter.fetch_add(1, std::memory_order_release); }
        GridChange(const GridChange&) = delete;
        GridChange& operator=(const GridChange&) = delete;

    private:
        std::atomic_ref<uint32_t> mCounter;
    };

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
