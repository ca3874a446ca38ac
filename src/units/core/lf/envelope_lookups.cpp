// Breakpoint envelopes without a gate: IEnvGen reads one at any position, and the generator "env" draws one in a
// buffer.
#include "units/core/lf/family.h"
#include "units/kit/envelope.h"

namespace zelkor::units {
namespace {

// Duration, shape and curve describe the way from the previous point's level to this one, so a
// segment is read from two neighbouring points.
struct Breakpoint {
    float duration;
    Shape shape;
    float curve; ///< A whole number.
    float level;
};

/// The level at the fraction `x` of the way from `from` to a breakpoint.
float levelBetween(float from, const Breakpoint& point, float x) {
    const float to = point.level;
    const auto towards = [=](double part) { return static_cast<float>(from + (to - from) * part); };
    switch (point.shape) {
    case Shape::step: return to;
    case Shape::hold: return from;
    case Shape::exponential: {
        // The ratio below divides by the start, so both ends go through awayFromZero first.
        // Between 1 and 4, halfway is 1 * 4^0.5 = 2.
        const float start = awayFromZero(from, to);
        return start * std::pow(awayFromZero(to, start) / start, x);
    }
    case Shape::sine: return towards(0.5 - 0.5 * std::cos(kPi * x));
    case Shape::quarterSine:
        // Rising and falling take different quarters of the sine, so that both stay above the
        // straight line: halfway from 0 to 1 and halfway from 1 to 0 both give 0.707.
        if (from < to)
            return towards(std::sin(x * kPi / 2));
        return static_cast<float>(to - (to - from) * std::sin(kPi / 2 - x * kPi / 2));
    case Shape::curve:
        if (point.curve == 0)
            break;
        // A curve of 0 would make this 0 / 0, hence the break to the straight line. A positive
        // curve starts slowly: with 2, halfway gives 0.27 of the distance.
        return towards((1.0 - std::exp(point.curve * x)) / (1.0 - std::exp(point.curve)));
    case Shape::squared: {
        // Interpolates the roots and squares the result, with abs keeping its sign: roots 1 and 3
        // meet at 2 halfway, which gives 4.
        const float root = linearInterp(x, signedRoot(from), signedRoot(to));
        return std::abs(root) * root;
    }
    case Shape::cubed: {
        const float root = linearInterp(x, std::cbrt(from), std::cbrt(to));
        return root * root * root;
    }
    case Shape::linear: break;
    }
    return linearInterp(x, from, to);
}

struct IEnvGen : Unit {
    enum Input { kPosition, kOffset, kInitialLevel, kSegmentCount, kTotalDuration, kSegments };
    // Offsets within one segment's group of inputs, ending with the group's size. Segment k starts
    // at input 5 + 4k, so the end level of segment 1 is input 12.
    enum SegmentInput { kDuration, kShape, kCurve, kEndLevel, kSegmentInputs };

