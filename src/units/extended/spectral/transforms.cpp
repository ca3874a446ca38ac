// The ends of a chain: FFT and FFTTrigger start one, and IFFT turns it back into sound.
#include "units/extended/spectral/chain.h"
#include "units/kit/fft_plan.h"

#include <bit>

namespace zelkor::units {
namespace {

/// These units mostly run at control rate, but count in the samples of their synth.
int32_t synthBlockLength(const Unit& unit) { return unit.mParent->mAudioRate->blockLength; }

// The sign test matters for the most negative int32, which as an unsigned number has a single bit
// set and would pass.
bool isPowerOfTwo(int32_t size) { return size > 0 && std::has_single_bit(static_cast<uint32_t>(size)); }

// What `FFT` and `IFFT` share. `FFTBase_Ctor` must settle the sizes before `allocate` uses them,
// and the derived constructor installs its working calc function only when both succeed.
struct FFTBase : Unit {
    enum Input { kBuffer };

    /// A command may have freed the buffer since the unit was built, or given it another size.
    bool bufferFits() const { return buffer->data && buffer->samples == fullSize; }

    // On false the plan may exist without the window, so the caller must not install a calc
    // function that uses them.
    [[nodiscard]] bool allocate(float windowKind) {
        return plan.make(*mWorld, fullSize, windowSize, fftWindowOf(std::clamp(toInt(windowKind), -1, 1))) &&
               window.allocate(*mWorld, windowSize);
    }

    SndBuf* buffer;
    int32_t bufferNumber;
    // The buffer's samples at construction, and the length of the transform. `bufferFits` compares
    // the buffer with it later.
    int32_t fullSize;
    // Once accepted, a power of two, a multiple of the synth's block and at most `fullSize`.
    int32_t windowSize;
    int32_t position; ///< Samples since the last frame.
    PoolFftPlan plan;
    PoolArray<float> window; ///< The input that is being gathered, or the sum of the overlapping output.
};

/// Finds the buffer and settles the sizes. When they will not do, it says why.
bool FFTBase_Ctor(FFTBase& unit, uint32_t windowSizeInput) {
    const auto refuse = [&](const char* format, auto... numbers) {
        services(unit).print(*unit.mWorld, format, numbers...);
        return false;
    };
    unit.bufferNumber = toInt(unit.in0(FFTBase::kBuffer));
    unit.buffer = Unit_LookupBuffer(unit, unit.in0(FFTBase::kBuffer));
    if (!unit.buffer)
        return refuse("FFTBase_Ctor error: invalid buffer number: %i.\n", unit.bufferNumber);
    if (!unit.buffer->data)
        return refuse("FFTBase_Ctor error: Buffer %i not initialised.\n", unit.bufferNumber);

    // Zero or less asks for the whole buffer, and a larger request is cut to it: with 1024
    // samples, 0 and 4096 both give 1024, while 512 stays 512.
    const int32_t wanted = toInt(unit.in0(windowSizeInput));
    const int32_t block = synthBlockLength(unit);
    unit.fullSize = unit.buffer->samples;
    unit.windowSize = wanted > 0 ? std::min(wanted, unit.fullSize) : unit.fullSize;
    if (!isPowerOfTwo(unit.fullSize))
        return refuse("FFTBase_Ctor error: buffer size (%i) not a power of two.\n", unit.fullSize);
    if (!isPowerOfTwo(unit.windowSize))
        return refuse("FFTBase_Ctor error: audio frame size (%i) not a power of two.\n", unit.windowSize);
    // `chooseHopSize` relies on this: when the window is a whole number of blocks, a hop of one
    // block fits in it.
    if (std::cmp_less(unit.windowSize, kSmallestFft) || unit.windowSize % block != 0)
        return refuse("FFTBase_Ctor error: audio frame size (%i) not a multiple of the block size (%i).\n",
                      unit.windowSize, block);
    return true;
}

struct FFT : FFTBase {
    enum Input { kSignal = 1, kHop, kWindowKind, kActive, kWindowSize };

