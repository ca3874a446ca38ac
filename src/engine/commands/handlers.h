// The handlers of the engine's commands, by the file that holds them. docs/commands.md says what each one does.
#pragma once

#include "engine/commands/request.h"

namespace zelkor::engine {

// server_commands.cpp
CommandHandler Cmd_none, Cmd_notify, Cmd_status, Cmd_version, Cmd_rtMemoryStatus, Cmd_sync, Cmd_dumpOSC, Cmd_error,
    Cmd_clearSched, Cmd_quit, Cmd_cmd, Cmd_u_cmd;

// definition_commands.cpp
CommandHandler Cmd_d_recv, Cmd_d_load, Cmd_d_free, Cmd_d_freeAll;

// node_commands.cpp
CommandHandler Cmd_s_new, Cmd_s_newargs, Cmd_g_new, Cmd_p_new, Cmd_n_free, Cmd_g_freeAll, Cmd_g_deepFree, Cmd_n_run,
    Cmd_n_query, Cmd_s_noid;

// move_commands.cpp
CommandHandler Cmd_g_head, Cmd_g_tail, Cmd_n_before, Cmd_n_after, Cmd_n_order;

// control_commands.cpp
CommandHandler Cmd_n_set, Cmd_n_setn, Cmd_n_fill, Cmd_n_map, Cmd_n_mapa, Cmd_n_mapn, Cmd_n_mapan, Cmd_s_get, Cmd_s_getn;

// inspection_commands.cpp
CommandHandler Cmd_n_trace, Cmd_g_dumpTree, Cmd_g_queryTree;

// buffer_commands.cpp
CommandHandler Cmd_b_alloc, Cmd_b_free, Cmd_b_zero, Cmd_b_gen, Cmd_b_query, Cmd_b_allocRead, Cmd_b_read, Cmd_b_write,
    Cmd_b_close, Cmd_b_allocReadChannel, Cmd_b_readChannel;

// value_commands.cpp
CommandHandler Cmd_b_set, Cmd_b_setn, Cmd_b_fill, Cmd_b_get, Cmd_b_getn, Cmd_c_set, Cmd_c_setn, Cmd_c_fill, Cmd_c_get,
    Cmd_c_getn;

// transfer_commands.cpp
CommandHandler Cmd_piano_wavetable, Cmd_buffer_read, Cmd_buffer_publish;

} // namespace zelkor::engine
