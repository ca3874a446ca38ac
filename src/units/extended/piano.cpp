// MdaPiano: one voice of a sampled piano. The samples are the client's to install; without them it is silent.
#include "units/kit/kit.h"

namespace zelkor::units {
namespace {

/// One recording at 22050 Hz, and the keys that play it.
struct KeyGroup {
    // At `root` the recording plays at its own pitch, before any detuning.
    int32_t root, highestNote;
    int32_t start, end, loopLength;
};

// Ordered by `highestNote`, because `chooseKeyGroup` takes the first group that reaches the note.
// The 999 lets the last one take all higher notes.
constexpr KeyGroup kKeyGroups[] = {
    {36, 37, 0, 36275, 14774},       {40, 41, 36278, 83135, 16268},   {43, 45, 83137, 146756, 33541},
    {48, 49, 146758, 204997, 21156}, {52, 53, 204999, 244908, 17191}, {55, 57, 244910, 290978, 23286},
    {60, 61, 290980, 342948, 18002}, {64, 65, 342950, 391750, 19746}, {67, 69, 391752, 436915, 22253},
    {72, 73, 436917, 468807, 8852},  {76, 77, 468809, 492772, 9693},  {79, 81, 492774, 532293, 10596},
    {84, 85, 532295, 560192, 6011},  {88, 89, 560194, 574121, 3414},  {93, 999, 574123, 586343, 2399},
};
// `Voice::next` reads the entry after its position to interpolate, and that position can be `end`
// itself.
static_assert(std::end(kKeyGroups)[-1].end + 1 < kPianoTableLength);

struct Voice {
    float next(const int16_t* table) {
        position += step;
        // Goes back by whole loops, rounded up, and keeps the fraction. With a loop of 14774, 1
        // beyond the end takes off one loop and 14775 takes off two, so even a large step lands at
        // or before `end`.
        if (const int64_t beyond = (position >> 16) - group->end; beyond > 0)
            position -= (beyond + group->loopLength - 1) / group->loopLength * group->loopLength << 16;
        const int16_t* at = table + (position >> 16);
        // Interpolates by the 16 bits of fraction: halfway between 100 and 200 it reads 150. The
        // position makes the product 64 bits wide, so it cannot overflow.
        const float x = static_cast<float>(at[0] + ((at[1] - at[0]) * (position & 0xffff) >> 16)) * level * 0x1p-15f;
        level *= decay;
        // The filter takes the sum of this sample and the one before, which cancels the highest
        // frequency and doubles a constant input.
        return muffled += muffling * (x + std::exchange(previous, x) - muffled);
    }

    // Never null, so a voice can run before its first note; level 0 then keeps it silent.
    const KeyGroup* group = kKeyGroups;
    int64_t position = 0, step = 0; ///< In the table, with 16 bits of fraction.
    float level = 0, decay = 0.99f;
    float muffling = 0, muffled = 0, previous = 0; ///< A one-pole low-pass.
};

struct MdaPiano : Unit {
    enum Input {
        kFrequency,
        kGate,
        kVelocity,
        kDecay,
        kRelease,
        kHardness,
        kVelocityToHardness,
        kMuffle,
        kVelocityToMuffle,
        kVelocityCurve,
        kStereoWidth,
        kTune,
        kRandomDetune,
        kStretch,
        kSustain,
    };

    float squared(Input input) const { return in0(input) * in0(input); }
    // The factor for each sample, from the natural logarithm of the decay rate in a second. A
    // `logRate` of 0 falls to 1/e in one second at any sample rate.
    float decayAt(double logRate) const { return static_cast<float>(std::exp(-mRate->sampleDur * std::exp(logRate))); }

