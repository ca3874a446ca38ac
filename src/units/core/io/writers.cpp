// Out, ReplaceOut and XOut: three ways to put a value on a bus.
#include "units/core/io/buses.h"
#include "units/core/io/family.h"
#include "units/kit/lanes.h"

#include <array>
#include <type_traits>

namespace zelkor::units {
namespace {

constexpr uint32_t kBus = 0;

// A mix says what a bus becomes: `onto` when it has been written in this block, `alone` when it has not. Each call
// stands for one sample.

struct Add {
    float alone(float in) { return in; }
    float onto(float bus, float in) { return bus + in; }
};

struct Replace {
    float alone(float in) { return in; }
    float onto(float, float in) { return in; }
};

struct Crossfade {
    float alone(float in) { return amount * in; }
    float onto(float bus, float in) { return (in - bus) * amount + bus; }

    float amount;
};

struct MovingCrossfade {
    float alone(float in) { return Crossfade{amount.useThenStep()}.alone(in); }
    float onto(float bus, float in) { return Crossfade{amount.useThenStep()}.onto(bus, in); }

    Ramp<> amount;
};

/// A channel that the writer multiplies by a factor as it reads it, in place of a product before it. The factor is
/// never NaN, so the bits do not depend on the order of the operands.
struct Scaled {
    float operator[](int i) const { return in[i] * factor; }

    const float* in;
    float factor;
};

/// A channel that the writer multiplies by another signal as it reads it, in place of a product of the two before it.
/// One of the two is never NaN, so the bits do not depend on the order of the operands.
struct Multiplied {
    float operator[](int i) const { return in[i] * factor[i]; }

