// Noise with a new value at every sample. A colour is its state and one step of it.
#include "engine/random_lanes.h"
#include "engine/random_streams.h"
#include "units/core/noise/family.h"
#include "units/kit/lanes.h"

namespace zelkor::units {
namespace {

// A colour whose sample is a function `of` one draw's word alone can take its words from the generator's lanes.

struct White {
    float of(uint32_t bits) const { return signedFloatOf(bits); }
    [[gnu::always_inline]] FloatLanes of(WordLanes bits) const {
        return std::bit_cast<FloatLanes>(bits >> 9 | 0x40000000) - 3.0f;
    }
    float next(RGen& generator) const { return of(RGen_NextBits(generator)); }
};

struct Clip {
    float of(uint32_t bits) const { return signOf(bits); }
    [[gnu::always_inline]] FloatLanes of(WordLanes bits) const {
        return std::bit_cast<FloatLanes>((bits & 0x80000000) | 0x3f800000);
    }
    float next(RGen& generator) const { return of(RGen_NextBits(generator)); }
};

// A colour whose sample follows from its state and a draw or two computes it `of` the sample's `kDraws` words, which
// may have been drawn in lanes beforehand.

/// Flips one bit of a word at random.
struct Gray {
    static constexpr int kDraws = 1;
    float of(const uint32_t* bits) {
        word ^= 1u << (bits[0] & 31);
        return static_cast<float>(static_cast<int32_t>(word)) * 0x1p-31f;
    }
    float next(RGen& generator) {
        const uint32_t bits = RGen_NextBits(generator);
        return of(&bits);
    }

    uint32_t word;
};

/// A sum of sixteen dice, each thrown half as often as the one before, and one that is thrown every time.
struct Pink {
    static constexpr int kUnusedBits = 13;

    void throwAll(RGen& generator) {
        for (uint32_t& die : dice)
            total += die = RGen_NextBits(generator) >> kUnusedBits;
    }

    /// The die to throw again and its new face, then the one that is thrown every time.
    static constexpr int kDraws = 2;
    float of(const uint32_t* bits) {
        uint32_t& die = dice[std::countr_zero(bits[0]) & 15];
        total -= die;
        total += die = bits[0] >> kUnusedBits;
        // The sum is the mantissa of a float from 2 upwards.
        return std::bit_cast<float>(0x40000000 + total + (bits[1] >> kUnusedBits)) - 3;
    }
    float next(RGen& generator) {
        const uint32_t bits[kDraws] = {RGen_NextBits(generator), RGen_NextBits(generator)};
        return of(bits);
    }

    uint32_t dice[16];
    uint32_t total;
};

/// A random walk between -1 and 1.
struct Brown {
    static constexpr int kDraws = 1;
    float of(const uint32_t* bits) {
        level += signedFloatOf(bits[0]) * 0.125f;
        return level = level > 1 ? 2 - level : level < -1 ? -2 - level : level;
    }
    float next(RGen& generator) {
        const uint32_t bits = RGen_NextBits(generator);
        return of(&bits);
    }

    float level;
};

/// Impulses at random times, from 0 to 1 or from -1 to 1.
template <bool kBipolar>
struct Impulses {
    /// A probability so small that the scale overflows lets only a draw of 0 through, which stays 0: the scale is
    /// kept finite so that it does not become 0 times infinity.
    void setProbability(float perSample) {
        threshold = perSample;
        scale = perSample > 0 ? std::min((kBipolar ? 2 : 1) / perSample, std::numeric_limits<float>::max()) : 0;
    }

    float of(uint32_t bits) const {
        const float z = unitFloatOf(bits);
        return z < threshold ? z * scale - (kBipolar ? 1 : 0) : 0;
    }
    [[gnu::always_inline]] FloatLanes of(WordLanes bits) const {
        const FloatLanes z = std::bit_cast<FloatLanes>(bits >> 9 | 0x3f800000) - 1.0f;
        return z < threshold ? z * scale - (kBipolar ? 1.0f : 0.0f) : 0.0f;
    }
    float next(RGen& generator) const { return of(RGen_NextBits(generator)); }

