// Prints the name of every registered unit, one to a line.
#include "support/engine_rig.h"

#include <cstdio>

int main() {
    for (const std::string& name : zelkor::test::EngineRig().unitNames())
        std::puts(name.c_str());
}
