// What a unit family registers with a World while the World is built: units, buffer generators and commands.
// Nothing is ever unregistered; of two entries with one name the first stays.
#pragma once

#include "engine/errors.h"
#include "engine/unit.h"

#include <span>
#include <string_view>

namespace zelkor::engine {

class OscArgReader;
struct ReplyTarget;

/// Fills a buffer for "/b_gen". On an error it leaves the buffer as it was.
using BufGenFunc = Error (*)(World& world, SndBuf& buffer, OscArgReader& arguments);
/// Performs "/cmd".
using PlugInCmdFunc = void (*)(World& world, const void* user, OscArgReader& arguments, const ReplyTarget& reply);
/// Performs "/u_cmd".
using UnitCmdFunc = void (*)(Unit& unit, OscArgReader& arguments, const ReplyTarget& reply);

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
    UnitCmdFunc mFunc = nullptr;
    UnitCmd* mNext = nullptr;
};

struct UnitInterfaceTable;
using UnitFamily = void (*)(UnitInterfaceTable&);

// Each answers whether the entry was taken. Names have at most 31 characters.
bool DefineUnit(UnitInterfaceTable& table, std::string_view name, size_t size, UnitFunc ctor, UnitFunc dtor,
                Buffers buffers);
bool DefineUnitCmd(UnitInterfaceTable& table, std::string_view unitName, std::string_view name, UnitCmdFunc function);
bool DefineBufGen(UnitInterfaceTable& table, std::string_view name, BufGenFunc function);
bool DefinePlugInCmd(UnitInterfaceTable& table, std::string_view name, PlugInCmdFunc function, const void* user);

/// Makes `world.mInterface` and lets the families register in order. Throws `std::bad_alloc` without host memory.
void initialize_library(World& world, std::span<const UnitFamily> families);
/// Frees all that, also after a failed `initialize_library`.
void World_FreeLibrary(World& world);

// Null when there is no such entry.
const UnitDef* World_GetUnitDef(const World& world, std::string_view name);
const BufGen* World_GetBufGen(const World& world, std::string_view name);
const PlugInCmd* World_GetPlugInCmd(const World& world, std::string_view name);
const UnitCmd* UnitDef_FindCommand(const UnitDef& def, std::string_view name);

} // namespace zelkor::engine
