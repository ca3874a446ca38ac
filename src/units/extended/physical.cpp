// A mass on a spring, and a ball on a moving floor. Speeds are in units of length for each sample.
#include "units/kit/effect.h"

namespace zelkor::units {
namespace {

struct Spring : Unit {
    enum Input { kStiffness = kSignal + 1, kDamping };

    float mPosition, mSpeed;
};

void Spring_next(Spring& unit, int n) {
    const auto sampleDur = static_cast<float>(unit.mRate->sampleDur),
               sampleRate = static_cast<float>(unit.mRate->sampleRate);
    // Damping 0 keeps all of the speed from sample to sample, and damping 1 stops the mass at
    // once.
    const float stiffness = sampleDur * unit.in0(Spring::kStiffness), kept = 1 - unit.in0(Spring::kDamping);
    float position = unit.mPosition, speed = unit.mSpeed;
    filterBlock(unit, n, [&](float force) {
        const float push = sampleDur * force - stiffness * position;
        // The speed changes before the position and moves it in the same sample. With the old
        // speed instead, an undamped spring would swing ever wider.
        speed = (push + speed) * kept;
        position += speed;
        // Multiplying by the sample rate undoes `sampleDur`, so the output is the force less
        // stiffness times position: 1 - 10 * 0.02 gives 0.8.
        return push * sampleRate;
    });
    // A NaN or an infinity must not stay in the state, or it would spoil every later block.
    unit.mPosition = finiteOrZero(position);
    unit.mSpeed = finiteOrZero(speed);
}

/// Ball outputs where it is.
struct Height {
    using Length = float;
    // `kSettling` is a rate for each second; at 48000 Hz it closes about 0.02 of the gap in a
    // sample.
    static constexpr float kSettling = 1000, kJitter = 5e-5f;
    static Length output(Length position, Length) { return position; }
};

/// TBall outputs how hard it bounces.
struct Impacts {
    using Length = double;
    static constexpr float kSettling = 10000, kJitter = 0.001f;
    static Length output(Length, Length rebound) { return rebound; }
};

template <class Kind>
struct Ball : Unit {
    enum Input { kGravity = kSignal + 1, kDamping, kFriction };

    typename Kind::Length mPosition, mPreviousFloor;
    float mSpeed;
};

template <class Kind>
void Ball_next(Ball<Kind>& unit, int n) {
    using Length = typename Kind::Length;
    const auto sampleDur = static_cast<float>(unit.mRate->sampleDur);
    const float gravity = unit.in0(unit.kGravity), kept = 1 - unit.in0(unit.kDamping);
    const float sticky = unit.in0(unit.kFriction) * gravity; // how near the floor it stops bouncing
    const float fall = sampleDur * gravity, settling = Kind::kSettling * sampleDur;
    // Limits how fast a jump of the floor can seem to move, so that a step in the input does not
    // hurl the ball away.
    const Length fastestFloor = 1000 * sampleDur;

    Length position = unit.mPosition, previousFloor = unit.mPreviousFloor;
    float speed = unit.mSpeed;
    filterBlock(unit, n, [&](Length floor) {
        speed -= fall;
        position += speed;
        // The speed at which floor and ball close in on each other: with a still floor and a speed
        // of -0.01 it is 0.01. The exchange stores the floor itself, not the limited movement.
        const Length approach =
            std::clamp(floor - std::exchange(previousFloor, floor), -fastestFloor, fastestFloor) - speed;
        const Length height = position - floor;
        Length rebound = 0;
        // Almost touching, the ball is put to rest. It lies one `fall` above the floor, so the
        // next sample's fall brings it exactly onto a still floor, and it rests again.
        if (std::abs(height) < sticky && std::abs(height) < 0.005f * sticky) {
            position = floor + fall;
            speed = 0;
        } else if (std::abs(height) < sticky) {
            // Near the floor, position and speed each move a share of the way towards those of the
            // floor, without a bounce.
            position += (floor - position) * settling;
            speed = static_cast<float>(speed + approach * settling);
        } else if (height <= 0) {
            // Mirrors the depth below the floor to a height above it: -0.01 becomes 0.01.
            position = floor - height;
            rebound = approach * kept;
            // Only a bounce draws a random number, which varies the new speed a little in
            // proportion to gravity.
            speed = static_cast<float>(RGen_NextFloat(randomOf(unit)) * Kind::kJitter * gravity + rebound);
        }
        return Kind::output(position, rebound);
    });
    unit.mPosition = finiteOrZero(position);
    unit.mPreviousFloor = previousFloor;
    unit.mSpeed = finiteOrZero(speed);
}

template <class Kind>
void Ball_Ctor(Ball<Kind>& unit) {
    unit.mPosition = unit.mPreviousFloor = unit.in0(kSignal);
    start<Ball_next<Kind>>(unit);
}

} // namespace

void PhysicalUnits_Load(UnitInterfaceTable& table) {
    defineUnit<Spring, start<Spring_next>>(table, "Spring", kOwnReach);
    defineUnit<Ball<Height>, Ball_Ctor<Height>>(table, "Ball", SideBySide{.reach = Reach::draws});
    defineUnit<Ball<Impacts>, Ball_Ctor<Impacts>>(table, "TBall", SideBySide{.reach = Reach::draws});
}

} // namespace zelkor::units
