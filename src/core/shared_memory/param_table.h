// Named, typed and range-limited parameters, as readers of the arena and definers see them.
#pragma once

#include "core/shared_memory/words.h"

#include <cstddef>

namespace zelkor {

enum class ParamKind : uint32_t {
    none, ///< In a request: remove the entry with this id.
    continuous,
    integer,
    toggle,
    midiRange, ///< Within 0 to 127.
    choice,
    group,
};

/// An entry of the table, and a record of a request to define one.
struct ParamDef {
    static constexpr uint32_t kCustomUnit = 7; ///< Its label is a text record.
    static constexpr uint32_t kReadOnlyFlag = 4;
    static constexpr uint32_t kMaxTextBytes = 2048;

    uint32_t inUse;
    uint32_t id;
    ParamKind kind;
    uint32_t unit;
    uint32_t flags;
    uint32_t group; ///< The parent's id; 0 for none.
    float minimum;
    float maximum;
    float defaultValue;
    uint32_t definer;
    char name[32];
    float taper;
    uint32_t role;
    uint32_t textOffset; ///< In the table's text, or in the request's.
    uint32_t textLength;
    uint32_t reserved;
    uint32_t definerWord; ///< Kept as the definer sent it.
};
static_assert(sizeof(ParamDef) == 96 && offsetof(ParamDef, minimum) == 24 && offsetof(ParamDef, name) == 40);
static_assert(offsetof(ParamDef, taper) == 72 && offsetof(ParamDef, reserved) == 88);

struct ParamTable {
    static constexpr uint32_t kMagic = 0x4357504D;
    static constexpr uint32_t kVersion = 2;
    static constexpr uint32_t kCapacity = 256;
    static constexpr uint32_t kTextCapacity = 32768;

    SharedWord magic;
    uint32_t version;
    uint32_t capacity;
    uint32_t count;
    SharedWord generation; ///< A change counter over the definitions; values change without it.
    uint32_t valuesOffset;
    uint32_t entriesOffset;
    uint32_t entrySize;
    uint32_t textOffset;
    uint32_t textCapacity;
    uint32_t textUsed;
    uint32_t reserved[5];
    float values[kCapacity];
    ParamDef entries[kCapacity];
    uint8_t text[kTextCapacity];
};
static_assert(sizeof(ParamTable) == 58432 && offsetof(ParamTable, textUsed) == 40);
static_assert(offsetof(ParamTable, values) == 64 && offsetof(ParamTable, entries) == 1088);
static_assert(offsetof(ParamTable, text) == 25664);

} // namespace zelkor
