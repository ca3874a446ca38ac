// What all grains have in common: an envelope, a place in a list, and a way through a buffer.
#pragma once

#include "units/extended/grains/family.h"
#include "units/kit/frames.h"
#include "units/kit/grain.h"
#include "zuzarader/base/rate_limiter.h"

namespace zelkor::units {

inline constexpr double kShortestGrain = 4; ///< samples

/// For the log lines of refused grains, which can come at every other sample.
inline constexpr RateLimiter grainRefusalLog() { return RateLimiter::firstThenEvery(5, 10000); }

/// False, with a log line if `refusals` admits one, for an envelope number beyond the World's buffers.
inline bool checkEnvelopeNumber(World& world, float number, RateLimiter& refusals) {
    const bool outOfRange = number >= static_cast<float>(world.mNumBuffers);
    if (outOfRange && refusals.admit())
        services(world).print(world, "Envelope buffer out of range!\n");
    return !outOfRange;
}

/// A grain's length and loudness: the built-in window, or a buffer stretched over the grain.
class GrainEnvelope {
public:
    /// The buffer that a checked number names; null, for the built-in window, when it is negative.
    static const SndBuf* bufferFor(const World& world, float number) {
        return number < 0 ? nullptr : &world.mBuffers[toInt(number)];
    }

    static bool isUsable(const SndBuf* buffer) { return !buffer || buffer->data; }

    GrainEnvelope() = default;
    GrainEnvelope(const SndBuf* buffer, double length) : remaining(toInt(length)), mBuffer(buffer) {
        if (buffer) {
            mStep = buffer->samples / length;
            mLevel = buffer->data[0];
        } else {
            mWindow = GrainWindow(length);
        }
    }

    /// False while its buffer has no frames.
    bool isUsable() const { return isUsable(mBuffer); }

    /// Calls `sound(i, level)` for the samples from `first` on, up to `end` or to the grain's own end.
    template <class Sound>
    void run(int first, int end, Sound sound) {
        const int last = first + std::min(remaining, end - first);
        GrainEnvelope now = *this;
        for (int i = first; i < last; ++i)
            sound(i, now.mBuffer ? now.nextFromBuffer() : now.mWindow.next());
        now.remaining -= last - first;
        *this = now;
    }

    int32_t remaining = 0; ///< samples

private:
    float nextFromBuffer() {
        mPosition += mStep;
        const int64_t index = toInt(mPosition);
        const auto at = [&](int64_t i) { return mBuffer->data[wrapIndex(i, mBuffer->samples)]; };
        const auto fraction = static_cast<float>(mPosition - static_cast<double>(index));
        return std::exchange(mLevel, linearInterp(fraction, at(index), at(index + 1)));
    }

    const SndBuf* mBuffer = nullptr;
    GrainWindow mWindow;
    double mPosition = 0, mStep = 0;
    float mLevel = 0;
};

/// What a block has done to a grain.
enum class GrainFate {
    continues,
    ends,
    waits, ///< Its envelope buffer is empty. It and the grains after it stand still until that changes.
};

/// The grains that sound, in slots that somebody else owns. One slot always stays free.
template <class Grain>
class GrainList {
public:
    GrainList() = default;
    explicit GrainList(std::span<Grain> slots) : mSlots(slots) {}

    bool isFull() const { return mCount + 1 >= mSlots.size(); }

    /// Keeps a new grain unless it has already ended.
    void add(const Grain& grain) {
        if (grain.envelope.remaining > 0)
            mSlots[mCount++] = grain;
    }

    /// Gives each grain its turn. The last one takes the place of one that ends.
    template <class Turn>
    void advance(Turn turn) {
        for (size_t i = 0; i < mCount;) {
            switch (turn(mSlots[i])) {
            case GrainFate::continues: ++i; break;
            case GrainFate::ends: mSlots[i] = mSlots[--mCount]; break;
            case GrainFate::waits: return;
            }
        }
    }

private:
    std::span<Grain> mSlots;
    size_t mCount = 0;
};

/// A grain's way through a buffer, round and round.
struct Playhead {
    /// Frames for each sample at a playback rate.
    static double stepFor(const Unit& unit, const SndBuf& buffer, float rate) {
        return rate * static_cast<float>(unit.mRate->sampleDur * static_cast<float>(buffer.sampleRate));
    }

    /// Calls `use(next)`, where `next()` gives one sample after the other. The position is kept as a `Position`.
    template <class Position = double, class Use>
    void play(const SndBuf& buffer, int channel, Use use) {
        auto now = static_cast<Position>(position);
        const auto with = [&]<Interpolation kKind> {
            use([&, stride = static_cast<Position>(step)] {
                now = static_cast<Position>(wrapToLength(now, buffer.frames));
                return FrameReader<kKind>(buffer, std::exchange(now, now + stride), true)[channel];
            });
        };
        if (interpolation >= 4)
            with.template operator()<Interpolation::cubic>();
        else if (interpolation >= 2)
            with.template operator()<Interpolation::linear>();
        else
            with.template operator()<Interpolation::none>();
        position = now;
    }

    double position, step;
    int32_t interpolation;
};

} // namespace zelkor::units
