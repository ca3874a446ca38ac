// SendPeakRMS: the peak and the RMS of some channels, sent to the clients at every tick of a steady rate.
#include "units/extended/triggers/family.h"
#include "units/kit/input_text.h"

namespace zelkor::units {
namespace {

/// What one channel has done since the last tick.
struct Tally {
    void add(float x) {
        peak = std::max(peak, std::abs(x));
        squares += x * x;
    }

    void add(const float* samples, int count) {
        Tally total = *this;
        if (count % 16 == 0) {
            // Four tallies side by side, which vectorises.
            float peaks[4] = {};
            float sums[4] = {};
            for (int i = 0; i < count; i += 4) {
                for (int lane = 0; lane < 4; ++lane) {
                    peaks[lane] = std::max(peaks[lane], std::abs(samples[i + lane]));
                    sums[lane] += samples[i + lane] * samples[i + lane];
                }
            }
            total.peak = std::max({peak, peaks[0], peaks[1], peaks[2], peaks[3]});
            total.squares += (sums[0] + sums[1]) + (sums[2] + sums[3]);
        } else {
            for (int i = 0; i < count; ++i)
                total.add(samples[i]);
        }
        *this = total;
    }

    float peak = 0;
    float squares = 0;
};

struct SendPeakRMS : Unit {
    enum Input { kReplyRate, kPeakLag, kID, kChannelCount, kChannels };
    InputText name;
    PoolArray<Tally> tallies;
    PoolArray<float> reply; ///< For each channel, the lagged peak and the RMS of the last tick.
    float lag;
    int32_t framesPerTick;
    int32_t blocksPerTick;
    int32_t untilTick; ///< Frames for an audio-rate unit, blocks for any other.
};

/// Adds a stretch of the block. A channel that is not audio rate counts once in a block.
void scan(SendPeakRMS& unit, int offset, int count) {
    uint32_t input = SendPeakRMS::kChannels;
    for (Tally& tally : unit.tallies) {
        if (unit.isAudioIn(input))
            tally.add(unit.in(input) + offset, count);
        else if (offset == 0)
            tally.add(unit.in0(input));
        ++input;
    }
}

void tick(SendPeakRMS& unit) {
    for (uint32_t channel = 0; channel < unit.tallies.size(); ++channel) {
        const auto [peak, squares] = std::exchange(unit.tallies[channel], {});
        const int32_t count =
            unit.isAudioIn(SendPeakRMS::kChannels + channel) ? unit.framesPerTick : unit.blocksPerTick;
        float& lagged = unit.reply[2 * channel];
        lagged = peak >= lagged ? peak : (lagged - peak) * unit.lag + peak;
        unit.reply[2 * channel + 1] = std::sqrt(squares / static_cast<float>(count));
    }
    services(unit).sendNodeReply(*unit.mParent, toInt(unit.in0(SendPeakRMS::kID)), unit.name.c_str(), unit.reply);
    unit.untilTick = unit.isAudio() ? unit.framesPerTick : unit.blocksPerTick;
}

void SendPeakRMS_next_audio(SendPeakRMS& unit, int n) {
    // A tick that ends with a block which it fills is sent at the start of the next one.
    const bool fillsBlock = unit.untilTick >= n;
    if (unit.untilTick == 0)
        tick(unit);
    for (int offset = 0; offset < n;) {
        const int count = std::min(n - offset, unit.untilTick);
        scan(unit, offset, count);
        offset += count;
        unit.untilTick -= count;
        if (unit.untilTick == 0 && !fillsBlock)
            tick(unit);
    }
    services(unit).clearUnitOutputs(unit, n);
}

void SendPeakRMS_next_control(SendPeakRMS& unit) {
    if (--unit.untilTick == 0)
        tick(unit);
    scan(unit, 0, unit.mParent->mAudioRate->blockLength);
}

void SendPeakRMS_Ctor(SendPeakRMS& unit) {
    constexpr const char* kName = "SendPeakRMS";
    const int32_t channels = toInt(unit.in0(SendPeakRMS::kChannelCount));
    if (channels < 0)
        return failTooFew(unit, kName, "inputs");
    if (!unit.name.read(unit, SendPeakRMS::kChannels + static_cast<uint32_t>(channels), kName))
        return;
    if (!unit.tallies.allocate(*unit.mWorld, channels) || !unit.reply.allocate(*unit.mWorld, 2 * unit.tallies.size()))
        return failAllocation(unit, kName);

    const float rate = unit.in0(SendPeakRMS::kReplyRate);
    const float lagTime = unit.in0(SendPeakRMS::kPeakLag);
    unit.framesPerTick = std::max(1, toInt(unit.mParent->mAudioRate->sampleRate / rate));
    unit.blocksPerTick = std::max(1, toInt(unit.mRate->blockRate / rate));
    unit.untilTick = unit.isAudio() ? unit.framesPerTick : unit.blocksPerTick;
    unit.lag = lagTime == 0 ? 0 : static_cast<float>(std::exp(kLog001 / (lagTime * rate)));
    if (unit.isAudio())
        setCalc<SendPeakRMS_next_audio>(unit);
    else
        setCalc<SendPeakRMS_next_control>(unit);
}

} // namespace

void defineLevelMeter(UnitInterfaceTable& table) {
    defineUnit<SendPeakRMS, SendPeakRMS_Ctor>(table, "SendPeakRMS", kEveryOutput);
}

} // namespace zelkor::units