    float threshold;
    float scale;
};

template <class Colour>
struct Noise : Unit {
    Colour mColour;
};

template <class Colour>
void Noise_next(Noise<Colour>& unit, int n) {
    LocalRandom generator(unit);
    Colour colour = unit.mColour;
    std::generate_n(unit.out(), n, [&] { return colour.next(generator); });
    unit.mColour = colour;
}

/// `Noise_next` for a colour of one word a sample, with the words of each whole group drawn in lanes and turned into
/// samples eight at a time.
template <class Colour>
void Noise_next_lanes(Noise<Colour>& unit, int n) {
    LocalRandom generator(unit);
    const Colour colour = unit.mColour;
    float* out = unit.out();
    const int groups = n / kDrawGroup;
    RGen_NextGroupsInLanes(generator, groups, [&](int group, const std::array<WordLanes, kDrawLanes>& rows) {
#pragma GCC unroll 8
        for (int j = 0; j < kDrawLanes; ++j)
            storeLanes(out + kDrawGroup * group + kDrawLanes * j, colour.of(rows[j]));
    });
    std::generate(out + groups * kDrawGroup, out + n, [&] { return colour.next(generator); });
}

/// `Noise_next` for a colour of `kDraws` words a sample, with the words of up to `kDrawnSamples` samples at a time
/// drawn in lanes first.
template <class Colour>
void Noise_next_drawn(Noise<Colour>& unit, int n) {
    constexpr int kDrawnSamples = 256;
    LocalRandom generator(unit);
    Colour colour = unit.mColour;
    float* out = unit.out();
    uint32_t words[Colour::kDraws * kDrawnSamples];
    for (int start = 0; start < n; start += kDrawnSamples) {
        const int length = std::min(n - start, kDrawnSamples);
        RGen_NextWordsInLanes(generator, words, Colour::kDraws * length);
        for (int i = 0; i < length; ++i)
            out[start + i] = colour.of(words + Colour::kDraws * i);
    }
    unit.mColour = colour;
}

// A colour of `kDraws` words a sample may also walk in lanes, one synth in each, as `Lanes`: `take` and `keep` move a
// synth's state into its lane and back, and `next` gives a sample of every lane from the lanes' draws.

/// Sixteen dice and a total in each lane. The dice of all lanes lie in one array, die d of lane j at 8d + j, so that
/// the lanes of one sample never meet; each lane's die is read and thrown one lane at a time.
struct PinkLanes {
    using Colour = Pink;

    [[gnu::always_inline]] void take(int lane, const Pink& pink) {
        for (int die = 0; die < 16; ++die)
            dice[kLaneCount * die + lane] = pink.dice[die];
        totals[lane] = pink.total;
    }
    [[gnu::always_inline]] void keep(int lane, Pink& pink) const {
        for (int die = 0; die < 16; ++die)
            pink.dice[die] = dice[kLaneCount * die + lane];
        pink.total = totals[lane];
    }
    [[gnu::always_inline]] FloatLanes next(RGenStreams& streams) {
        const WordLanes bits = streams.next(), every = streams.next();
        const WordLanes at = (countrZeroInLanes(bits) & 15) * kLaneCount + WordLanes{0, 1, 2, 3, 4, 5, 6, 7},
                        faces = bits >> Pink::kUnusedBits;
        WordLanes thrown{};
#pragma GCC unroll 8
        for (int lane = 0; lane < kLaneCount; ++lane) {
            uint32_t& die = dice[at[lane]];
            thrown[lane] = die;
            die = faces[lane];
        }
        totals += faces - thrown;
        return std::bit_cast<FloatLanes>(0x40000000 + totals + (every >> Pink::kUnusedBits)) - 3.0f;
    }

    uint32_t dice[16 * kLaneCount];
    WordLanes totals{};
};

struct GrayLanes {
    using Colour = Gray;