    Voice mVoice;
    int64_t mNote;
    float mLeftGain, mRightGain;
    float mWidth;
    bool mGateOpen;
    uint32_t mCombPosition;
    float mComb[256]; ///< A short delay, added to one side and taken from the other.
};

/// A harder touch takes the recording of a lower key.
const KeyGroup& chooseKeyGroup(const MdaPiano& unit, float velocity) {
    // Hardness 0.5 shifts nothing, and 0 and 1 shift by -6 and 6 keys. With a shift of 6, note 60
    // takes the group of root 55 in place of root 60.
    int64_t shift = toInt(unit.in0(MdaPiano::kHardness) * 12 - 6);
    if (velocity > 40)
        shift += toInt(unit.in0(MdaPiano::kVelocityToHardness) * 0.12f * (velocity - 40));
    // The search leaves out the last group, so when nothing matches the result is that group and
    // not the end of the array.
    return *std::find_if(kKeyGroups, std::end(kKeyGroups) - 1,
                         [&](const KeyGroup& group) { return group.highestNote + shift >= unit.mNote; });
}

/// In semitones.
float detuning(const MdaPiano& unit) {
    // The remainder by 13 scatters the notes without a random number, so a note is always detuned
    // alike: 64 gives 16 % 13 = 3, thus -3.5 * 0.077, about -0.27 semitones at full detune.
    const int64_t distance = (unit.mNote - 60) * (unit.mNote - 60);
    const float scatter = unit.squared(MdaPiano::kRandomDetune) * 0.077f * (static_cast<float>(distance % 13) - 6.5f);
    const float stretch = (unit.in0(MdaPiano::kStretch) - 0.5f) * 4.34e-4f * static_cast<float>(distance);
    return (unit.in0(MdaPiano::kTune) - 0.5f) + scatter + (unit.mNote > 60 ? stretch : 0);
}

float loudness(const MdaPiano& unit, float velocity) {
    const float curve = unit.in0(MdaPiano::kVelocityCurve);
    // Curve 0 gives an exponent of 0.25, 0.25 gives 1.5 and 1 gives 3; the two slopes meet at
    // 0.25.
    const float sensitivity = 1 + 2 * curve - (curve < 0.25f ? 0.75f - 3 * curve : 0);
    return std::pow(velocity * 0.0078f, sensitivity) * (sensitivity + 0.5f);
}

float muffling(const MdaPiano& unit, float velocity) {
    const float wanted =
        160 * unit.squared(MdaPiano::kMuffle) + 50 + (velocity - 64) * (unit.squared(MdaPiano::kVelocityToMuffle) * 5);
    // The limit of 210 wins over the lower one, which rises with the note and is 70 for note 60.
    // Squared and divided by a rate of 48000, 210 gives a coefficient of about 0.92.
    const float root = std::min(210.0f, std::max(0.25f * static_cast<float>(unit.mNote) + 55, wanted));
    return static_cast<float>(root * root * unit.mRate->sampleDur);
}

/// Low keys to the left, high ones to the right.
void place(MdaPiano& unit, int64_t key) {
    unit.mWidth = unit.squared(MdaPiano::kStereoWidth);
    const float volume = (1.5f - 0.79f * unit.mWidth) * 0.2f;
    const float spread = std::min(0.03f, unit.in0(MdaPiano::kStereoWidth) * 0.04f);
    // The two gains add up to twice the volume for any key. At full width, key 70 gets 0.142 * 1.3
    // on the right and 0.142 * 0.7 on the left.
    unit.mRightGain = volume + volume * spread * static_cast<float>(key - 60);
    unit.mLeftGain = 2 * volume - unit.mRightGain;
}

void noteOn(MdaPiano& unit) {
    // Rounds to the nearest note: 440 Hz gives 69. It must be set first, as the helpers below read
    // `mNote`.
    unit.mNote = std::max(toInt(std::log2(unit.in0(MdaPiano::kFrequency) * 0.0022727272f) * 12 + 69 + 0.5f), 0);
    const auto velocity = static_cast<float>(toInt(unit.in0(MdaPiano::kVelocity)));
    // Limits only the decay and the stereo place; the recording and the pitch follow the unclamped
    // note.
    const int64_t key = std::clamp<int64_t>(unit.mNote, 12, 108);
    const KeyGroup& group = chooseKeyGroup(unit, velocity);
    const auto ratio =
        static_cast<float>(std::exp(0.05776226505 * (static_cast<float>(unit.mNote - group.root) + detuning(unit))));
    const float decay = unit.in0(MdaPiano::kDecay);
    // A larger value lowers the decay rate: 0 gives 0.25, 0.5 gives 1 and 1 gives 2.
    const float length = 2 * decay + (2 * decay < 1 ? 0.25f - 0.5f * decay : 0);

    // Replaces the whole voice, so the filter starts from 0 too. At 44100 Hz and a ratio of 1 the
    // step is 32768, half a table entry for each sample.
    unit.mVoice = {
        .group = &group,
        .position = int64_t{group.start} << 16,
        .step = toInt(65536 * static_cast<float>(22050 * unit.mRate->sampleDur * ratio)),
        .level = loudness(unit, velocity),
        .decay = unit.decayAt(0.033 * static_cast<double>(std::max<int64_t>(key, 44)) - 0.6 - length),
        .muffling = muffling(unit, velocity),
    };
    place(unit, key);
}

void noteOff(MdaPiano& unit) {
    constexpr int kLowestUndampedNote = 94;
    // The pedal is looked at only as the gate closes. Notes from 94 up keep the decay they began
    // with.
    if (!(unit.in0(MdaPiano::kSustain) > 0) && unit.mNote < kLowestUndampedNote)
        unit.mVoice.decay =
            unit.decayAt(2 + 0.017 * static_cast<double>(unit.mNote) - 2 * unit.in0(MdaPiano::kRelease));
}

void MdaPiano_next(MdaPiano& unit, int n) {
    // The gate is tracked even while there is no table, so a gate that opened then starts no note
    // when the samples arrive.
    const bool wasOpen = std::exchange(unit.mGateOpen, unit.in0(MdaPiano::kGate) > 0);
    const std::span<const int16_t> table = World_PianoWavetable(*unit.mWorld);
    if (table.size() < kPianoTableLength)
        return services(unit).clearUnitOutputs(unit, n);
    if (unit.mGateOpen != wasOpen)
        unit.mGateOpen ? noteOn(unit) : noteOff(unit);

    // The masks make rings of 256 or 128 samples, so the delay stays near 2.7 ms at 96000 Hz and
    // 2.6 ms at 48000 Hz.
    const uint32_t combMask = unit.mRate->sampleRate > 64000 ? 255 : 127;
    float* leftOut = unit.out(0);
    float* rightOut = unit.out(1);
    Voice voice = unit.mVoice;
    for (int i = 0; i < n; ++i) {
        const float sample = voice.next(table.data());
        const float left = sample * unit.mLeftGain, right = sample * unit.mRightGain;
        unit.mComb[unit.mCombPosition++ & combMask] = left + right;
        // The position has moved on by one, so this reads the oldest sample in the ring, 255 or
        // 127 samples back. With opposite signs below, the echo cancels when the sides are added.
        const float echo = unit.mWidth * unit.mComb[unit.mCombPosition & combMask];
        leftOut[i] = left + echo;
        rightOut[i] = right - echo;
    }
    unit.mVoice = voice;
}

} // namespace

void PianoUnits_Load(UnitInterfaceTable& table) {
    defineUnit<MdaPiano, start<MdaPiano_next>>(table, "MdaPiano", kEveryOutput);
}

} // namespace zelkor::units
