// RecordBuf and BufWr: one input for each channel of a buffer that they write. Their output is 0.
#include "units/filters_delays/delays/delay_lanes.h"
#include "units/filters_delays/delays/family.h"
#include "units/filters_delays/delays/frame_phase.h"
#include "units/kit/buffers.h"

namespace zelkor::units {
namespace {

struct RecordBuf : Unit {
    enum Input { kBuffer, kOffset, kRecLevel, kPreLevel, kRun, kLoop, kTrigger, kDoneAction, kFirstSignal };

    WriteBuffer mBuffer;
    int64_t mFrame; ///< The next one to be written. Without looping it may lie outside the buffer.
    float mRecLevel;
    float mPreLevel;
    EdgeDetector mTrigger;
};

// The ways a new sample joins the one that the buffer has.

struct Overwrite {
    explicit Overwrite(const RecordBuf&) {}
    float operator()(float, float in) { return in; }
    void store(RecordBuf&) const {}
};

/// The levels move only in frames that are written.
struct Mix {
    explicit Mix(const RecordBuf& unit)
        : rec(resumeRamp(unit, unit.mRecLevel, unit.in0(RecordBuf::kRecLevel))),
          pre(resumeRamp(unit, unit.mPreLevel, unit.in0(RecordBuf::kPreLevel))) {}
    float operator()(float old, float in) { return pre.useThenStep() * old + rec.useThenStep() * in; }
    void store(RecordBuf& unit) const {
        unit.mRecLevel = rec.value;
        unit.mPreLevel = pre.value;
    }

    Ramp<> rec;
    Ramp<> pre;
};

/// Writes `count` frames from input sample `first` on, in a `direction` of 1 or -1. They all lie inside the buffer.
template <class Join>
void recordRun(RecordBuf& unit, const SndBuf& buffer, Join& join, int64_t first, int64_t count, int direction) {
    const Join atStart = join;
    const ptrdiff_t stride = ptrdiff_t{buffer.channels} * direction;
    for (int channel = 0; channel < buffer.channels && count > 0; ++channel) {
        const float* in = unit.in(RecordBuf::kFirstSignal + channel) + first;
        float* samples = buffer.data + unit.mFrame * buffer.channels + channel;
        Join running = atStart;
        for (int64_t i = 0; i < count; ++i)
            samples[i * stride] = running(samples[i * stride], in[i]);
        join = running;
    }
    unit.mFrame += count * direction;
}

template <class Join>
void recordLooping(RecordBuf& unit, const SndBuf& buffer, Join& join, int n, int direction) {
    const auto comeRound = [&] {
        if (unit.mFrame < 0 || unit.mFrame >= buffer.frames)
            unit.mFrame = unit.mFrame < 0 ? buffer.frames - 1 : 0;
    };
    comeRound();
    for (int64_t done = 0; done < n && direction != 0;) {
        const int64_t count = std::min(n - done, direction > 0 ? buffer.frames - unit.mFrame : unit.mFrame + 1);
        recordRun(unit, buffer, join, done, count, direction);
        comeRound();
        done += count;
    }
}

/// Frames outside the buffer take their time but are not written. A backward pass stops short of frame 0.
template <class Join>
void recordOnce(RecordBuf& unit, const SndBuf& buffer, Join& join, int n, int direction) {
    if (direction == 0)
        return;
    const int64_t count = std::clamp<int64_t>(direction > 0 ? buffer.frames - unit.mFrame : unit.mFrame, 0, n);
    const int64_t outside =
        std::clamp<int64_t>(direction > 0 ? -unit.mFrame : unit.mFrame - (buffer.frames - 1), 0, count);
    unit.mFrame += outside * direction;
    recordRun(unit, buffer, join, outside, count - outside, direction);
}

template <class Join>
void RecordBuf_next(RecordBuf& unit, int n) {
    const SndBuf& buffer = unit.mBuffer.get(unit, unit.in0(RecordBuf::kBuffer));
    if (!buffer.data || !fillsEveryChannel(unit, inputsFrom(unit, RecordBuf::kFirstSignal), buffer))
        return skipBlock(unit, n);
    if (unit.mTrigger.rises(unit.in0(RecordBuf::kTrigger))) {
        unit.mFrame = toInt(unit.in0(RecordBuf::kOffset));
        unit.mDone = false;
    }
    const float run = unit.in0(RecordBuf::kRun);
    const int direction = (run > 0) - (run < 0);
    Join join(unit);
    if (toInt(unit.in0(RecordBuf::kLoop)) != 0) {
        recordLooping(unit, buffer, join, n, direction);
    } else {
        recordOnce(unit, buffer, join, n, direction);
        if (unit.mFrame >= buffer.frames) {
            unit.mDone = true;
            doneAction(unit, RecordBuf::kDoneAction);
        }
    }
    join.store(unit);
    services(unit).clearUnitOutputs(unit, n);
}

void RecordBuf_Ctor(RecordBuf& unit) {
    unit.mFrame = toInt(unit.in0(RecordBuf::kOffset));
    unit.mRecLevel = unit.in0(RecordBuf::kRecLevel);
    unit.mPreLevel = unit.in0(RecordBuf::kPreLevel);
    const bool levelsAreFixed = unit.isScalarIn(RecordBuf::kRecLevel) && unit.isScalarIn(RecordBuf::kPreLevel);
    if (levelsAreFixed && unit.mRecLevel == 1 && unit.mPreLevel == 0)
        setCalc<RecordBuf_next<Overwrite>>(unit);
    else
        setCalc<RecordBuf_next<Mix>>(unit);
    services(unit).clearUnitOutputs(unit, 1);
}

struct BufWr : Unit {
    enum Input { kBuffer, kPhase, kLoop, kFirstSignal };