    const float* in;
    const float* factor;
};

template <class Mix, class In>
void mixInto(Bus bus, In in, Mix mix, WholeBlock pass, const Unit&) {
    float* samples = bus.samples;
    const auto write = [&](int n) {
        if (bus.claim())
            fillBlock(samples, n, [&](int i) { return mix.alone(in[i]); });
        else
            fillBlock(samples, n, [&](int i) { return mix.onto(samples[i], in[i]); });
    };
    // The usual block is laid out whole, with no loop to count and no samples left over.
    if (pass.size == kUsualBlock)
        write(kUsualBlock);
    else
        write(pass.size);
}

template <class Mix, class In>
void mixInto(Bus bus, In in, Mix mix, const SubBlock& pass, const Unit& unit) {
    if (bus.claim())
        std::fill_n(bus.samples, unit.mWorld->mBlockSize, 0.0f);
    float* samples = bus.samples + pass.first;
    for (int k = 0; k < pass.size; ++k)
        samples[k] = mix.onto(samples[k], in[pass.synthSample(k)]);
}

// How a writer reads its channels: any of them may be held and need spreading into a block, or the constructor found
// them all at audio rate, so that their wires are read as they are and the kernel keeps no room for spreading.
struct AnyChannels {
    static const float* read(const Unit& unit, uint32_t input) { return unit.in(input); }
};
struct AudioChannels {
    static const float* read(const Unit& unit, uint32_t input) { return unit.mInBuf[input]; }
};

/// Whether a writer's channels may come with factors (see `Folding`): constants, or constants and signals.
enum class Factors { none, some, signals };

/// The bus of a writer's channel. `fixedBus`: the first bus's index when the bus input cannot change and is not
/// negative, else -1.
inline Bus channelBus(const Unit& unit, uint32_t channel, int64_t fixedBus) {
    return fixedBus >= 0 ? audioBusToWrite(*unit.mWorld, static_cast<uint64_t>(fixedBus) + channel)
                         : audioBusToWrite(*unit.mWorld, unit.in0(kBus), channel);
}

template <class Channels, Factors kFactors, class Mix, class Pass>
[[gnu::always_inline]] inline void writeChannel(const Unit& unit, uint32_t input, Bus bus, Mix mix, const Pass& pass) {
    const float* factor = kFactors != Factors::none ? inputFactor(unit, input) : nullptr;
    const float* signal = kFactors == Factors::signals ? inputSignalFactor(unit, input) : nullptr;
    if (signal)
        mixInto(bus, Multiplied{Channels::read(unit, input), signal}, mix, pass, unit);
    else if (factor)
        mixInto(bus, Scaled{Channels::read(unit, input), *factor}, mix, pass, unit);
    else
        mixInto(bus, Channels::read(unit, input), mix, pass, unit);
}

template <class Channels = AnyChannels, Factors kFactors = Factors::none, class Mix, class Pass>
void writeAudio(const Unit& unit, uint32_t firstChannel, Mix mix, const Pass& pass, int64_t fixedBus = -1) {
    // One channel on a fixed bus, as most voices write, without the loop: its bookkeeping kept registers that the
    // kernel then saved and restored, a fifth of a call.
    if (unit.mNumInputs == firstChannel + 1 && fixedBus >= 0) {
        if (const Bus bus = audioBusToWrite(*unit.mWorld, static_cast<uint64_t>(fixedBus)))
            writeChannel<Channels, kFactors>(unit, firstChannel, bus, mix, pass);
        return;
    }
    for (uint32_t channel = 0; channel < channelsFrom(unit, firstChannel); ++channel) {
        const Bus bus = channelBus(unit, channel, fixedBus);
        if (!bus)
            continue;
        writeChannel<Channels, kFactors>(unit, firstChannel + channel, bus, mix, pass);
    }
}

/// `writeAudio` for a writer whose channels are all at audio rate on buses that its constructor found fixed, that the
/// World has and that are not the host's inputs (`writesFixedBuses`): where they lie is known, and nothing else is
/// asked about them.
template <Factors kFactors, class Mix>
void writeFixedAudio(const Unit& unit, uint32_t firstChannel, Mix mix, int64_t fixedBus, int n) {
    const World& world = *unit.mWorld;
    const auto blockSize = static_cast<size_t>(world.mBlockSize);
    float* samples = world.mAudioBus + static_cast<size_t>(fixedBus) * blockSize;
    uint32_t* stamp = world.mAudioBusTouched + fixedBus;
    const WholeBlock pass(unit, n);
    for (uint32_t input = firstChannel; input < unit.mNumInputs; ++input, samples += blockSize, ++stamp)
        writeChannel<AudioChannels, kFactors>(unit, input, Bus{samples, stamp, world.mBlockCounter}, mix, pass);
}

/// `writeFixedAudio` of `Out` or `ReplaceOut` for a block of the usual length, in wide vectors, laid out whole. Where
/// a NaN meets a NaN on a bus, the sum takes the channel's, as `fillBlock`'s loop of whole vectors does: the channel's
/// samples are held in a register and the bus's read as the second operand.
template <Factors kFactors, class Mix>
[[gnu::always_inline]] inline void writeFixedUsualBlock(const Unit& unit, uint32_t firstChannel, int64_t fixedBus) {
    static_assert(std::is_same_v<Mix, Add> || std::is_same_v<Mix, Replace>);
    const World& world = *unit.mWorld;
    float* samples = world.mAudioBus + static_cast<size_t>(fixedBus) * kUsualBlock;
    uint32_t* stamp = world.mAudioBusTouched + fixedBus;
    for (uint32_t input = firstChannel; input < unit.mNumInputs; ++input, samples += kUsualBlock, ++stamp) {
        const Bus bus{samples, stamp, world.mBlockCounter};
        const float* in = AudioChannels::read(unit, input);
        const float* factor = kFactors != Factors::none ? inputFactor(unit, input) : nullptr;
        const float* signal = kFactors == Factors::signals ? inputSignalFactor(unit, input) : nullptr;
        const bool fresh = bus.claim();
        const bool adds = std::is_same_v<Mix, Add> && !fresh;
        const auto write = [&](auto read) __attribute__((always_inline)) {
#pragma GCC unroll 8
            for (int i = 0; i < kUsualBlock; i += kLaneCount) {
                FloatLanes x = read(i);
                if (adds) {
                    asm("" : "+x"(x));
                    x = x + loadLanes(samples + i);
                }
                storeLanes(samples + i, x);
            }
        };
        if (signal)
            write([&](int i) __attribute__((always_inline)) { return loadLanes(in + i) * loadLanes(signal + i); });
        else if (factor)
            write([&, f = *factor ](int i) __attribute__((always_inline)) { return loadLanes(in + i) * f; });
        else
            write([&](int i) __attribute__((always_inline)) { return loadLanes(in + i); });
    }
}

/// Whether `writeFixedAudio` serves a writer: a synth that runs at the World's rate and block, channels that are all
/// at audio rate, and a bus input that names from the constructor on buses that the World has, none of them an input.
inline bool writesFixedBuses(const Unit& unit, uint32_t firstChannel, int64_t fixedBus) {
    const World& world = *unit.mWorld;
    const uint32_t channels = channelsFrom(unit, firstChannel);
    const auto end = static_cast<uint64_t>(fixedBus) + channels;
    return fixedBus >= 0 && channels > 0 && !unit.mParent->isResampled() && end <= world.mNumAudioBusChannels &&
           (end <= world.mNumOutputs ||
            static_cast<uint64_t>(fixedBus) >= uint64_t{world.mNumOutputs} + world.mNumInputs);
}

template <class Mix>
void writeControl(const Unit& unit, uint32_t firstChannel, Mix mix) {
    if (!isFirstPass(unit))
        return;
    for (uint32_t channel = 0; channel < channelsFrom(unit, firstChannel); ++channel) {
        if (const Bus bus = controlBus(*unit.mWorld, unit.in0(kBus), channel)) {
            const float in = unit.in0(firstChannel + channel);
            *bus.samples = bus.claim() ? mix.alone(in) : mix.onto(*bus.samples, in);
        }
    }
}

struct Out : Unit {
    enum Input { kFirstChannel = kBus + 1 };

