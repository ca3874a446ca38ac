// Records the engine's output to a file. It follows the scope's output slot, so the audio thread does nothing for it
// and never waits for it. Any thread may start and stop; both wait for the disk.
#pragma once

#include "core/client_boundary.h"

#include <mutex>
#include <string>

namespace zelkor {

class Recorder {
public:
    /// Without a thread of its own, frames are written only inside `runPending` and `stop`.
    Recorder(const ClientBoundary* boundary, bool ownThread);
    /// Finishes a recording that still runs, keeping what was written, and says so on the console when that fails.
    ~Recorder();

    /// The file begins with the next frame that the engine renders. A depth of 32 bits means float samples.
    bool start(const std::string& path, std::string_view format, int32_t bitDepth, std::string& error);

    /// A write that failed earlier shows here. The recording has ended whatever the result.
    bool stop(std::string& path, std::string& error);

    /// Writes what has been rendered since the last call.
    void runPending();
    /// Writes at once what has been rendered and not yet written, also beside a thread of its own.
    void catchUp();

private:
    class Take;

    const ClientBoundary* mBoundary;
    bool mOwnThread;
    std::mutex mMutex;
    std::unique_ptr<Take> mTake;
};

} // namespace zelkor
