// A worked example of the engine's extension points: a plug-in command for "/cmd", and a unit with two commands for
// "/u_cmd". Every stage prints a line. The stages all run within the command, so their data can live on the stack.
#include "engine/commands/async_command.h"
#include "engine/host_bridge.h"
#include "engine/osc_arg_reader.h"
#include "engine/owned_array.h"
#include "units/kit/kit.h"

namespace zelkor::units {
namespace {

struct DemoPlugIn {
    float a = 1.2f, b = 3.4f;
};

constexpr DemoPlugIn kDemoPlugIn;

struct DemoRequest {
    const DemoPlugIn& plugIn;
    float x, y;
    PoolArray<char> name{};
};

void printStage(World& world, const char* stage, const void* data) {
    const auto& [plugIn, x, y, name] = *static_cast<const DemoRequest*>(data);
    World_Print(world, "%s a %g  b %g  x %g  y %g  name %s\n", stage, plugIn.a, plugIn.b, x, y, name.data());
}

bool cmdStage2(World* world, void* data, ReplyTarget*) {
    const auto& [plugIn, x, y, name] = *static_cast<const DemoRequest*>(data);
    if (name.data() == std::string_view("fail")) {
        World_Print(*world, "cmdStage2 a %g  b %g  x %g  y %g  failed!\n", plugIn.a, plugIn.b, x, y);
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

void cmdCleanup(World* world, void* data) { printStage(*world, "cmdCleanup", data); }

/// The completion message as the staged commands take it.
std::pair<int32_t, void*> completionOf(Bytes message) {
    return {static_cast<int32_t>(message.size()), const_cast<uint8_t*>(message.data())};
}

void cmdDemoFunc(World& world, const void* user, OscArgReader& arguments, const ReplyTarget& sender) {
    World_Print(world, "->cmdDemoFunc %p\n", user);
    DemoRequest request{*static_cast<const DemoPlugIn*>(user), arguments.getFloat(), arguments.getFloat()};
    const std::string_view name = arguments.getString().value_or("");
    if (!request.name.allocate(world, name.size() + 1))
        return World_Print(world, "cmdDemoFunc: memory allocation failed!\n");
    name.copy(request.name.data(), name.size());

    ReplyTarget reply = sender;
    const auto [size, completion] = completionOf(arguments.getBlob());
    DoAsyncPlugInCmdWithReply(&world, &reply, "pluginCmdDemo", &request, cmdStage2, cmdStage3, cmdStage4, cmdCleanup,
                              size, completion);
    World_Print(world, "<-cmdDemoFunc\n");
}

struct UnitCmdDemo : Unit {
    float mValue;
    OwnedArray<float> mData;
};

void UnitCmdDemo_next(UnitCmdDemo& unit) { unit.out0() = unit.mValue; }

void UnitCmdDemo_setValue(Unit& unit, OscArgReader& arguments) {
    const float value = static_cast<UnitCmdDemo&>(unit).mValue = arguments.getFloat();
    World_Print(*unit.mWorld, "UnitCmdTest: set value to %f\n", value);
}

struct ArrayRequest {
    World& world;
    int32_t size;
    float value;
    OwnedArray<float> data{};
};

bool UnitCmdDemo_stage2(Unit* unit, void* data, ReplyTarget*) {
    auto& [world, size, value, array] = *static_cast<ArrayRequest*>(data);
    if (!(value >= 0)) {
        World_Print(world, "UnitCmdDemo: 'testCommand' failed with %f\n", value);
        return false;
    }
    World_Print(world, "UnitCmdDemo_stage2 (NRT): allocate %d floats\n", size);
    array = OwnedArray<float>::filled(World_Host(world), size, value);
    if (!array)
        failAllocation(*unit, "UnitCmdDemo_stage2");
    return static_cast<bool>(array);
}

bool UnitCmdDemo_stage3(Unit* unit, void* data, ReplyTarget*) {
    auto& request = *static_cast<ArrayRequest*>(data);
    World_Print(request.world, "UnitCmdDemo_stage3 (RT): swap data\n");
    if (unit)
        std::swap(static_cast<UnitCmdDemo*>(unit)->mData, request.data);
    return true;
}

bool UnitCmdDemo_stage4(Unit*, void* data, ReplyTarget*) {
    auto& request = *static_cast<ArrayRequest*>(data);
    World_Print(request.world, "UnitCmdDemo_stage4 (NRT): free data\n");
    request.data = {};
    return true;
}

void UnitCmdDemo_testCommand(Unit& unit, OscArgReader& arguments, const ReplyTarget& sender) {
    ArrayRequest request{*unit.mWorld, arguments.getInt(), arguments.getFloat()};
    if (request.size < 1)
        return World_Print(request.world, "UnitCmdDemo: bad size %d for 'testCommand'\n", request.size);
    ReplyTarget reply = sender;
    const auto [size, completion] = completionOf(arguments.getBlob());
    DoAsyncUnitCommand(&unit, &reply, "testCommand", &request, UnitCmdDemo_stage2, UnitCmdDemo_stage3,
                       UnitCmdDemo_stage4, nullptr, size, completion);
}

} // namespace

void DemoUnits_Load(UnitInterfaceTable& table) {
    DefinePlugInCmd(table, "pluginCmdDemo", cmdDemoFunc, &kDemoPlugIn);
    defineUnit<UnitCmdDemo, start<UnitCmdDemo_next>>(table, "UnitCmdDemo");
    DefineUnitCmd(table, "UnitCmdDemo", "setValue", UnitCmdDemo_setValue);
    DefineUnitCmdWithReply(table, "UnitCmdDemo", "testCommand", UnitCmdDemo_testCommand);
}

} // namespace zelkor::units
