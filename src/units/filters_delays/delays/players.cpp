// PlayBuf and BufRd: one output for each channel of a buffer that they play.
#include "units/filters_delays/delays/delay_lanes.h"
#include "units/filters_delays/delays/delay_line.h"
#include "units/filters_delays/delays/family.h"
#include "units/filters_delays/delays/frame_phase.h"
#include "units/filters_delays/delays/steady_run.h"
#include "units/kit/buffers.h"

namespace zelkor::units {
namespace {

struct Player : Unit {
    static constexpr uint32_t kBuffer = 0;

    ReadBuffer mBuffer;
    BufferWarnings mWarnings;
};

/// Null when it has no data.
const SndBuf* bufferToPlay(Player& unit) {
    const float number = std::max(unit.in0(Player::kBuffer), 0.0f);
    const SndBuf& buffer = unit.mBuffer.get(unit, number);
    if (!buffer.data) [[unlikely]] {
        unit.mWarnings.noData(unit, number);
        return nullptr;
    }
    if (const auto outputs = static_cast<int32_t>(unit.mNumOutputs); buffer.channels != outputs) [[unlikely]]
        unit.mWarnings.channelMismatch(unit, number, outputs, buffer.channels);
    return &buffer;
}

int playedChannels(const Unit& unit, const SndBuf& buffer) {
    return std::min(static_cast<int>(unit.mNumOutputs), buffer.channels);
}

void clearSpareOutputs(const Unit& unit, const SndBuf& buffer, int n) {
    for (uint32_t channel = buffer.channels; channel < unit.mNumOutputs; ++channel)
        std::fill_n(unit.out(channel), n, 0.0f);
}

template <Interpolation kInterpolation>
void playFrame(const Unit& unit, const SndBuf& buffer, double position, bool loop, int i) {
    const FrameReader<kInterpolation> frame(buffer, position, loop);
    for (int channel = 0; channel < playedChannels(unit, buffer); ++channel)
        unit.mOutBuf[channel][i] = frame[channel];
}

struct PlayBuf : Player {
    enum Input { kRate = kBuffer + 1, kTrigger, kStart, kLoop, kDoneAction };

