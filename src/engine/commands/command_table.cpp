/*
 * Maps a command's name or number to its entry, and so to its handler. One table lists the
 * commands, and two indexes of pointers into it are built at compile time, so a lookup needs no
 * setup and no lock. A name is hashed and then probed slot by slot, while a number is itself the
 * slot. Both lookups give null for a command that the table lacks.
 */
#include "engine/commands/command_table.h"

#include "engine/commands/handlers.h"

namespace zelkor::engine {
namespace {

// Rows may stand in any order, but an address must begin with its slash: the name index drops the
// first character without a look at it.
constexpr CommandEntry kCommands[] = {
    {0, "/none", Cmd_none},
    {1, "/notify", Cmd_notify},
    {2, "/status", Cmd_status},
    {3, "/quit", Cmd_quit},
    {4, "/cmd", Cmd_cmd},
    {5, "/d_recv", Cmd_d_recv},
    {6, "/d_load", Cmd_d_load},
    {7, "/d_loadDir", Cmd_d_load},
    {8, "/d_freeAll", Cmd_d_freeAll},
    {9, "/s_new", Cmd_s_new},
    {10, "/n_trace", Cmd_n_trace},
    {11, "/n_free", Cmd_n_free},
    {12, "/n_run", Cmd_n_run},
    {14, "/n_map", Cmd_n_map},
    {15, "/n_set", Cmd_n_set},
    {16, "/n_setn", Cmd_n_setn},
    {17, "/n_fill", Cmd_n_fill},
    {18, "/n_before", Cmd_n_before},
    {19, "/n_after", Cmd_n_after},
    {20, "/u_cmd", Cmd_u_cmd},
    {21, "/g_new", Cmd_g_new},
    {22, "/g_head", Cmd_g_head},
    {23, "/g_tail", Cmd_g_tail},
    {24, "/g_freeAll", Cmd_g_freeAll},
    {25, "/c_set", Cmd_c_set},
    {26, "/c_setn", Cmd_c_setn},
    {27, "/c_fill", Cmd_c_fill},
    {28, "/b_alloc", Cmd_b_alloc},
    {29, "/b_allocRead", Cmd_b_allocRead},
    {30, "/b_read", Cmd_b_read},
    {31, "/b_write", Cmd_b_write},
    {32, "/b_free", Cmd_b_free},
    {33, "/b_close", Cmd_b_close},
    {34, "/b_zero", Cmd_b_zero},
    {35, "/b_set", Cmd_b_set},
    {36, "/b_setn", Cmd_b_setn},
    {37, "/b_fill", Cmd_b_fill},
    {38, "/b_gen", Cmd_b_gen},
    {39, "/dumpOSC", Cmd_dumpOSC},
    {40, "/c_get", Cmd_c_get},
    {41, "/c_getn", Cmd_c_getn},
    {42, "/b_get", Cmd_b_get},
    {43, "/b_getn", Cmd_b_getn},
    {44, "/s_get", Cmd_s_get},
    {45, "/s_getn", Cmd_s_getn},
    {46, "/n_query", Cmd_n_query},
    {47, "/b_query", Cmd_b_query},
    {48, "/n_mapn", Cmd_n_mapn},
    {49, "/s_noid", Cmd_s_noid},
    {50, "/g_deepFree", Cmd_g_deepFree},
    {51, "/clearSched", Cmd_clearSched},
    {52, "/sync", Cmd_sync},
    {53, "/d_free", Cmd_d_free},
    {54, "/b_allocReadChannel", Cmd_b_allocReadChannel},
    {55, "/b_readChannel", Cmd_b_readChannel},
    {56, "/g_dumpTree", Cmd_g_dumpTree},
    {57, "/g_queryTree", Cmd_g_queryTree},
    {58, "/error", Cmd_error},
    {59, "/s_newargs", Cmd_s_newargs},
    {60, "/n_mapa", Cmd_n_mapa},
    {61, "/n_mapan", Cmd_n_mapan},
    {62, "/n_order", Cmd_n_order},
    {63, "/p_new", Cmd_p_new},
    {64, "/version", Cmd_version},
    {65, "/rtMemoryStatus", Cmd_rtMemoryStatus},
    {67, "/zelkor/piano/wavetable", Cmd_piano_wavetable},
    {68, "/zelkor/buffer/read", Cmd_buffer_read},
    {69, "/zelkor/buffer/publish", Cmd_buffer_publish},
};

/// One slot for each value of a byte, so that neither a number nor a probe can leave it.
using Index = std::array<const CommandEntry*, 256>;

constexpr uint8_t homeSlot(std::string_view bareName) {
    uint32_t hash = 0;
    // Unsigned overflow wraps and leaves the low byte right, which is all that is kept. For "cmd"
    // the hash goes 99, 3376, 111508, and 111508 modulo 256 is slot 148.
    for (const char letter : bareName)
        hash = hash * 33 + static_cast<uint8_t>(letter);
    return static_cast<uint8_t>(hash);
}

constexpr Index kByName = [] {
    Index index{};
    for (const CommandEntry& command : kCommands) {
        uint8_t slot = homeSlot(command.address.substr(1));
        // A taken slot sends the entry on to the next, and the byte wraps from 255 to 0. The
        // search ends because the table has far fewer than 256 rows.
        while (index[slot])
            ++slot;
        index[slot] = &command;
    }
    return index;
}();

constexpr Index kByNumber = [] {
    Index index{};
    for (const CommandEntry& command : kCommands)
        index[command.number] = &command;
    return index;
}();

} // namespace

const CommandEntry* findCommand(std::string_view name) {
    if (name.starts_with('/'))
        name.remove_prefix(1);
    uint8_t slot = homeSlot(name);
    // Follows the same path by which names were placed, so both sides must hash without the slash.
    // An empty slot on that path proves that the name is absent.
    while (kByName[slot] && kByName[slot]->address.substr(1) != name)
        ++slot;
    return kByName[slot];
}

const CommandEntry* findCommand(uint8_t number) { return kByNumber[number]; }

} // namespace zelkor::engine
