// The definitions that a World has loaded: reading them from bytes, installing them and removing them by name.
// Engine thread only. Definitions live in the host's memory, and nothing here throws.
#pragma once

#include "engine/errors.h"
#include "engine/graph_def.h"
#include "zuzarader/base/bytes.h"

namespace zelkor::engine {

/// Why some bytes are not definitions, ending in a NUL.
using DefinitionError = std::array<char, 512>;

/// Reads all the definitions of a file into a list through `mNext`, the last one first. After any fault the list is
/// empty, and the reason is both logged and left in `error`. A file of no definitions leaves `error` empty.
GraphDef* GraphDef_Recv(World& world, Bytes file, DefinitionError& error);

/// Frees a definition that is not installed and that no synth uses, without telling anybody.
void GraphDef_Free(World& world, GraphDef& def);
void GraphDef_FreeList(World& world, GraphDef* list);

/// Takes over a list and installs it, replacing the definitions of the same names. When the table has no room for it
/// all, logs that, frees the list and answers false.
bool GraphDef_Install(World& world, GraphDef* list);

/// Finds variants too. Null when there is no such name.
GraphDef* World_GetGraphDef(World& world, std::string_view name);

// A definition leaves the table at once; it is announced and freed when its last synth has ended.
Error GraphDef_RemoveByName(World& world, std::string_view name);
void World_FreeAllGraphDefs(World& world);

/// Empties the table without telling anybody, and returns what it held as a list, from the last slot to the first.
GraphDef* World_TakeGraphDefs(World& world);

} // namespace zelkor::engine
