/*
 * Registers the units, buffer generators and commands of a World, and holds the template of the
 * function table through which unit families reach the engine. The template's heap slots are
 * filled at program start; `World_InitInterface` then copies it into a World, and must run before
 * `initialize_library`, which hands that copy to each family. A family calls back through the
 * define slots, which check the name, copy the entry into host memory and file it in a hash table.
 * `World_FreeLibrary` gives all of it back.
 */
#include "engine/unit_library.h"

#include "engine/commands/async_command.h"
#include "engine/fft_functions.h"
#include "engine/hidden_world.h"
#include "engine/host_bridge.h"
#include "engine/node.h"
#include "engine/node_functions.h"
#include "engine/sine_tables.h"
#include "engine/unit_interface.h"
#include "engine/world_functions.h"

#include <cstdlib>
#include <new>

namespace zelkor::engine {
namespace {

// The name arrays hold 32 bytes, the last kept for the terminating null: 31 characters pass, 32
// are refused.
constexpr size_t kMaxNameLength = sizeof UnitDef::mName - 1;

World& worldOf(const UnitInterfaceTable& table) { return *table.world; }
UnitLibrary& libraryOf(const World& world) { return world.mHidden->mLibrary; }

// Moves the record into raw host memory. The caller owns the block and must return it with
// `World_HostFree`, after running the destructor of a record that has one to run.
template <class Record>
Record* copyToHost(World& world, Record record) {
    void* memory = World_HostAlloc(world, sizeof record);
    if (!memory)
        throw std::bad_alloc();
    return new (memory) Record(std::move(record));
}

/// Files a copy of the entry, named, with `add`, unless the name is too long or `table` holds it already.
template <class Entry, class Add>
bool define(World& world, const OwnedHashTable<Entry>& table, std::string_view name, Entry entry, Add add) {
    if (name.size() > kMaxNameLength || table.find(name))
        return false;
    setName(entry, name);
    Entry* stored = copyToHost(world, entry);
    // Duplicates were turned away above, so a failure here means that host memory ran out. No
    // table holds the record yet, so it is freed before the throw.
    if (!add(*stored)) {
        World_HostFree(world, stored);
        throw std::bad_alloc();
    }
    return true;
}

// Frees the records but leaves their addresses in the table, so the caller must discard the table
// afterwards.
template <class Entry>
void freeEntries(World& world, const OwnedHashTable<Entry>& table) {
    for (Entry* entry : table.items())
        World_HostFree(world, entry);
}

/// The unit's command table, made on first use.
UnitCmdTable& commandsOf(World& world, UnitDef& def) {
    if (!def.mCommands) {
        UnitCmdTable* table = copyToHost(world, UnitCmdTable{});
        // `mCommands` is set only after this succeeds, so a unit never points at a table that was
        // not fully made.
        if (!table->reserve(World_Host(world), 4)) {
            std::destroy_at(table);
            World_HostFree(world, table);
            throw std::bad_alloc();
        }
        def.mCommands = table;
    }
    return *def.mCommands;
}

bool defineCommand(UnitInterfaceTable& table, std::string_view unitName, std::string_view name, UnitCmd command) {
    World& world = worldOf(table);
    UnitDef* def = libraryOf(world).unitDefs.find(unitName);
    if (!def || name.size() > kMaxNameLength)
        return false;
    UnitCmdTable& commands = commandsOf(world, *def);
    // The length was checked above, so a false from `define` can only mean a duplicate, which
    // counts as success; the result is dropped.
    define(world, commands, name, command, [&](UnitCmd& stored) { // the first stays
        return commands.addGrowing(World_Host(world), stored);
    });
    return true;
}

int32_t noSoundFileFormat(void*, const char*, const char*) { return 1; }

} // namespace

// Everything but the heap slots and the World is known when the program is built.
constinit UnitInterfaceTable gUnitInterfaceTable = {
    .sineSize = kSineSize,
    .sineWavetable = kSineTables.sineWavetable.data(),
    .sine = kSineTables.sine.data(),
    .cosecant = kSineTables.cosecant.data(),
    .print = World_Print,
    .randomSeed = World_RandomSeed,
    .defineUnit = DefineUnit,
    .definePlugInCmd = DefinePlugInCmd,
    .defineUnitCmd = DefineUnitCmd,
    .defineUnitCmdWithReply = DefineUnitCmdWithReply,
    .defineBufGen = DefineBufGen,
    .clearUnitOutputs = ClearUnitOutputs,
    .heapAlloc = nullptr,
    .heapRealloc = nullptr,
    .heapFree = nullptr,
    .rtAlloc = World_Alloc,
    .rtRealloc = World_Realloc,
    .rtFree = World_Free,
    .nodeRun = Node_SetRun,
    .nodeEnd = Node_End,
    .sendTrigger = Node_SendTrigger,
    .sendNodeReply = Node_SendReply,
    .postFromRealTime = World_PostMessage,
    .postToRealTime = World_PostMessage,
    .soundFileFormat = noSoundFileFormat,
    .getNode = World_GetNode,
    .getGraph = World_GetGraph,
    .lockNonRealTime = World_LockNonRealTime,
    .unlockNonRealTime = World_UnlockNonRealTime,
    .groupFreeAll = Group_FreeAll,
    .doneAction = Unit_DoneAction,
    .doAsyncPlugInCmd = DoAsyncPlugInCmd,
    .doAsyncPlugInCmdWithReply = DoAsyncPlugInCmdWithReply,
    .doAsyncUnitCommand = DoAsyncUnitCommand,
    .bufAlloc = World_BufAlloc,
    .fftCreate = Fft_Create,
    .fftForward = Fft_Forward,
    .fftInverse = Fft_Inverse,
    .fftDestroy = Fft_Destroy,
    .getScopeBuffer = World_GetScopeBuffer,
    .pushScopeBuffer = World_WriteScopeBuffer,
    .releaseScopeBuffer = World_ReleaseScopeBuffer,
    .world = nullptr,
};

// Worlds copy the slots by value, so one made before this ran would keep null heap functions.
void UnitInterfaceTable_InitHeapSlots() {
    gUnitInterfaceTable.heapAlloc = std::malloc;
    gUnitInterfaceTable.heapRealloc = std::realloc;
    gUnitInterfaceTable.heapFree = std::free;
}

namespace {
// In this file, so that any program that makes a World has it run.
[[maybe_unused]] const bool gHeapSlotsFilled = (UnitInterfaceTable_InitHeapSlots(), true);
} // namespace

bool DefineUnit(UnitInterfaceTable& table, std::string_view name, size_t size, UnitFunc ctor, UnitFunc dtor,
                Buffers buffers, Writes writes, Folding folding, const SideBySide& sideBySide) {
    World& world = worldOf(table);
    if (name.size() > kMaxNameLength) {
        World_Print(world, "ERROR: DefineUnit: name too long\n");
        return false;
    }
    // A size of 40 passes; 44 is refused and logged. A duplicate name, found later in `define`,
    // answers false without a line in the log.
    if (size % 8 != 0) {
        World_Print(world, "ERROR: DefineUnit: bad alloc size (%zu)\n", size);
        return false;
    }
    // `sideBySide` is copied, but its `kernels` is only a span: the array behind it must outlive
    // the World's library.
    return define(world, libraryOf(world).unitDefs, name,
                  {.mAllocSize = size,
                   .mCtor = ctor,
                   .mDtor = dtor,
                   .mBuffers = buffers,
                   .mWrites = writes,
                   .mFolding = folding,
                   .mSideBySide = sideBySide},
                  [&](UnitDef& def) { return World_AddUnitDef(world, def); });
}

bool DefineUnitCmd(UnitInterfaceTable& table, std::string_view unitName, std::string_view name, UnitCmdFunc function) {
    return defineCommand(table, unitName, name, {.mFunc = {.plain = function}, .mWithReply = false});
}

bool DefineUnitCmdWithReply(UnitInterfaceTable& table, std::string_view unitName, std::string_view name,
                            UnitCmdWithReplyFunc function) {
    UnitCmd command{.mWithReply = true};
    // Makes `withReply` the union's active member. `mWithReply` has to agree, since `UnitCmd_Call`
    // chooses the signature by it.
    command.mFunc.withReply = function;
    return defineCommand(table, unitName, name, command);
}

bool DefineBufGen(UnitInterfaceTable& table, std::string_view name, BufGenFunc function) {
    World& world = worldOf(table);
    return define(world, libraryOf(world).bufGens, name, {.mFunc = function},
                  [&](BufGen& bufGen) { return World_AddBufGen(world, bufGen); });
}

bool DefinePlugInCmd(UnitInterfaceTable& table, std::string_view name, PlugInCmdFunc function, const void* user) {
    World& world = worldOf(table);
    // Checked here as well as in `define`, whose false does not tell a long name from a duplicate,
    // and a duplicate must answer true.
    if (name.size() > kMaxNameLength)
        return false;
    define(world, libraryOf(world).plugInCmds, name, {.mFunc = function, .mUser = user}, // the first stays
           [&](PlugInCmd& command) { return World_AddPlugInCmd(world, command); });
    return true;
}

void World_InitInterface(World& world) {
    UnitInterfaceTable& copy = world.mHidden->mInterface;
    copy = gUnitInterfaceTable;
    // Set after the copy, which would overwrite it with the template's null.
    copy.world = &world;
    world.mInterface = &copy;
}

void initialize_library(World& world, std::span<const UnitFamily> families) {
    UnitLibrary& library = libraryOf(world);
    EngineHost& host = World_Host(world);
    if (!library.unitDefs.reserve(host, 512) || !library.bufGens.reserve(host, 512) ||
        !library.plugInCmds.reserve(host, 64))
        throw std::bad_alloc();
    // Order matters: the first unit of a name wins, and a family can add commands only to units
    // already defined. A throw leaves the entries filed so far for `World_FreeLibrary`.
    for (const UnitFamily load : families)
        load(*world.mInterface);
}

void World_InitGroupDef(World& world) {
    NodeDef& def = world.mHidden->mGroupDef;
    setName(def, "group");
    def.mAllocSize = sizeof(Group);
    def.mRunSize = sizeof(Group);
}

void World_FreeLibrary(World& world) {
    UnitLibrary& library = libraryOf(world);
    // Command tables are reached only through their units, so they go before the units' own
    // records are freed.
    for (UnitDef* def : library.unitDefs.items()) {
        if (UnitCmdTable* commands = std::exchange(def->mCommands, nullptr)) {
            freeEntries(world, *commands);
            std::destroy_at(commands);
            World_HostFree(world, commands);
        }
    }
    freeEntries(world, library.unitDefs);
    freeEntries(world, library.bufGens);
    freeEntries(world, library.plugInCmds);
    // Drops the tables, whose pointers now lead to freed records.
    library = {};
}

// The table keeps the address of `def`, not a copy. It must be a host block, since
// `World_FreeLibrary` frees it.
bool World_AddUnitDef(World& world, UnitDef& def) {
    return libraryOf(world).unitDefs.addGrowing(World_Host(world), def);
}
bool World_AddBufGen(World& world, BufGen& bufGen) {
    return libraryOf(world).bufGens.addGrowing(World_Host(world), bufGen);
}
bool World_AddPlugInCmd(World& world, PlugInCmd& command) {
    return libraryOf(world).plugInCmds.addGrowing(World_Host(world), command);
}

const UnitDef* World_GetUnitDef(const World& world, std::string_view name) {
    return libraryOf(world).unitDefs.find(name);
}
const BufGen* World_GetBufGen(const World& world, std::string_view name) { return libraryOf(world).bufGens.find(name); }

const PlugInCmd* World_GetPlugInCmd(const World& world, std::string_view name) {
    return libraryOf(world).plugInCmds.find(name);
}

const UnitCmd* UnitDef_FindCommand(const UnitDef& def, std::string_view name) {
    // A unit without commands has no table and answers null, as for an unknown name.
    return def.mCommands ? def.mCommands->find(name) : nullptr;
}

void UnitCmd_Call(const UnitCmd& command, Unit& unit, OscArgReader& arguments, const ReplyTarget& reply) {
    if (command.mWithReply)
        command.mFunc.withReply(unit, arguments, reply);
    else
        command.mFunc.plain(unit, arguments);
}

// The message is neither performed nor kept, so its `data` stays with the caller.
bool World_PostMessage(World&, const WorldMessage&) { return false; }

void World_LockNonRealTime(World& world) { world.mNonRealTimeLock->lock(); }
void World_UnlockNonRealTime(World& world) { world.mNonRealTimeLock->unlock(); }

} // namespace zelkor::engine
