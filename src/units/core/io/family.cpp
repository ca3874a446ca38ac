#include "units/core/io/family.h"

namespace zelkor::units {

void IOUnits_Load(UnitInterfaceTable& table) {
    defineBusWriters(table);
    defineOffsetOut(table);
    defineBusReaders(table);
    defineLocalBusUnits(table);
    defineControlUnits(table);

    // A World has no shared controls: there is nothing to write, and reading gives zeros.
    defineUnit<Unit, silence>(table, "SharedOut");
    defineUnit<Unit, silence>(table, "SharedIn");
}

} // namespace zelkor::units
