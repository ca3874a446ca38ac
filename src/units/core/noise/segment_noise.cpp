// Low-frequency noise: a random value for each segment, held or joined by lines or parabolas.
#include "units/core/noise/family.h"
#include "units/core/noise/segments.h"

namespace zelkor::units {
namespace {

template <auto Draw>
struct Steps {
    static constexpr int32_t kShortest = 1;

    // Draws nothing, as the first `begin` sets the level before `next` reads it.
    void prime(RGen&) {}
    void begin(RGen& generator, float) { level = Draw(generator); }
    float next() { return level; }

    float level;
};

struct Lines {
    static constexpr int32_t kShortest = 1;

    void prime(RGen& generator) { level = RGen_NextSignedFloat(generator); }
    // Aims from the level actually reached, so rounding in the sums doesn't build up over
    // segments. From 0 to a drawn 0.5 in 100 samples the slope is 0.005.
    void begin(RGen& generator, float length) { slope = (RGen_NextSignedFloat(generator) - level) / length; }
    // Returns the level before the step, so the target itself is heard as the first sample of the
    // next segment.
    float next() { return std::exchange(level, level + slope); }

    float level, slope;
};

/// From one midpoint of two random values to the next, keeping the slope.
struct Parabolas {
    static constexpr int32_t kShortest = 2;

    void prime(RGen& generator) { draw(generator); }

    void begin(RGen& generator, float length) {
        // Takes the exact midpoint instead of the summed level, which drops the rounding of the
        // last segment. The slope is kept, so the curve has no corner here.
        level = midpoint;
        draw(generator);
        // As `next` bends the slope before it steps, n samples move the level by n * slope + curve
        // * n(n + 1) / 2; this solves that for the new midpoint. From level 0 and slope 0 to 0.6
        // in 2 samples, the curve is 1.2 / 6 = 0.2, and the steps are 0.2 and 0.4.
        curve = ((midpoint - level - length * slope) * 2) / (length * length + length);
    }

    float next() {
        slope += curve;
        return std::exchange(level, level + slope);
    }

    void draw(RGen& generator) {
        const float previous = std::exchange(value, RGen_NextSignedFloat(generator));
        midpoint = (value + previous) * 0.5f;
    }

    float level, slope, curve, value, midpoint;
};

template <class Shape>
struct LFNoise : Unit {
    enum Input { kFrequency };

    Shape mShape;
    SegmentClock mClock;
};

template <class Shape>
void LFNoise_next(LFNoise<Shape>& unit, int n) {
    Shape shape = unit.mShape;
    unit.mClock.run(
        unit, n, unit.in0(unit.kFrequency), Shape::kShortest,
        [&](float length) { shape.begin(randomOf(unit), length); }, [&] { return shape.next(); });
    unit.mShape = shape;
}

template <class Shape>
void LFNoise_Ctor(LFNoise<Shape>& unit) {
    // Must come before the first segment begins, because lines and parabolas start from the primed
    // value.
    unit.mShape.prime(randomOf(unit));
    start<LFNoise_next<Shape>>(unit);
}

template <class Shape>
void defineLFNoise(UnitInterfaceTable& table, std::string_view name, Folding folding = kNoFolding) {
    defineUnit<LFNoise<Shape>, LFNoise_Ctor<Shape>>(table, name, Writes{1}, folding, {.reach = Reach::draws});
}

} // namespace

void defineSegmentNoise(UnitInterfaceTable& table) {
    // A step is a draw, made before the first sample of its segment, whatever the frequency.
    defineLFNoise<Steps<nextSign>>(table, "LFClipNoise", Folding{.neverNaN = true});
    defineLFNoise<Steps<RGen_NextSignedFloat>>(table, "LFNoise0", Folding{.neverNaN = true});
    defineLFNoise<Lines>(table, "LFNoise1");
    defineLFNoise<Parabolas>(table, "LFNoise2");
}

} // namespace zelkor::units
