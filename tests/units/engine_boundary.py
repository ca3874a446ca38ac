"""Fails when unit code calls the engine by name.

Units reach every engine service through the slots of the unit interface table, so the units' library may leave no
symbol undefined that the engine's library defines. The one exception is the table's template itself: every slot but
the World's holds there what the World's copy holds, and the kit reads the built-in sine tables from it.

Usage: engine_boundary.py <nm> <c++filt> <units library> <engine library>
"""

import subprocess
import sys

ALLOWED = {"_ZN6zelkor6engine19gUnitInterfaceTableE"}

# Symbols that a library defines for others to use: code, data, read-only data, bss, weak and unique ones.
DEFINED = set("TDRBVWiu")


def symbols(nm, library):
    """Yields (member, name, type) for every symbol in each member of the archive."""
    listing = subprocess.run([nm, "-P", library], check=True, capture_output=True, text=True).stdout
    member = library
    for line in listing.splitlines():
        fields = line.split()
        if line.endswith(":") and len(fields) == 1:
            member = fields[0][:-1]
        elif len(fields) >= 2 and len(fields[1]) == 1:
            yield member, fields[0], fields[1]


def main():
    nm, cxxfilt, units, engine = sys.argv[1:5]
    engine_defined = {name for _, name, kind in symbols(nm, engine) if kind in DEFINED}
    unit_symbols = list(symbols(nm, units))
    units_defined = {name for _, name, kind in unit_symbols if kind in DEFINED}
    if not engine_defined or not units_defined:
        sys.exit(f"found no symbols in {engine} or {units}")

    crossings = sorted(
        (member, name)
        for member, name, kind in unit_symbols
        if kind == "U" and name in engine_defined and name not in units_defined and name not in ALLOWED
    )
    if not crossings:
        print("unit code leaves no engine symbol undefined but the interface table's template")
        return
    names = subprocess.run([cxxfilt], input="\n".join(name for _, name in crossings), check=True,
                           capture_output=True, text=True).stdout.splitlines()
    print("unit code calls the engine by name instead of through the unit interface table:")
    for (member, _), name in zip(crossings, names):
        print(f"  {member}: {name}")
    sys.exit(1)


if __name__ == "__main__":
    main()
