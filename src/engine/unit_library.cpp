#include "engine/unit_library.h"

#include "engine/host_bridge.h"

#include <new>

namespace zelkor::engine {
namespace {

constexpr size_t kMaxNameLength = sizeof UnitDef::mName - 1;

template <class Record>
Record* copyToHost(World& world, Record record) {
    void* memory = World_HostAlloc(world, sizeof record);
    if (!memory)
        throw std::bad_alloc();
    return new (memory) Record(std::move(record));
}

template <class Entry>
bool define(World& world, OwnedHashTable<Entry>& table, std::string_view name, Entry entry) {
    if (name.size() > kMaxNameLength || table.find(name))
        return false;
    setName(entry, name);
    Entry* stored = copyToHost(world, entry);
    if (!table.addGrowing(World_Host(world), *stored)) {
        World_HostFree(world, stored);
        throw std::bad_alloc();
    }
    return true;
}

template <class Entry>
void freeEntries(World& world, const OwnedHashTable<Entry>& table) {
    for (Entry* entry : table.items())
        World_HostFree(world, entry);
}

} // namespace

bool DefineUnit(UnitInterfaceTable& table, std::string_view name, size_t size, UnitFunc ctor, UnitFunc dtor,
                Buffers buffers) {
    if (name.size() > kMaxNameLength) {
        World_Print(table.world, "ERROR: DefineUnit: name too long\n");
        return false;
    }
    if (size % 8 != 0) {
        World_Print(table.world, "ERROR: DefineUnit: bad alloc size (%zu)\n", size);
        return false;
    }
    return define(table.world, table.unitDefs, name,
                  {.mAllocSize = size, .mCtor = ctor, .mDtor = dtor, .mBuffers = buffers});
}

bool DefineUnitCmd(UnitInterfaceTable& table, std::string_view unitName, std::string_view name, UnitCmdFunc function) {
    UnitDef* def = table.unitDefs.find(unitName);
    if (!def || name.size() > kMaxNameLength || UnitDef_FindCommand(*def, name))
        return false;
    def->mCommands = copyToHost(table.world, UnitCmd{.mFunc = function, .mNext = def->mCommands});
    name.copy(def->mCommands->mName, kMaxNameLength);
    return true;
}

bool DefineBufGen(UnitInterfaceTable& table, std::string_view name, BufGenFunc function) {
    return define(table.world, table.bufGens, name, {.mFunc = function});
}

bool DefinePlugInCmd(UnitInterfaceTable& table, std::string_view name, PlugInCmdFunc function, const void* user) {
    return define(table.world, table.plugInCmds, name, {.mFunc = function, .mUser = user});
}

void initialize_library(World& world, std::span<const UnitFamily> families) {
    world.mInterface = copyToHost(world, UnitInterfaceTable{world});
    for (const UnitFamily load : families)
        load(*world.mInterface);
}

void World_FreeLibrary(World& world) {
    UnitInterfaceTable* table = std::exchange(world.mInterface, nullptr);
    if (!table)
        return;
    for (UnitDef* def : table->unitDefs.items())
        while (UnitCmd* command = def->mCommands)
            World_HostFree(world, std::exchange(def->mCommands, command->mNext));
    freeEntries(world, table->unitDefs);
    freeEntries(world, table->bufGens);
    freeEntries(world, table->plugInCmds);
    std::destroy_at(table);
    World_HostFree(world, table);
}

const UnitDef* World_GetUnitDef(const World& world, std::string_view name) {
    return world.mInterface->unitDefs.find(name);
}
const BufGen* World_GetBufGen(const World& world, std::string_view name) {
    return world.mInterface->bufGens.find(name);
}

const PlugInCmd* World_GetPlugInCmd(const World& world, std::string_view name) {
    return world.mInterface->plugInCmds.find(name);
}

const UnitCmd* UnitDef_FindCommand(const UnitDef& def, std::string_view name) {
    const UnitCmd* command = def.mCommands;
    while (command && command->mName != name)
        command = command->mNext;
    return command;
}

} // namespace zelkor::engine
