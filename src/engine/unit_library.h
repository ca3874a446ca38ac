// Everything that the unit families have registered with a World, in the host's memory. It lies in the World's
// private block.
#pragma once

#include "engine/hash_table.h"
#include "engine/unit_interface.h"

namespace zelkor::engine {

struct UnitLibrary {
    OwnedHashTable<UnitDef> unitDefs{};
    OwnedHashTable<BufGen> bufGens{};
    OwnedHashTable<PlugInCmd> plugInCmds{};
};

} // namespace zelkor::engine