    /// A scalar bus input holds from the constructor on, so its number is turned into an index only once.
    int64_t mFixedBus;
};

template <class Mix, class Pass, class Channels, Factors kFactors>
void Out_next_a(Out& unit, int n) {
    writeAudio<Channels, kFactors>(unit, Out::kFirstChannel, Mix{}, Pass(unit, n), unit.mFixedBus);
}

template <class Mix, Factors kFactors, bool kWide>
void Out_next_fixed(Out& unit, int n) {
    if (kWide && n == kUsualBlock && unit.mWorld->mBlockSize == kUsualBlock)
        writeFixedUsualBlock<kFactors, Mix>(unit, Out::kFirstChannel, unit.mFixedBus);
    else
        writeFixedAudio<kFactors>(unit, Out::kFirstChannel, Mix{}, unit.mFixedBus, n);
}

template <class Mix>
void Out_next_k(Out& unit) {
    writeControl(unit, Out::kFirstChannel, Mix{});
}

template <class Mix, class Channels, Factors kFactors = Factors::none>
void setOutCalc(Out& unit) {
    if constexpr (std::is_same_v<Channels, AudioChannels>)
        if (writesFixedBuses(unit, Out::kFirstChannel, unit.mFixedBus))
            return setWideCalc<Out_next_fixed<Mix, kFactors, false>, Out_next_fixed<Mix, kFactors, true>>(unit);
    byPass(unit, [&]<class Pass> { setWideCalc<Out_next_a<Mix, Pass, Channels, kFactors>>(unit); });
}

/// The most channels and the longest block that `Out_wideLanes` writes; others go one synth after another.
constexpr uint32_t kMostLaneChannels = 8;
constexpr int kLongestLaneBlock = 256;

/// What the lanes beyond the synths of a run add: -0 leaves every sum as it is, -0 and NaNs too.
alignas(32) constexpr auto kNegativeZeros = [] {
    std::array<float, kLongestLaneBlock> zeros{};
    zeros.fill(-0.0f);
    return zeros;
}();

/// `Out_next_a` adding to the buses, for `count` synths at once where every synth writes the buses that the first one
/// does: each eight samples of a bus are loaded once, take the synths' samples in the synths' order, and are stored
/// once, the same additions in the same order as one synth after another.
///
/// Where two NaNs meet, which comes out depends on the order of the operands, which the compiler may choose
/// differently here and in `Out_next_a`; without NaNs the order changes no bit. A NaN on a bus stays one through every
/// later addition, so where a bus ends up with one, the buses go back to what they held and the synths write them one
/// after another.
template <Factors kFactors>
ZELKOR_WIDE_VECTORS void Out_wideLanes(Unit* const* units, int count, int n) {
    const auto& first = static_cast<const Out&>(*units[0]);
    const uint32_t channels = channelsFrom(first, Out::kFirstChannel);
    const auto oneByOne = [&] {
        for (int lane = 0; lane < count; ++lane)
            units[lane]->mCalcFunc(*units[lane], n);
    };
    if (channels > kMostLaneChannels || n > kLongestLaneBlock)
        return oneByOne();
    // The same fixed bus, or the same bus number (a NaN names none, and differs from itself), names the same buses.
    for (int lane = 1; lane < count; ++lane) {
        const auto& unit = static_cast<const Out&>(*units[lane]);
        if (unit.mFixedBus != first.mFixedBus || (first.mFixedBus < 0 && unit.in0(kBus) != first.in0(kBus)))
            return oneByOne();
    }

    float held[kMostLaneChannels][kLongestLaneBlock];
    uint32_t stamps[kMostLaneChannels] = {};
    IntLanes nan{};
    bool nanAlone = false;
    const int whole = n / kLaneCount * kLaneCount;
    for (uint32_t channel = 0; channel < channels; ++channel) {
        const Bus bus = channelBus(first, channel, first.mFixedBus);
        if (!bus)
            continue;
        const uint32_t input = Out::kFirstChannel + channel;
        const float* in[kMaxLanes] = {};
        const float* factor[kMaxLanes] = {};
        const float* signal[kMaxLanes] = {};
        for (int lane = 0; lane < kMaxLanes; ++lane) {
            if (lane >= count) {
                in[lane] = kNegativeZeros.data();
                continue;
            }
            in[lane] = AudioChannels::read(*units[lane], input);
            factor[lane] = kFactors != Factors::none ? inputFactor(*units[lane], input) : nullptr;
            signal[lane] = kFactors == Factors::signals ? inputSignalFactor(*units[lane], input) : nullptr;
        }
        // Lane `lane`'s samples from `i` on, as `writeAudio` reads them.
        const auto read = [&](int lane, int i) {
            const FloatLanes x = loadLanes(in[lane] + i);
            if (kFactors == Factors::signals && signal[lane])
                return x * loadLanes(signal[lane] + i);
            if (kFactors != Factors::none && factor[lane])
                return x * *factor[lane];
            return x;
        };
        const auto readOne = [&](int lane, int i) {
            if (kFactors == Factors::signals && signal[lane])
                return in[lane][i] * signal[lane][i];
            if (kFactors != Factors::none && factor[lane])
                return in[lane][i] * *factor[lane];
            return in[lane][i];
        };
        stamps[channel] = *bus.stamp;
        const bool fresh = bus.claim();
        float* const samples = bus.samples;
        for (int i = 0; i < whole; i += kLaneCount) {
            FloatLanes before = loadLanes(samples + i);
            asm("" : "+x"(before)); // kept in the loop: as a copy of its own, it would become a call
            storeLanes(held[channel] + i, before);
            FloatLanes sum = fresh ? read(0, i) : before + read(0, i);
#pragma GCC unroll 8
            for (int lane = 1; lane < kMaxLanes; ++lane)
                sum = sum + read(lane, i);
            nan |= sum != sum;
            storeLanes(samples + i, sum);
        }
        for (int i = whole; i < n; ++i) {
            held[channel][i] = samples[i];
            float sum = fresh ? readOne(0, i) : samples[i] + readOne(0, i);
            for (int lane = 1; lane < count; ++lane)
                sum = sum + readOne(lane, i);
            nanAlone |= sum != sum;
            samples[i] = sum;
        }
    }
    if (!anyLane(nan) && !nanAlone)
        return;
    for (uint32_t channel = 0; channel < channels; ++channel) {
        if (const Bus bus = channelBus(first, channel, first.mFixedBus)) {
            std::copy_n(held[channel], n, bus.samples);
            *bus.stamp = stamps[channel];
        }
    }
    oneByOne();
}

/// What `Out` runs in lanes, for either of its calc functions that reads its channels as they are. Adding up the
/// synths' channels saves too little to run synths side by side for it alone.
template <Factors kFactors, UnitCalcFunc kSingle>
constexpr LaneKernel kOutLanes{kSingle, Out_wideLanes<kFactors>, nullptr, false, false, true};
template <Factors kFactors>
constexpr LaneKernel kOutAnyBus =
    kOutLanes<kFactors, detail::wideCalc<Out_next_a<Add, WholeBlock, AudioChannels, kFactors>>>;
template <Factors kFactors>
constexpr LaneKernel kOutFixedBus = kOutLanes<kFactors, detail::wideCalc<Out_next_fixed<Add, kFactors, true>>>;
constexpr LaneKernel kOutKernels[] = {kOutFixedBus<Factors::none>,    kOutFixedBus<Factors::some>,
                                      kOutFixedBus<Factors::signals>, kOutAnyBus<Factors::none>,
                                      kOutAnyBus<Factors::some>,      kOutAnyBus<Factors::signals>};

template <class Mix>
void Out_Ctor(Out& unit) {
    const float number = unit.in0(kBus);
    unit.mFixedBus = unit.isScalarIn(kBus) && number >= 0 ? int64_t{toInt(number)} : -1;
    bool audioChannels = true, factors = false, signals = false;
    for (uint32_t channel = 0; channel < channelsFrom(unit, Out::kFirstChannel); ++channel) {
        audioChannels = audioChannels && unit.isAudioIn(Out::kFirstChannel + channel);
        factors = factors || inputFactor(unit, Out::kFirstChannel + channel);
        signals = signals || inputSignalFactor(unit, Out::kFirstChannel + channel);
    }
    // The factors are set for as long as the synth is folded, which a trace undoes for one block: a kernel that may
    // meet them looks for them in every call.
    if (!unit.isAudio())
        setCalc<Out_next_k<Mix>>(unit);
    else if (audioChannels && signals)
        setOutCalc<Mix, AudioChannels, Factors::signals>(unit);
    else if (audioChannels)
        factors ? setOutCalc<Mix, AudioChannels, Factors::some>(unit) : setOutCalc<Mix, AudioChannels>(unit);
    else if (signals)
        setOutCalc<Mix, AnyChannels, Factors::signals>(unit);
    else
        factors ? setOutCalc<Mix, AnyChannels, Factors::some>(unit) : setOutCalc<Mix, AnyChannels>(unit);
}

struct XOut : Unit {
    enum Input { kCrossfade = kBus + 1, kFirstChannel };