    PoolArray<Breakpoint> mPoints; ///< The first holds only the initial level.
    float mOffset;
    float mPosition = kNaN; ///< The last one asked for.
    float mLevel;           ///< The answer to it.
};

float levelAt(std::span<const Breakpoint> points, float time, float totalDuration) {
    // The total is an input of its own, not the sum of the durations. A lone point has no segment
    // to interpolate, and points[1] would not exist.
    if (time >= totalDuration || points.size() == 1)
        return points.back().level;
    if (time <= 0)
        return points.front().level;
    size_t next = 1;
    float elapsed = 0;
    // Stops at the last point at the latest. A time exactly on a breakpoint belongs to the segment
    // after it, which also steps over segments of no length before the last. With durations 1 and
    // 2, time 1.5 leaves elapsed at 1 and reads the second segment at 0.25.
    while (next + 1 < points.size() && elapsed + points[next].duration <= time)
        elapsed += points[next++].duration;
    return levelBetween(points[next - 1].level, points[next], (time - elapsed) / points[next].duration);
}

template <class Position>
void IEnvGen_next(IEnvGen& unit, int n) {
    const Position position(unit, IEnvGen::kPosition);
    const float totalDuration = unit.in0(IEnvGen::kTotalDuration);
    float* out = unit.out();
    for (int i = 0; i < n; ++i) {
        // The initial NaN equals no position, so the first sample is looked up; a repeated
        // position reuses the level. A NaN position fails time > 0 below and is read as time 0.
        if (position[i] != unit.mPosition) {
            unit.mPosition = position[i];
            const float time = position[i] - unit.mOffset;
            unit.mLevel = levelAt(unit.mPoints, time > 0 ? time : 0, totalDuration);
        }
        out[i] = unit.mLevel;
    }
}

void IEnvGen_Ctor(IEnvGen& unit) {
    const int64_t count = toInt(unit.in0(IEnvGen::kSegmentCount));
    // The 64-bit count keeps the product from wrapping for any 32-bit count. Two segments need 5 +
    // 8 = 13 inputs.
    if (count < 0 || IEnvGen::kSegments + count * IEnvGen::kSegmentInputs > unit.mNumInputs)
        return failTooFew(unit, "IEnvGen_Ctor", "inputs");
    if (!unit.mPoints.allocate(*unit.mWorld, count + 1))
        return failAllocation(unit, "IEnvGen_Ctor");

    // Only the level is set here, because levelAt takes durations and shapes from point 1 onwards.
    // With no segments this point is the whole envelope.
    unit.mPoints[0].level = unit.in0(IEnvGen::kInitialLevel);
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t first = IEnvGen::kSegments + k * IEnvGen::kSegmentInputs;
        unit.mPoints[k + 1] = {.duration = unit.in0(first + IEnvGen::kDuration),
                               .shape = shapeOf(toInt(unit.in0(first + IEnvGen::kShape))),
                               .curve = static_cast<float>(toInt(unit.in0(first + IEnvGen::kCurve))),
                               .level = unit.in0(first + IEnvGen::kEndLevel)};
    }
    unit.mOffset = unit.in0(IEnvGen::kOffset);
    byRates<IEnvGen::kPosition>(unit, [&]<class Position> { start<IEnvGen_next<Position>>(unit); });
}

void drawSegment(float* out, int n, Shape shape, double from, double to, double curve) {
    // Each sample is worked out from the start, so rounding does not build up. The end level
    // itself is left out: 0 to 1 over 4 samples gives 0, 0.25, 0.5, 0.75.
    if (shape == Shape::linear)
        return fillBlock(out, n, [=](int i) { return static_cast<float>(from + i * (to - from) / n); });
    EnvelopeSegment segment;
    segment.fill<false>(out, n, segment.begin(shape, from, to, n, curve));
}

/// Times are fractions of the buffer.
Error generateEnvelope(World&, SndBuf& buffer, OscArgReader& arguments) {
    if (buffer.channels != 1)
        return Error::failed;
    float from = arguments.getFloat();
    const int32_t segments = arguments.getInt();
    arguments.skip(); // the release node
    arguments.skip(); // the loop node

    double start = 0;
    int32_t written = 0;
    for (int32_t k = 0; k < segments && arguments.hasMore(); ++k) {
        // Each read moves the reader on, so these stay separate statements in the order of the
        // arguments: level, duration, shape, curve.
        const float to = arguments.getFloat();
        const double end = start + static_cast<double>(buffer.samples) * arguments.getFloat();
        const Shape shape = shapeOf(arguments.getInt());
        const float curve = arguments.getFloat();
        // Counting between converted ends, rather than converting each length, keeps fractions of
        // a sample from adding up. The clamp turns a negative length into 0 and cuts a long one to
        // the room left, so written never passes the buffer's end.
        const auto count =
            static_cast<int32_t>(std::clamp<int64_t>(int64_t{toInt(end)} - toInt(start), 0, buffer.samples - written));
        drawSegment(buffer.data + written, count, shape, from, to, curve);
        written += count;
        start = end;
        from = to;
    }
    // What the segments do not reach becomes 0, not the last level.
    std::fill(buffer.data + written, buffer.data + buffer.samples, 0.0f);
    return Error::none;
}

} // namespace

void defineEnvelopeLookups(UnitInterfaceTable& table) {
    table.defineBufGen(table, "env", generateEnvelope);
    defineUnit<IEnvGen, IEnvGen_Ctor>(table, "IEnvGen", kOwnReach);
}

} // namespace zelkor::units
