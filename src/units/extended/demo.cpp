// A worked example of the engine's extension points: a plug-in command for "/cmd", and a unit with two commands for
// "/u_cmd". Every stage prints a line. The stages all run within the command, so their data can live on the stack.
#include "units/kit/kit.h"

namespace zelkor::units {
namespace {

struct DemoPlugIn {
    float a = 1.2f, b = 3.4f;
};

// Lives as long as the program, because the command table keeps its address and hands it back as
// `user`.
constexpr DemoPlugIn kDemoPlugIn;

struct DemoRequest {
    const DemoPlugIn& plugIn;
    float x, y;
    PoolArray<char> name{};
};

// `data` has to point to a DemoRequest whose name ends in a zero byte, since it is printed with
// %s.
void printStage(World& world, const char* stage, const void* data) {
    const auto& [plugIn, x, y, name] = *static_cast<const DemoRequest*>(data);
    services(world).print(world, "%s a %g  b %g  x %g  y %g  name %s\n", stage, plugIn.a, plugIn.b, x, y, name.data());
}

bool cmdStage2(World* world, void* data, ReplyTarget*) {
    const auto& [plugIn, x, y, name] = *static_cast<const DemoRequest*>(data);
    // The comparison with a string_view is by text, not by address. This name makes the stage
    // answer false, to show how a command fails.
    if (name.data() == std::string_view("fail")) {
        services(*world).print(*world, "cmdStage2 a %g  b %g  x %g  y %g  failed!\n", plugIn.a, plugIn.b, x, y);
        return false;
    }
    printStage(*world, "cmdStage2", data);
    return true;
}

bool cmdStage3(World* world, void* data, ReplyTarget*) {
    printStage(*world, "cmdStage3", data);
    return true;
}

bool cmdStage4(World* world, void* data, ReplyTarget*) {
    printStage(*world, "cmdStage4", data);
    return true;
}

// There is nothing to free here, since the request belongs to the stack of cmdDemoFunc.
void cmdCleanup(World* world, void* data) { printStage(*world, "cmdCleanup", data); }

/// The completion message as the staged commands take it.
std::pair<int32_t, void*> completionOf(Bytes message) {
    // The staged commands take a plain pointer, so const is cast away. The bytes still belong to
    // the message and are not copied here.
    return {static_cast<int32_t>(message.size()), const_cast<uint8_t*>(message.data())};
}

void cmdDemoFunc(World& world, const void* user, OscArgReader& arguments, const ReplyTarget& sender) {
    services(world).print(world, "->cmdDemoFunc %p\n", user);
    // Braces evaluate their items from left to right, so the first number becomes x and the second
    // y. In a function call's parentheses that order would not be fixed.
    DemoRequest request{*static_cast<const DemoPlugIn*>(user), arguments.getFloat(), arguments.getFloat()};
    const std::string_view name = arguments.getString().value_or("");
    // One char more than the name, for the zero byte. The copy below does not write that byte, so
    // it relies on the array being cleared by allocate(), unlike allocateUncleared().
    if (!request.name.allocate(world, name.size() + 1))
        return services(world).print(world, "cmdDemoFunc: memory allocation failed!\n");
    name.copy(request.name.data(), name.size());

    ReplyTarget reply = sender;
    // The completion message is the last argument and has to be read after the numbers and the
    // name.
    const auto [size, completion] = completionOf(arguments.getBlob());
    services(world).doAsyncPlugInCmdWithReply(&world, &reply, "pluginCmdDemo", &request, cmdStage2, cmdStage3,
                                              cmdStage4, cmdCleanup, size, completion);
    services(world).print(world, "<-cmdDemoFunc\n");
}

struct UnitCmdDemo : Unit {
    float mValue;
    PoolArray<float> mData;
};

void UnitCmdDemo_next(UnitCmdDemo& unit) { unit.out0() = unit.mValue; }

void UnitCmdDemo_setValue(Unit& unit, OscArgReader& arguments) {
    const float value = static_cast<UnitCmdDemo&>(unit).mValue = arguments.getFloat();
    services(unit).print(*unit.mWorld, "UnitCmdTest: set value to %f\n", value);
}

struct ArrayRequest {
    // Kept here because the unit can be null in a later stage, which still needs the world for
    // printing.
    World& world;
    int32_t size;
    float value;
    PoolArray<float> data{};
};

bool UnitCmdDemo_stage2(Unit* unit, void* data, ReplyTarget*) {
    auto& [world, size, value, array] = *static_cast<ArrayRequest*>(data);
    // Written as a negation so that NaN fails as well as negative numbers.
    if (!(value >= 0)) {
        services(world).print(world, "UnitCmdDemo: 'testCommand' failed with %f\n", value);
        return false;
    }
    services(world).print(world, "UnitCmdDemo_stage2 (NRT): allocate %d floats\n", size);
    // The array may start uncleared because the fill below writes all of it. The size was checked
    // to be at least 1, so the cast cannot turn a negative number into a huge one.
    if (!array.allocateUncleared(world, static_cast<size_t>(size))) {
        failAllocation(*unit, "UnitCmdDemo_stage2");
        return false;
    }
    std::ranges::fill(array, value);
    return true;
}

bool UnitCmdDemo_stage3(Unit* unit, void* data, ReplyTarget*) {
    auto& request = *static_cast<ArrayRequest*>(data);
    services(request.world).print(request.world, "UnitCmdDemo_stage3 (RT): swap data\n");
    // The swap only exchanges the arrays, so the unit gets the new one and the request takes the
    // old one on to stage 4. Without a unit, the request keeps the new array.
    if (unit)
        std::swap(static_cast<UnitCmdDemo*>(unit)->mData, request.data);
    return true;
}

bool UnitCmdDemo_stage4(Unit*, void* data, ReplyTarget*) {
    auto& request = *static_cast<ArrayRequest*>(data);
    services(request.world).print(request.world, "UnitCmdDemo_stage4 (NRT): free data\n");
    // Releases what the swap left behind: the unit's former array, or the new one if there was no
    // unit to take it.
    request.data = {};
    return true;
}

void UnitCmdDemo_testCommand(Unit& unit, OscArgReader& arguments, const ReplyTarget& sender) {
    ArrayRequest request{*unit.mWorld, arguments.getInt(), arguments.getFloat()};
    // Refused before any stage runs, as stage 2 turns the size into an unsigned number.
    if (request.size < 1)
        return services(request.world)
            .print(request.world, "UnitCmdDemo: bad size %d for 'testCommand'\n", request.size);
    ReplyTarget reply = sender;
    const auto [size, completion] = completionOf(arguments.getBlob());
    // No cleanup function is passed, since stage 4 empties the request, which itself lives on this
    // stack.
    services(unit).doAsyncUnitCommand(&unit, &reply, "testCommand", &request, UnitCmdDemo_stage2, UnitCmdDemo_stage3,
                                      UnitCmdDemo_stage4, nullptr, size, completion);
}

} // namespace

void DemoUnits_Load(UnitInterfaceTable& table) {
    table.definePlugInCmd(table, "pluginCmdDemo", cmdDemoFunc, &kDemoPlugIn);
    defineUnit<UnitCmdDemo, start<UnitCmdDemo_next>>(table, "UnitCmdDemo");
    // Commands are tied to their unit by name, so this has to match the name given to defineUnit
    // above.
    table.defineUnitCmd(table, "UnitCmdDemo", "setValue", UnitCmdDemo_setValue);
    table.defineUnitCmdWithReply(table, "UnitCmdDemo", "testCommand", UnitCmdDemo_testCommand);
}

} // namespace zelkor::units
