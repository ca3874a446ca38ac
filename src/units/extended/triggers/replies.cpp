// Units that tell the clients of each trigger.
#include "units/extended/triggers/family.h"
#include "units/kit/input_text.h"

namespace zelkor::units {
namespace {

// Sends a message to the clients, or prints a line, at each rise of the trigger input.
// `onTriggers` finds the rises and hands the frame of each to the unit's own sending code, which
// reads its values at that frame. Units that carry a text read it in the constructor and install
// their calculation only if that succeeds.
struct Sender : Unit {
    static constexpr uint32_t kTrigger = 0;
    EdgeDetector edge;
};

/// Calls `send` with the frame of each trigger. Outputs, should a definition give the unit any, are silent.
template <class Send>
void onTriggers(Sender& unit, int n, Send send) {
    const Signal trigger = unit.signal(Sender::kTrigger);
    EdgeDetector edge = unit.edge;
    // A trigger that is not audio rate has one value for the block, so it is tested once and can
    // send at most once.
    for (int i = 0, frames = unit.isAudioIn(Sender::kTrigger) ? n : 1; i < frames; ++i)
        if (edge.rises(trigger[i])) [[unlikely]]
            send(i);
    unit.edge = edge;
    services(unit).clearUnitOutputs(unit, n);
}

struct SendTrig : Sender {
    enum Input { kID = 1, kValue };
};

void SendTrig_next(SendTrig& unit, int n) {
    onTriggers(unit, n, [&](int frame) {
        // The value is taken at the trigger's own frame, but the ID is read once for the block.
        services(unit).sendTrigger(*unit.mParent, toInt(unit.in0(SendTrig::kID)), unit.signal(SendTrig::kValue)[frame]);
    });
}

void SendTrig_Ctor(SendTrig& unit) { setCalc<SendTrig_next>(unit); }

struct SendReply : Sender {
    enum Input { kID = 1, kNameLength, kName };
    InputText name;
    // Allocated once by the constructor and filled again for each reply, so that sending needs no
    // new array here.
    PoolArray<float> values;

    // The name's characters start at input 3, so a name of 4 characters puts the first value at
    // input 7.
    uint32_t firstValue() const { return kName + name.length(); }
};

void SendReply_next(SendReply& unit, int n) {
    onTriggers(unit, n, [&](int frame) {
        uint32_t input = unit.firstValue();
        for (float& value : unit.values)
            value = unit.signal(input++)[frame];
        services(unit).sendNodeReply(*unit.mParent, toInt(unit.in0(SendReply::kID)), unit.name.c_str(), unit.values);
    });
}

void SendReply_Ctor(SendReply& unit) {
    if (!unit.name.read(unit, SendReply::kNameLength, __func__))
        return;
    // Needs the name to have been read, since `firstValue` depends on its length. With 10 inputs
    // and a name of 4 characters, 3 values remain.
    if (!unit.values.allocate(*unit.mWorld, unit.mNumInputs - unit.firstValue()))
        return failAllocation(unit, __func__);
    setCalc<SendReply_next>(unit);
}

struct Poll : Sender {
    enum Input { kValue = 1, kID, kLabelLength };
    InputText label;
};

void Poll_next(Poll& unit, int n) {
    onTriggers(unit, n, [&](int frame) {
        const float value = unit.signal(Poll::kValue)[frame];
        services(unit).print(*unit.mWorld, "%s: %g\n", unit.label.c_str(), value);
        // A negative ID means print only; 0 and above send the value as a trigger too.
        if (const float id = unit.in0(Poll::kID); id >= 0)
            services(unit).sendTrigger(*unit.mParent, toInt(id), value);
    });
}

void Poll_Ctor(Poll& unit) {
    if (unit.label.read(unit, Poll::kLabelLength, __func__))
        setCalc<Poll_next>(unit);
}

} // namespace

void defineReplies(UnitInterfaceTable& table) {
    defineUnit<SendTrig, SendTrig_Ctor>(table, "SendTrig", kEveryOutput);
    defineUnit<SendReply, SendReply_Ctor>(table, "SendReply", kEveryOutput);
    defineUnit<Poll, Poll_Ctor>(table, "Poll", kEveryOutput);
}

} // namespace zelkor::units