    double mPhase; ///< In frames.
    EdgeDetector mTrigger;
};

/// Plays the samples from `first` up to `last`, between which there is no trigger.
template <class Speed>
void playBySample(PlayBuf& unit, const SndBuf& buffer, Speed rate, bool loop, int first, int last) {
    const double end = phaseEnd(buffer, loop);
    double phase = unit.mPhase;
    for (int i = first; i < last; ++i) {
        phase = loopPhase(unit, phase, end, loop);
        playFrame<Interpolation::cubic>(unit, buffer, phase, loop, i);
        phase += rate[i];
    }
    unit.mPhase = phase;
}

/// The phases of a run are summed one after another, as long as they stay inside the buffer, and the run is then read
/// as a steady one is; a phase outside goes through `playBySample`.
template <bool kWide>
void play(PlayBuf& unit, const SndBuf& buffer, PerSample rate, bool loop, int first, int last) {
    using Run = SteadyRun<kWide>;
    while (first < last) {
        double positions[Run::kMaxLength];
        const int most = std::min(last - first, Run::kMaxLength);
        double phase = unit.mPhase;
        int length = 0;
        for (; length < most && Run::isInside(buffer, phase); ++length) {
            positions[length] = phase;
            phase += rate[first + length];
        }
        if (length == 0) {
            playBySample(unit, buffer, rate, loop, first, first + 1);
            ++first;
            continue;
        }
        unit.mPhase = phase;
        const Run run(buffer, positions, length);
        for (int channel = 0; channel < playedChannels(unit, buffer); ++channel)
            run.read(channel, unit.mOutBuf[channel] + first);
        first += length;
    }
}

template <bool kWide>
void play(PlayBuf& unit, const SndBuf& buffer, Held rate, bool loop, int first, int last) {
    using Run = SteadyRun<kWide>;
    for (int length; first < last; first += length) {
        length = std::min(last - first, Run::kMaxLength);
        if (Run::fits(buffer, unit.mPhase, rate.value, length)) [[likely]] {
            const Run run(buffer, unit.mPhase, rate.value, length);
            for (int channel = 0; channel < playedChannels(unit, buffer); ++channel)
                run.read(channel, unit.mOutBuf[channel] + first);
        } else {
            playBySample(unit, buffer, rate, loop, first, first + length);
        }
    }
}

template <class Speed, class Trigger, bool kWide>
void PlayBuf_next(PlayBuf& unit, int n) {
    const SndBuf* buffer = bufferToPlay(unit);
    if (!buffer)
        return services(unit).clearUnitOutputs(unit, n);
    const bool loop = toInt(unit.in0(PlayBuf::kLoop)) != 0;
    const Speed rate(unit, PlayBuf::kRate);
    const Trigger trigger(unit, PlayBuf::kTrigger);

    // In this variant alone a phase of -1 stands for the end. One that has run out backwards rests there, and stays.
    if (Speed::kVaries && !Trigger::kVaries && unit.mPhase == -1 && !unit.mDone)
        unit.mPhase = buffer->frames;
    int played = 0;
    for (int i = 0; i < (Trigger::kVaries ? n : 1); ++i) {
        if (unit.mTrigger.rises(trigger[i])) [[unlikely]] {
            play<kWide>(unit, *buffer, rate, loop, std::exchange(played, i), i);
            // Only with a held rate is the start position taken at the trigger's own sample.
            unit.mPhase = unit.signal(PlayBuf::kStart)[Speed::kVaries ? 0 : i];
            unit.mDone = false;
        }
    }
    play<kWide>(unit, *buffer, rate, loop, played, n);
    clearSpareOutputs(unit, *buffer, n);
    if (unit.mDone)
        doneAction(unit, PlayBuf::kDoneAction);
}

void PlayBuf_Ctor(PlayBuf& unit) {
    unit.mPhase = unit.in0(PlayBuf::kStart);
    byRates<PlayBuf::kRate, PlayBuf::kTrigger>(unit, [&]<class Speed, class Trigger> {
        setWideCalc<PlayBuf_next<Speed, Trigger, false>, PlayBuf_next<Speed, Trigger, true>>(unit);
    });
    services(unit).clearUnitOutputs(unit, 1);
}

struct BufRd : Player {
    enum Input { kPhase = kBuffer + 1, kLoop, kInterpolation };
};

/// A one-channel buffer read at a phase for each sample, `kLanes` samples at a time: eight in the kernel for wide
/// vectors, four in a plain one. A float phase is exact as a double, and so is its fraction, which one at a time works
/// out in doubles. A vector with a phase outside [0, `end`) or a tap within four frames of the buffer's end goes one
/// sample at a time. `end` is a float. Gives how many samples it has done.
template <Interpolation kInterpolation, int kLanes>
[[gnu::always_inline]] inline int readMono(BufRd& unit, const SndBuf& buffer, const float* phase, double end, bool loop,
                                           int n) {
    using Lanes = LanesOf<kLanes>;
    using Float = typename Lanes::Float;
    using Int = typename Lanes::Int;
    constexpr int32_t kBefore = -Taps<kInterpolation>::kFirst;
    const auto high = static_cast<float>(end);
    float* out = unit.out();
    int i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        const Float phases = lanesAt<Float>(phase + i);
        const Int inside = (phases >= 0.0f) & (phases < high);
        const Int frame = __builtin_convertvector(inside ? phases : 0.0f, Int);
        const Int first = frame - kBefore;
        if (anyLane(~inside | (first < 0) | (first > buffer.frames - 4))) {
            for (int k = i; k < i + kLanes; ++k)
                playFrame<kInterpolation>(unit, buffer, framePhase(unit, phase[k], end, loop), loop, k);
            continue;
        }
        const auto [y0, y1, y2, y3] = fourAfter(buffer.data, typename Lanes::Word(first));
        const Float taps[] = {y0, y1, y2, y3};
        const Float read = Taps<kInterpolation>::interpolate(phases - __builtin_convertvector(frame, Float),
                                                             [&](int tap) { return taps[tap + kBefore]; });
        std::memcpy(out + i, &read, sizeof read);
    }
    return i;
}

template <Interpolation kInterpolation, bool kWide = false>
[[gnu::flatten]] void BufRd_next(BufRd& unit, int n) {
    const SndBuf* buffer = bufferToPlay(unit);
    if (!buffer)
        return services(unit).clearUnitOutputs(unit, n);
    const bool loop = toInt(unit.in0(BufRd::kLoop)) != 0;
    const double end = phaseEnd(*buffer, loop);
    const float* phase = unit.in(BufRd::kPhase);
    int i = 0;
    if (buffer->channels == 1 && unit.mNumOutputs > 0 && static_cast<float>(end) == end)
        i = readMono < kInterpolation, kWide ? kLaneCount : 4 > (unit, *buffer, phase, end, loop, n);
    for (; i < n; ++i)
        playFrame<kInterpolation>(unit, *buffer, framePhase(unit, phase[i], end, loop), loop, i);
    clearSpareOutputs(unit, *buffer, n);
}

/// The first sample is never interpolated.
void BufRd_Ctor(BufRd& unit) {
    const int32_t points = toInt(unit.in0(BufRd::kInterpolation));
    start<BufRd_next<Interpolation::none>>(unit);
    if (points == 2)
        setWideCalc<BufRd_next<Interpolation::linear>, BufRd_next<Interpolation::linear, true>>(unit);
    else if (points != 1)
        setWideCalc<BufRd_next<Interpolation::cubic>, BufRd_next<Interpolation::cubic, true>>(unit);
    else
        setWideCalc<BufRd_next<Interpolation::none>, BufRd_next<Interpolation::none, true>>(unit);
}

} // namespace

void definePlayers(UnitInterfaceTable& table) {
    defineUnit<PlayBuf, PlayBuf_Ctor>(table, "PlayBuf", Buffers::separate, kEveryOutput);
    defineUnit<BufRd, BufRd_Ctor>(table, "BufRd", kEveryOutput);
}

} // namespace zelkor::units
