// Why a command failed. Clients see the texts, and the log shows some of the numbers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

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

using ErrorTextBuffer = std::array<char, 40>;

/// Writes the error's text into `buffer`, with a zero byte after it. The texts about a missing node name `nodeID`.
std::string_view ErrorText(Error error, ErrorTextBuffer& buffer, int32_t nodeID = 0);

} // namespace zelkor::engine
