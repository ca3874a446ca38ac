/*
 * Keeps the World's table of definitions and decides when one that has left it is freed.
 * Installing first checks the room for a whole list, then swaps its definitions in one at a time.
 * The table owns one reference to each definition, the one it was read with, and gives it up
 * through `GraphDef_Release` once the entry is gone. Variants have entries of their own but share
 * their owner's count and memory.
 */
#include "engine/graph_def_library.h"

#include "engine/hidden_world.h"
#include "engine/host_bridge.h"
#include "engine/world_functions.h"
#include "zuzarader/base/osc_writer.h"

namespace zelkor::engine {
namespace {

using DefinitionTable = HashTable<GraphDef>;

void reportNotAdded(World& world, const GraphDef& def) {
    World_Print(world,
                "ERROR: Could not add SynthDef %s.\nTry adjusting RezeroDazurid:maxSynthDefs or the -d cmdline flag.\n",
                def.mName);
}

/// The entries that leave the table with `def`. A variant whose name was taken has none.
size_t entriesOf(const DefinitionTable& table, const GraphDef& def) {
    return 1 +
           std::ranges::count_if(def.mVariants, [&](auto& variant) { return table.find(variant.mName) == &variant; });
}

// Replays the installation as arithmetic, without touching the table. With 1 free slot, replacing
// a definition and its one variant by a definition with two variants gives 1 + 2 - 3 = 0, which
// still fits.
const GraphDef* firstWithoutRoom(const DefinitionTable& table, const GraphDef* list) {
    auto room = static_cast<ptrdiff_t>(table.capacity() - table.count());
    for (const GraphDef* def = list; def; def = def->mNext) {
        if (const GraphDef* replaced = table.find(def->mName))
            room += entriesOf(table, *replaced);
        room -= 1 + std::ssize(def->mVariants);
        if (room < 0)
            return def;
    }
    return nullptr;
}

bool World_AddGraphDef(World& world, GraphDef& def) {
    DefinitionTable& table = world.mHidden->mGraphDefs;
    if (!table.add(def)) {
        reportNotAdded(world, def);
        return false;
    }
    // A variant that finds no place is only logged: the definition stays installed without it, and
    // the answer is still true.
    for (GraphDef& variant : def.mVariants)
        if (!table.add(variant))
            reportNotAdded(world, variant);
    return true;
}

void World_RemoveGraphDef(World& world, const GraphDef& def) {
    DefinitionTable& table = world.mHidden->mGraphDefs;
    for (const GraphDef& variant : def.mVariants)
        table.remove(variant);
    table.remove(def);
}

/// Lets go of what a definition held while it was in the table. A variant held nothing.
void retire(World& world, GraphDef& def) {
    if (def.isVariant())
        return;
    // The caller has already taken `def` out, so a match here is another entry with the same
    // stamp, which still needs the asset.
    auto installed = world.mHidden->mGraphDefs.items();
    if (def.mGeneration != 0 &&
        std::ranges::find(installed, def.mGeneration, &GraphDef::mGeneration) == installed.end())
        World_Host(world).releaseAsset(def.mGeneration);
    GraphDef_Release(world, def);
}

} // namespace

const ControlName* GraphDef_FindControl(const GraphDef& def, std::string_view name) {
    return def.mControlNameTable.find(name);
}

void GraphDef_Release(World& world, GraphDef& def) {
    GraphDef& owner = *def.mOwner;
    if (--owner.mRefCount > 0)
        return;
    // Sent before the free, because the name lies in the memory that is about to go.
    world.mHidden->mClients.sendToAll(OscBuffer<2 * sizeof owner.mName>("/d_removed", owner.mName).finish());
    GraphDef_Free(world, owner);
}

bool GraphDef_Install(World& world, GraphDef* list) {
    // A refusal here leaves the table as it was, with the old definitions still in place.
    if (const GraphDef* tooMany = firstWithoutRoom(world.mHidden->mGraphDefs, list)) {
        reportNotAdded(world, *tooMany);
        GraphDef_FreeList(world, list);
        return false;
    }
    bool allAdded = true;
    while (list) {
        GraphDef& def = *list;
        // Unlinked first, since `def` may be freed below.
        list = std::exchange(def.mNext, nullptr);
        GraphDef* const replaced = World_GetGraphDef(world, def.mName);
        if (replaced)
            World_RemoveGraphDef(world, *replaced);
        // The room counted above can fall short when a list replaces the same variants twice over.
        if (!World_AddGraphDef(world, def)) {
            GraphDef_Free(world, def);
            allAdded = false;
        }
        // Only now, since the new definition may carry the stamp of the old one.
        if (replaced)
            retire(world, *replaced);
    }
    return allAdded;
}

GraphDef* World_GetGraphDef(World& world, std::string_view name) { return world.mHidden->mGraphDefs.find(name); }

// Given a variant's name, this removes that one entry and releases nothing; its owner stays
// installed.
Error GraphDef_RemoveByName(World& world, std::string_view name) {
    GraphDef* const def = World_GetGraphDef(world, name);
    if (!def)
        return Error::synthDefNotFound;
    World_RemoveGraphDef(world, *def);
    retire(world, *def);
    return Error::none;
}

GraphDef* World_TakeGraphDefs(World& world) {
    GraphDef* list = nullptr;
    for (GraphDef* def : world.mHidden->mGraphDefs.items())
        if (!def->isVariant())
            def->mNext = std::exchange(list, def);
    world.mHidden->mGraphDefs.clear();
    return list;
}

void World_FreeAllGraphDefs(World& world) {
    auto installed = world.mHidden->mGraphDefs.items();
    // Each stamp is released once, at the first entry that bears it: stamps 5, 5, 7 give releases
    // of 5 and 7. This needs the table still filled.
    for (auto def = installed.begin(); def != installed.end(); ++def)
        if (const uint32_t stamp = (*def)->mGeneration;
            stamp != 0 && std::ranges::find(installed.begin(), def, stamp, &GraphDef::mGeneration) == def)
            World_Host(world).releaseAsset(stamp);

    // Steps to the next definition before the release, which may free the current one.
    for (GraphDef* def = World_TakeGraphDefs(world); def;)
        GraphDef_Release(world, *std::exchange(def, def->mNext));
}

} // namespace zelkor::engine