    float mCrossfade;
};

template <class Pass>
void XOut_next_a(XOut& unit, int n) {
    const Pass pass(unit, n);
    if (pass.size == 0)
        return;
    const float next = unit.in0(XOut::kCrossfade);
    const float previous = std::exchange(unit.mCrossfade, next);
    if (next != previous) {
        Ramp<> amount(unit, previous, next);
        amount.slope *= static_cast<float>(1 << unit.mParent->mUpsampleShift);
        writeAudio(unit, XOut::kFirstChannel, MovingCrossfade{amount}, pass);
    } else if (next == 1) {
        writeAudio(unit, XOut::kFirstChannel, Replace{}, pass);
    } else if (next != 0) {
        writeAudio(unit, XOut::kFirstChannel, Crossfade{next}, pass);
    }
}

void XOut_next_k(XOut& unit) { writeControl(unit, XOut::kFirstChannel, Crossfade{unit.in0(XOut::kCrossfade)}); }

void XOut_Ctor(XOut& unit) {
    unit.mCrossfade = unit.in0(XOut::kCrossfade);
    if (unit.isAudio())
        byPass(unit, [&]<class Pass> { setCalc<XOut_next_a<Pass>>(unit); });
    else
        setCalc<XOut_next_k>(unit);
}

} // namespace

void defineBusWriters(UnitInterfaceTable& table) {
    constexpr Folding kChannelFactors{.firstFactorInput = Out::kFirstChannel};
    constexpr SideBySide kWriter{.reach = Reach::busWrite};
    constexpr SideBySide kAdder{.reach = Reach::busWrite, .kernels = kOutKernels};
    defineUnit<Out, Out_Ctor<Add>>(table, "Out", Writes{0}, kChannelFactors, kAdder);
    defineUnit<Out, Out_Ctor<Replace>>(table, "ReplaceOut", Writes{0}, kChannelFactors, kWriter);
    defineUnit<XOut, XOut_Ctor>(table, "XOut", Writes{0});
}

} // namespace zelkor::units
