// The verbs that move samples between files and buffers. Both run on the file worker and return without waiting for
// the engine; the client is answered when the engine has answered.
#pragma once

#include "host/commands/file_request.h"
#include "host/commands/file_services.h"

namespace zelkor {

/// Decodes a file into the assets lane. The range then becomes the buffer itself, or is copied into one that exists.
/// A file that cannot be used leaves the buffer as it was.
void runReadRequest(FileServices& services, const FileRequest& request);

/// Asks the engine for the buffer's shape, has it copy the frames into the returns lane, and writes the file from
/// there. The file is not touched until the frames have arrived.
void runWriteRequest(FileServices& services, const FileRequest& request);

} // namespace zelkor
