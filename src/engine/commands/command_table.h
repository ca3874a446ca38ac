// The engine's commands, found by name or by number. The table is constant: all Worlds share it.
#pragma once

#include "engine/commands/request.h"

namespace zelkor::engine {

struct CommandEntry {
    uint8_t number;
    std::string_view address; ///< With its slash. A zero byte follows it.
    CommandHandler* handler;
};

/// Null when there is no such command. A name is found with or without its leading slash.
const CommandEntry* findCommand(std::string_view name);
const CommandEntry* findCommand(uint8_t number);

} // namespace zelkor::engine