    int32_t hopSize;
    // A block for an audio input, otherwise 1. With blocks of 64, a hop of 512 takes 8 calls or
    // 512.
    int32_t samplesPerCall;
};

// Gathers each hop at the end of the window, behind the older input. A completed hop puts a
// spectrum in the buffer and the buffer's number at the output; until then the output is
// `kNoFrame`.
void FFT_next(FFT& unit) {
    float* window = unit.window.data();
    float* newest = unit.window.end() - unit.hopSize;
    std::copy_n(unit.in(FFT::kSignal), unit.samplesPerCall, newest + unit.position);
    // Read before the output is written, because an input and the output may share memory.
    const bool active = unit.in0(FFT::kActive) > 0;
    unit.out0() = kNoFrame;

    unit.position += unit.samplesPerCall;
    if (unit.position < unit.hopSize)
        return;
    // Reset even when the buffer no longer fits, or the next call would copy its input past the
    // end of the window.
    unit.position = 0;
    if (!unit.bufferFits())
        return;
    if (active) {
        services(unit).fftForward(*unit.plan, window, unit.buffer->data);
        unit.buffer->coord = Coord::complex;
        unit.out0() = static_cast<float>(unit.bufferNumber);
    }
    // Slides while inactive too, so the first frame after a pause holds recent input. The ranges
    // may overlap, which `std::copy` allows when moving towards the front.
    std::copy(window + unit.hopSize, unit.window.end(), window);
}

/// A whole number of blocks, from one up to the window.
int32_t chooseHopSize(const FFT& unit) {
    const float wanted = unit.in0(FFT::kHop);
    const float fraction = wanted < 1 ? std::max(wanted, 0.0f) : 1;
    const int32_t hop = toInt(static_cast<float>(unit.windowSize) * fraction);
    const int32_t block = synthBlockLength(unit);
    if (hop < block) {
        services(unit).print(*unit.mWorld,
                             "FFT_Ctor: hopsize smaller than KV's block size (%i) - automatically corrected.\n", hop);
        return block;
    }
    if (hop % block != 0)
        services(unit).print(
            *unit.mWorld,
            "FFT_Ctor: hopsize (%i) not an exact multiple of KV's block size (%i) - automatically corrected.\n", hop,
            block);
    // Rounds down to whole blocks, so `position` lands exactly on the hop. A window of 1024 and a
    // fraction of 0.3 give 307, which becomes 256 with blocks of 64.
    return hop - hop % block;
}

void FFT_Ctor(FFT& unit) {
    const float chain = unit.in0(FFTBase::kBuffer);
    // Set before any check, so that a refused buffer or size leaves a unit that reports no frames.
    setCalc<NoFrame_next>(unit);
    if (FFTBase_Ctor(unit, FFT::kWindowSize)) {
        unit.hopSize = chooseHopSize(unit);
        unit.samplesPerCall = unit.isAudioIn(FFT::kSignal) ? synthBlockLength(unit) : 1;
        if (unit.allocate(unit.in0(FFT::kWindowKind)))
            setCalc<FFT_next>(unit);
        else
            failChainAllocation(unit, "FFT_Ctor");
    }
    // Sent even after a refusal, since units further down, such as `IFFT`, look up the buffer by
    // this number in their own constructors.
    unit.out0() = chain;
}

struct IFFT : FFTBase {
    enum Input { kChain, kWindowKind, kWindowSize };
};

/// Uses up the frame: the buffer is left with the window of signal.
void overlapAdd(IFFT& unit) {
    float* signal = unit.buffer->data;
    // Units earlier in the chain may have left the bins polar, and the inverse transform needs
    // them complex.
    SpectralFrame_ToComplex(*unit.buffer);
    services(unit).fftInverse(*unit.plan, signal, signal);

    float* sum = unit.window.data();
    const int32_t played = std::exchange(unit.position, 0);
    const int32_t left = unit.windowSize - played;
    // Drops the played samples and adds the new frame to the rest. With a window of 1024 and 512
    // played, the old sums from 512 on move to the front and gain the first half of the signal;
    // the second half is then copied in behind them. Reading never falls behind writing, so this
    // works in place.
    for (int32_t i = 0; i < left; ++i)
        sum[i] = sum[i + played] + signal[i];
    std::copy_n(signal + left, played, sum + left);
}

void IFFT_next(IFFT& unit, int n) {
    if (unit.in0(IFFT::kChain) >= 0 && unit.bufferFits())
        overlapAdd(unit);
    // Without a new frame the sum runs out, and the output is silent until `overlapAdd` resets
    // `position`. The test also keeps `position` within the window, so `left` is never negative.
    if (unit.position + n > unit.windowSize)
        return ZeroOutput_next(unit, n);
    std::copy_n(unit.window.data() + unit.position, n, unit.out());
    unit.position += n;
}

void IFFT_Ctor(IFFT& unit) {
    if (!FFTBase_Ctor(unit, IFFT::kWindowSize))
        return silence(unit);
    if (!unit.allocate(unit.in0(IFFT::kWindowKind)))
        return failAllocation(unit, "IFFT_Ctor");
    setCalc<IFFT_next>(unit);
    unit.out0() = 0;
}

struct FFTTrigger : Unit {
    enum Input { kBuffer, kHop, kPolar };

    float bufferNumber;
    int32_t pause; ///< Blocks without a frame between two with one.
    int32_t countdown;
};

void FFTTrigger_next(FFTTrigger& unit) {
    // A frame falls due at 0, and the same call reloads the countdown.
    const bool due = unit.countdown == 0;
    unit.countdown = due ? unit.pause : unit.countdown - 1;
    unit.out0() = due ? unit.bufferNumber : kNoFrame;
}

void FFTTrigger_Ctor(FFTTrigger& unit) {
    const float chain = unit.in0(FFTTrigger::kBuffer);
    if (SndBuf* buffer = Unit_LookupBuffer(unit, chain)) {
        const float hopSize = unit.in0(FFTTrigger::kHop) * static_cast<float>(buffer->samples);
        // A buffer of 1024, a hop of 0.5 and blocks of 64 give 8 blocks, so a pause of 7. A hop
        // under one block gives a pause of 0, which is a frame on every call.
        unit.countdown = unit.pause = std::max(toInt(hopSize / static_cast<float>(synthBlockLength(unit))), 1) - 1;
        unit.bufferNumber = static_cast<float>(toInt(chain));
        // No transform runs here to mark the buffer, and later units convert the bins or leave
        // them alone according to this mark.
        buffer->coord = unit.in0(FFTTrigger::kPolar) == 1 ? Coord::polar : Coord::complex;
        setCalc<FFTTrigger_next>(unit);
    } else {
        setCalc<NoFrame_next>(unit);
    }
    unit.out0() = chain;
}

} // namespace

void FFTUnits_Load(UnitInterfaceTable& table) {
    defineUnit<FFT, FFT_Ctor>(table, "FFT");
    defineUnit<IFFT, IFFT_Ctor>(table, "IFFT");
    defineUnit<FFTTrigger, FFTTrigger_Ctor>(table, "FFTTrigger");
}

} // namespace zelkor::units
