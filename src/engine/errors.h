// Why a command failed. Clients see the texts ("engine/error_text.h"), and the log shows some of the numbers.
#pragma once

#include <cstdint>

namespace zelkor::engine {

enum class Error : int32_t {
    none,
    failed,
    nodeNotFound,
    targetNodeNotFound,
    groupNotFound,
    synthDefNotFound,
    noSuchCommand,
    wrongArgumentType,
    indexOutOfRange,
    accessDenied,
    noReplyPort,
    invalidControlIndex,
    alreadyLoggedIn,
    notLoggedIn,
    tooManyUsers,
    tooManyNodes,
    duplicateNodeID,
    reservedNodeID,
    replaceRootGroup,
    outOfRealTimeMemory,
    unsupportedHeaderFormat,
    unsupportedSampleFormat,
    bufGenNotFound,
    commandQueueFull,
};

} // namespace zelkor::engine
