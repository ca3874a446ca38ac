// The file verbs and their arguments.
#pragma once

#include "host/commands/responder.h"

namespace zelkor {

enum class FileRequestKind { allocRead, read, write, load, loadDirectory };

struct FileRequest {
    FileRequestKind kind;
    Requester requester;
    std::string path = {};

    int32_t startFrame = 0; ///< In the file.
    int32_t numFrames = -1;
    int32_t bufStartFrame = 0;
    int32_t leaveOpen = 0;
    std::vector<int32_t> channels = {}; ///< Of the file, in the order wanted; empty: all.

    std::string headerFormat = "aiff";
    std::string sampleFormat = "int16";
};

/// Nothing for any other packet, and for a file verb that is malformed or lacks its buffer or path.
std::optional<FileRequest> parseFileRequest(Bytes packet, int32_t source);

} // namespace zelkor
