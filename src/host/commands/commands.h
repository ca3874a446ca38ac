// The verbs that the host answers on the engine's behalf, because the engine touches no file: loading definitions,
// reading and writing sample files, and recording; also "/quit" and the summary.
//
// It must be destroyed before the engine shuts down, and when no other thread can call it any more. Requests that are
// still waiting then go unanswered, but a recording is finished.
#pragma once

#include "host/commands/definition_loader.h"
#include "host/commands/recorder.h"
#include "host/osc_front.h"

#include <stop_token>

namespace zelkor {

class Commands final : public OscFront {
public:
    /// With `renderOnRequest` it starts no thread, and file work advances only inside `runPending`.
    Commands(OwnedBoundary boundary, IOscTransport& transport, bool renderOnRequest);
    ~Commands() override;

    /// Set before the first packet. While one is empty, its verb is left to the engine.
    std::string summaryText;
    std::function<void()> quitHook;

    bool handleRequest(Bytes packet, int32_t source) override;
    bool handleEngineReply(Bytes message, int32_t source) override;
    bool mayTakeEngineReply(Bytes message, int32_t source) const override;
    std::string_view describe() const override;

    /// Loads a folder as "/d_loadDir" does and waits for the end, which takes running blocks and the egress pump.
    /// It gives up when the process is asked to quit, or the caller to stop.
    bool loadDefinitionFolder(const std::string& path, std::string& error, const std::stop_token& stop = {});

    /// Called before each block that is rendered on request.
    void runPending();
    /// Called before the guest is rebuilt, which starts the frames that a recording follows afresh: it takes the last
    /// of them now.
    void beforeRebuild();

private:
    bool handleRecordVerb(Bytes packet, int32_t source);
    void run(const FileRequest& request);

    OwnedBoundary mBoundary;
    bool mRenderOnRequest;
    Recorder mRecorder;
    FileServices mServices;
    DefinitionLoader mDefinitions;
};

} // namespace zelkor