    WriteBuffer mBuffer;
    BufferWarnings mWarnings;
};

/// One signal written to a one-channel buffer, `kLanes` samples at a time: eight in the kernel for wide vectors, four
/// in a plain one, in order. A vector with a phase outside [0, `end`) or NaN goes one sample at a time. `end` is a
/// float. Gives how many samples it has done.
template <int kLanes>
[[gnu::always_inline]] inline int writeMono(BufWr& unit, const SndBuf& buffer, const float* phase, double end,
                                            bool loop, int n) {
    using Float = typename LanesOf<kLanes>::Float;
    using Int = typename LanesOf<kLanes>::Int;
    const Signal in = unit.signal(BufWr::kFirstSignal);
    const auto high = static_cast<float>(end);
    int i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        const Float phases = lanesAt<Float>(phase + i);
        const Int inside = (phases >= 0.0f) & (phases < high);
        if (anyLane(~inside)) {
            for (int k = i; k < i + kLanes; ++k)
                buffer.data[toInt(framePhase(unit, phase[k], end, loop))] = in[k];
            continue;
        }
        const Int frames = __builtin_convertvector(phases, Int);
        for (int k = 0; k < kLanes; ++k)
            buffer.data[frames[k]] = in[i + k];
    }
    return i;
}

template <bool kWide = false>
void BufWr_next(BufWr& unit, int n) {
    const SndBuf& buffer = unit.mBuffer.get(unit, unit.in0(BufWr::kBuffer));
    const int32_t signals = inputsFrom(unit, BufWr::kFirstSignal);
    if (buffer.data && signals > buffer.channels)
        unit.mWarnings.channelMismatch(unit, unit.mBuffer.number(), signals, buffer.channels);
    if (!buffer.data || signals > buffer.channels)
        return skipBlock(unit, n);

    const bool loop = toInt(unit.in0(BufWr::kLoop)) != 0;
    const double end = phaseEnd(buffer, loop);
    const float* phase = unit.in(BufWr::kPhase);
    int i = 0;
    if (signals == 1 && buffer.channels == 1 && static_cast<float>(end) == end)
        i = writeMono < kWide ? kLaneCount : 4 > (unit, buffer, phase, end, loop, n);
    for (; i < n; ++i) {
        float* frame = buffer.data + ptrdiff_t{toInt(framePhase(unit, phase[i], end, loop))} * buffer.channels;
        for (int channel = 0; channel < signals; ++channel)
            frame[channel] = unit.signal(BufWr::kFirstSignal + channel)[i];
    }
    services(unit).clearUnitOutputs(unit, n);
}

void BufWr_Ctor(BufWr& unit) {
    setWideCalc<BufWr_next<>, BufWr_next<true>>(unit);
    services(unit).clearUnitOutputs(unit, 1);
}

} // namespace

void defineRecorders(UnitInterfaceTable& table) {
    defineUnit<RecordBuf, RecordBuf_Ctor>(table, "RecordBuf", kEveryOutput);
    defineUnit<BufWr, BufWr_Ctor>(table, "BufWr", kEveryOutput);
}

} // namespace zelkor::units