    [[gnu::always_inline]] void take(int lane, const Gray& gray) { words[lane] = gray.word; }
    [[gnu::always_inline]] void keep(int lane, Gray& gray) const { gray.word = words[lane]; }
    [[gnu::always_inline]] FloatLanes next(RGenStreams& streams) {
        words ^= 1u << (streams.next() & 31);
        return __builtin_convertvector(__builtin_convertvector(words, IntLanes), FloatLanes) * 0x1p-31f;
    }

    WordLanes words{};
};

struct BrownLanes {
    using Colour = Brown;

    [[gnu::always_inline]] void take(int lane, const Brown& brown) { levels[lane] = brown.level; }
    [[gnu::always_inline]] void keep(int lane, Brown& brown) const { brown.level = levels[lane]; }
    [[gnu::always_inline]] FloatLanes next(RGenStreams& streams) {
        levels += (std::bit_cast<FloatLanes>(streams.next() >> 9 | 0x40000000) - 3.0f) * 0.125f;
        return levels = levels > 1 ? 2 - levels : levels < -1 ? -2 - levels : levels;
    }

    FloatLanes levels{};
};

/// `Noise_next_drawn<Colour>` of `count` synths at once, one in each lane: each lane draws its synth's words as the
/// synth would draw them in turn. Lanes beyond the synths start from the last one's state and are neither written nor
/// kept. With `handed`, the samples go there as a block of lanes (see `UnitLanesHandFunc`) and not to the outputs.
template <class Lanes>
ZELKOR_WIDE_VECTORS void DrawnNoise_hand(Unit* const* units, int count, int n, const float*, float* handed) {
    using Colour = typename Lanes::Colour;
    const uint32_t perLane = Colour::kDraws * static_cast<uint32_t>(n);
    if (perLane >> kSkipPowers) {
        for (int lane = 0; lane < count; ++lane)
            units[lane]->mCalcFunc(*units[lane], n);
        if (handed)
            for (int lane = 0; lane < kLaneCount; ++lane)
                copyToLane(handed, lane, units[std::min(lane, count - 1)]->out(), n);
        return;
    }
    Noise<Colour>* records[kLaneCount];
    RGen* generators[kLaneCount];
    float* out[kLaneCount];
    Lanes lanes;
    for (int lane = 0; lane < kLaneCount; ++lane) {
        Noise<Colour>& record = static_cast<Noise<Colour>&>(*units[std::min(lane, count - 1)]);
        records[lane] = &record;
        generators[lane] = &randomOf(record);
        out[lane] = record.out();
        lanes.take(lane, record.mColour);
    }
    RGenStreams streams(generators, count, perLane);
    // Handed on, the samples go as they come, a vector of the lanes each; written to the outputs, those of a stretch
    // first and then turned round, so that the walk holds no rows in registers.
    if (handed) {
        for (int i = 0; i < n; ++i)
            storeLanes(handed + i * kLaneCount, lanes.next(streams));
    } else {
        constexpr int kStretch = 64;
        FloatLanes rows[kStretch];
        for (int start = 0; start < n; start += kStretch) {
            const int length = std::min(n - start, kStretch);
            for (int i = 0; i < length; ++i)
                rows[i] = lanes.next(streams);
            const int whole = length / kLaneCount * kLaneCount;
            for (int i = 0; i < whole; i += kLaneCount) {
                FloatLanes turned[kLaneCount];
#pragma GCC unroll 8
                for (int k = 0; k < kLaneCount; ++k)
                    turned[k] = rows[i + k];
                transposeLanes(turned);
#pragma GCC unroll 8
                for (int lane = 0; lane < kLaneCount; ++lane)
                    if (lane < count)
                        storeLanes(out[lane] + start + i, turned[lane]);
            }
            for (int i = whole; i < length; ++i)
                for (int lane = 0; lane < count; ++lane)
                    out[lane][start + i] = rows[i][lane];
        }
    }
    streams.store();
    for (int lane = 0; lane < count; ++lane)
        lanes.keep(lane, records[lane]->mColour);
}

template <class Lanes>
ZELKOR_WIDE_VECTORS void DrawnNoise_lanes(Unit* const* units, int count, int n) {
    DrawnNoise_hand<Lanes>(units, count, n, nullptr, nullptr);
}

template <class Lanes>
constexpr LaneKernel kDrawnNoiseLanes[] = {{detail::wideCalc<Noise_next_drawn<typename Lanes::Colour>>,
                                            DrawnNoise_lanes<Lanes>, DrawnNoise_hand<Lanes>, false, true}};

template <class Colour>
void DrawnNoise_Ctor(Noise<Colour>& unit) {
    setWideCalc<Noise_next<Colour>, Noise_next_drawn<Colour>>(unit);
    computeFirstSample(unit);
}

template <class Colour>
void LaneNoise_Ctor(Noise<Colour>& unit) {
    setWideCalc<Noise_next<Colour>, Noise_next_lanes<Colour>>(unit);
    computeFirstSample(unit);
}

void PinkNoise_Ctor(Noise<Pink>& unit) {
    unit.mColour.throwAll(randomOf(unit));
    DrawnNoise_Ctor(unit);
}

void BrownNoise_Ctor(Noise<Brown>& unit) {
    unit.out0() = unit.mColour.level = RGen_NextSignedFloat(randomOf(unit));
    setWideCalc<Noise_next<Brown>, Noise_next_drawn<Brown>>(unit);
}

template <bool kBipolar>
struct Dust : Noise<Impulses<kBipolar>> {
    enum Input { kDensity };
};

template <bool kBipolar, auto Next>
void Dust_next(Dust<kBipolar>& unit, int n) {
    unit.mColour.setProbability(static_cast<float>(unit.in0(unit.kDensity) * unit.mRate->sampleDur));
    Next(unit, n);
}

template <bool kBipolar>
void Dust_Ctor(Dust<kBipolar>& unit) {
    using Colour = Impulses<kBipolar>;
    setWideCalc<Dust_next<kBipolar, Noise_next<Colour>>, Dust_next<kBipolar, Noise_next_lanes<Colour>>>(unit);
    computeFirstSample(unit);
}

} // namespace

void defineColouredNoise(UnitInterfaceTable& table) {
    // White, clip, gray and pink noise make every sample from whole words alone, in either kernel; the brown walk
    // starts from such a sample and folds every step back between -1 and 1. None has an input that could bring in a
    // NaN. Dust gives 0 but where a draw in [0, 1) lies below the probability p, and then the draw times a scale,
    // minus 1 for Dust2: for a NaN or a p of 0 or below no draw lies below it, an infinite p has a scale of 0, and a
    // finite one a finite scale, which a draw below 1 keeps finite.
    constexpr Folding kNeverNaN{.neverNaN = true};
    constexpr SideBySide kDraws{.reach = Reach::draws};
    defineUnit<Noise<White>, LaneNoise_Ctor<White>>(table, "WhiteNoise", Writes{1}, kNeverNaN, kDraws);
    defineUnit<Noise<Clip>, LaneNoise_Ctor<Clip>>(table, "ClipNoise", Writes{1}, kNeverNaN, kDraws);
    // The walks of gray, pink and brown noise draw the words of all their synths in turn, in lanes.
    const auto walks = [kDraws](std::span<const LaneKernel> kernels) {
        SideBySide walk = kDraws;
        walk.kernels = kernels;
        return walk;
    };
    defineUnit<Noise<Gray>, DrawnNoise_Ctor<Gray>>(table, "GrayNoise", Writes{1}, kNeverNaN,
                                                   walks(kDrawnNoiseLanes<GrayLanes>));
    defineUnit<Noise<Pink>, PinkNoise_Ctor>(table, "PinkNoise", Writes{1}, kNeverNaN,
                                            walks(kDrawnNoiseLanes<PinkLanes>));
    defineUnit<Noise<Brown>, BrownNoise_Ctor>(table, "BrownNoise", Writes{1}, kNeverNaN,
                                              walks(kDrawnNoiseLanes<BrownLanes>));
    defineUnit<Dust<false>, Dust_Ctor<false>>(table, "Dust", Writes{1}, kNeverNaN, kDraws);
    defineUnit<Dust<true>, Dust_Ctor<true>>(table, "Dust2", Writes{1}, kNeverNaN, kDraws);
}

} // namespace zelkor::units
