// What the unit families have registered with a World while it was built: units, buffer generators and commands. The
// families register through the slots of "engine/unit_interface_table.h". Nothing is ever unregistered; of two
// entries with one name the first stays.
#pragma once

#include "engine/hash_table.h"
#include "engine/unit_interface_table.h"

#include <span>
#include <string_view>

namespace zelkor::engine {

struct BufGen {
    char mName[32] = {};
    uint32_t mHash = 0;
    BufGenFunc mFunc = nullptr;
};

struct PlugInCmd {
    char mName[32] = {};
    uint32_t mHash = 0;
    PlugInCmdFunc mFunc = nullptr;
    const void* mUser = nullptr;
};

struct UnitCmd {
    char mName[32] = {};
    uint32_t mHash = 0;
    union {
        UnitCmdFunc plain;
        UnitCmdWithReplyFunc withReply;
    } mFunc = {};
    bool mWithReply = false; ///< Which of the two `mFunc` holds.
};

/// A unit's commands by name. It is made with room for 4 when the first is defined, and grows.
struct UnitCmdTable : OwnedHashTable<UnitCmd> {};

/// Slot 11: writes `n` zeros to every output. It is each unit's calc function until its constructor installs another.
void ClearUnitOutputs(Unit& unit, int n);

/// Stores the process heap's functions in slots 12 to 14 of the template. Runs once while the program starts.
void UnitInterfaceTable_InitHeapSlots();

// Slots 6 to 10. Names have at most 31 characters. Of two entries with one name the first stays: a second unit or
// buffer generator answers false, a second command true.
bool DefineUnit(UnitInterfaceTable& table, std::string_view name, size_t size, UnitFunc ctor, UnitFunc dtor,
                Buffers buffers, Writes writes = kEveryOutput, Folding folding = kNoFolding,
                const SideBySide& sideBySide = {});
bool DefineUnitCmd(UnitInterfaceTable& table, std::string_view unitName, std::string_view name, UnitCmdFunc function);
bool DefineUnitCmdWithReply(UnitInterfaceTable& table, std::string_view unitName, std::string_view name,
                            UnitCmdWithReplyFunc function);
bool DefineBufGen(UnitInterfaceTable& table, std::string_view name, BufGenFunc function);
bool DefinePlugInCmd(UnitInterfaceTable& table, std::string_view name, PlugInCmdFunc function, const void* user);

/// Copies the template into the World's private block, with the World in slot 42, and points `mInterface` at it.
void World_InitInterface(World& world);
/// Lets the families register in order, through the World's copy. Throws `std::bad_alloc` without host memory.
void initialize_library(World& world, std::span<const UnitFamily> families);
/// Names the definition that every group is made from, "group", and sizes it for a `Group`.
void World_InitGroupDef(World& world);
/// Frees all that, also after a failed `initialize_library`.
void World_FreeLibrary(World& world);

// The tables grow when full. False for a name that is there already, or without host memory.
bool World_AddUnitDef(World& world, UnitDef& def);
bool World_AddBufGen(World& world, BufGen& bufGen);
bool World_AddPlugInCmd(World& world, PlugInCmd& command);

// Null when there is no such entry.
const UnitDef* World_GetUnitDef(const World& world, std::string_view name);
const BufGen* World_GetBufGen(const World& world, std::string_view name);
const PlugInCmd* World_GetPlugInCmd(const World& world, std::string_view name);
const UnitCmd* UnitDef_FindCommand(const UnitDef& def, std::string_view name);

/// Calls a unit command, with the sender when it takes one.
void UnitCmd_Call(const UnitCmd& command, Unit& unit, OscArgReader& arguments, const ReplyTarget& reply);

// Slots of the table that only it calls.
bool World_PostMessage(World& world, const WorldMessage& message);
void World_LockNonRealTime(World& world);
void World_UnlockNonRealTime(World& world);

} // namespace zelkor::engine
