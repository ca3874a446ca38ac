// Units that answer a trigger with a pulse, now or later. They ignore triggers until that is over.
#include "units/extended/triggers/family.h"

namespace zelkor::units {
namespace {

struct Pulse : Unit {
    enum Input { kTrigger, kSeconds };
    struct State {
        EdgeDetector trigger;
        int32_t framesLeft;
        float height;
    } state;
};

/// Whether the call is all zeros because nothing is under way and a held trigger does not fire; it is then done.
bool staysIdle(Pulse& unit, int n) {
    EdgeDetector trigger = unit.state.trigger;
    if (unit.state.framesLeft > 0 || unit.isAudioIn(Pulse::kTrigger) || trigger.rises(unit.in0(Pulse::kTrigger)))
        return false;
    unit.state.trigger = trigger;
    ZeroOutput_next(unit, n);
    return true;
}

enum class Height { one, ofTrigger };

template <Height kHeight>
void Trig_next(Pulse& unit, int n) {
    if (staysIdle(unit, n))
        return;
    const Signal trigger = unit.signal(Pulse::kTrigger);
    const float frames = static_cast<float>(unit.mRate->sampleRate) * unit.in0(Pulse::kSeconds) + 0.5f;
    stepThrough(unit, n, [=](Pulse::State& s, int i) {
        const bool fired = s.trigger.rises(trigger[i]);
        if (s.framesLeft > 0) {
            --s.framesLeft;
        } else if (fired) {
            s.framesLeft = std::max(1, toInt(frames));
            s.height = kHeight == Height::one ? 1 : trigger[i];
        }
        return s.framesLeft > 0 ? s.height : 0;
    });
}

void TDelay_next(Pulse& unit, int n) {
    if (staysIdle(unit, n))
        return;
    const Signal trigger = unit.signal(Pulse::kTrigger);
    const double frames = unit.in0(Pulse::kSeconds) * unit.mRate->sampleRate + 0.5;
    stepThrough(unit, n, [=](Pulse::State& s, int i) {
        const bool fired = s.trigger.rises(trigger[i]);
        if (s.framesLeft > 0)
            return --s.framesLeft == 0 ? 1.0f : 0.0f;
        if (fired)
            s.framesLeft = std::max(1, toInt(frames));
        return 0.0f;
    });
}

} // namespace

void definePulses(UnitInterfaceTable& table) {
    defineUnit<Pulse, startAndRewind<Trig_next<Height::one>>>(table, "Trig1", kOwnReach);
    defineUnit<Pulse, startAndRewind<Trig_next<Height::ofTrigger>>>(table, "Trig", kOwnReach);
    defineUnit<Pulse, startAndRewind<TDelay_next>>(table, "TDelay", kOwnReach);
}

} // namespace zelkor::units
