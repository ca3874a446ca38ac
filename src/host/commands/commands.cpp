/*
 * Answers the verbs that the host performs itself: files, definitions, recording, quitting and the
 * summary. `handleRequest` returns true for a packet it has taken and false for one it leaves to
 * others. File requests become jobs for the worker, and their replies go out when the work ends.
 * When rendering on request, the worker's jobs and the recorder advance inside `runPending`;
 * otherwise that call does nothing.
 */
#include "host/commands/commands.h"

#include "core/core_log.h"
#include "core/osc_message.h"
#include "host/commands/sample_files.h"
#include "host/quit.h"
#include "zuzarader/base/osc_writer.h"

#include <future>

namespace zelkor {
namespace {

constexpr std::string_view kRecordStart = "/zuzarader/record/start";
constexpr std::string_view kRecordStop = "/zuzarader/record/stop";
constexpr std::chrono::milliseconds kQuitCheckPeriod{50};

using LoadFailure = std::optional<std::string>;

/// Without an audio device no answer comes until one appears, and a request to quit must not have to wait for that.
LoadFailure awaitBootLoad(std::future<LoadFailure> ended, const std::stop_token& stop) {
    // Wakes every 50 ms to look for a quit or a stop. Giving up counts as a failure, with this
    // text as its reason.
    while (ended.wait_for(kQuitCheckPeriod) != std::future_status::ready)
        if (isQuitRequested() || stop.stop_requested())
            return "the server was asked to quit";
    return ended.get();
}

} // namespace

Commands::Commands(OwnedBoundary boundary, IOscTransport& transport, bool renderOnRequest)
    : mBoundary(std::move(boundary)),
      mRenderOnRequest(renderOnRequest),
      mRecorder(mBoundary.get(), !renderOnRequest),
      mServices(mBoundary.get(), transport, !renderOnRequest),
      mDefinitions(mServices) {}

// Queued jobs use this object, so the worker stops before any field is destroyed.
Commands::~Commands() { mServices.worker.stop(); }

bool Commands::handleRequest(Bytes packet, int32_t source) {
    const std::string_view address = oscAddress(packet);
    if (address.size() == packet.size()) // no NUL ends it
        return false;

    if (address == kRecordStart || address == kRecordStop)
        return handleRecordVerb(packet, source);
    if (address == "/quit" && quitHook) {
        // The reply goes out before the hook is called, as the hook may begin the shutdown.
        mServices.responder.finishWithDone({source, "/quit"});
        quitHook();
        return true;
    }
    if (address == "/zuzarader/summary" && !summaryText.empty()) {
        // The console drops the first byte, so the summary starts on a fresh line under the prefix.
        corePrintf(boundaryCore(mBoundary.get()), "\1\n%s", summaryText.c_str());
        return true;
    }
    if (address == "/d_recv")
        return mDefinitions.receiveDefinitions(packet, source);

    std::optional<FileRequest> request = parseFileRequest(packet, source);
    // True means taken, not done: the job runs later, so it owns the parsed request.
    if (request)
        mServices.worker.enqueue([this, request = std::move(*request)] { run(request); });
    return request.has_value();
}

bool Commands::handleEngineReply(Bytes message, int32_t source) {
    return mServices.steps.handleEngineReply(message, source);
}

bool Commands::mayTakeEngineReply(Bytes message, int32_t source) const { return EngineSteps::mayTake(message, source); }

std::string_view Commands::describe() const {
    return "the file verbs (/b_allocRead, /b_read, /b_write, /d_load...) answered here, through the lanes";
}

bool Commands::loadDefinitionFolder(const std::string& path, std::string& error, const std::stop_token& stop) {
    // On request, the worker's jobs run in `runPending`, so a wait here could block the very
    // caller that has to run them.
    if (mRenderOnRequest) {
        error = "this front's work is its host's: send /d_loadDir and run until the /done comes";
        return false;
    }

    // Shared, as the answer may come after the wait has given up.
    const auto ending = std::make_shared<std::promise<LoadFailure>>();
    auto ended = ending->get_future();
    // Takes the same path as a client's `/d_loadDir`, but the outcome goes to the promise instead
    // of a reply. The callback must come just once, as a second `set_value` would throw. After the
    // wait has been given up, the job may still run.
    mServices.worker.enqueue([this, path, ending] {
        mDefinitions.runLoadRequest({FileRequestKind::loadDirectory, {kBootSource, "/d_loadDir"}, path},
                                    [ending](const auto& failure) { ending->set_value(failure); });
    });

    const LoadFailure failure = awaitBootLoad(std::move(ended), stop);
    error = failure.value_or("");
    return !failure;
}

void Commands::runPending() {
    if (!mRenderOnRequest)
        return;
    mServices.worker.runPending();
    mRecorder.runPending();
}

void Commands::beforeRebuild() { mRecorder.catchUp(); }

bool Commands::handleRecordVerb(Bytes packet, int32_t source) {
    const OscMessage message(packet);
    const bool starts = message.address() == kRecordStart;
    // A stop needs no arguments, so just a malformed start is turned away.
    if (starts && !message)
        return false;

    // `wav` and 24 bits hold unless the message gives others.
    std::string_view wantedPath, format = "wav";
    int32_t bitDepth = 24;
    OscArguments arguments = message.arguments();
    arguments.read(wantedPath, format);
    arguments.read(bitDepth);

    // `path` goes in as asked and may come back changed; the reply and the log use it as it is
    // afterwards. The client gets 1 and the path, or 0 and the error, under the verb's address
    // plus `.reply`.
    std::string path(wantedPath), error;
    const bool succeeded = starts ? mRecorder.start(path, format, bitDepth, error) : mRecorder.stop(path, error);
    const std::string reply = std::string(message.address()) + ".reply";
    mServices.responder.sendToSource(source, buildOscMessage(reply, int32_t{succeeded}, succeeded ? path : error));
    if (succeeded)
        corePrintf(boundaryCore(mBoundary.get()), "[recording] %s: %s", starts ? "started" : "stopped", path.c_str());
    return true;
}

void Commands::run(const FileRequest& request) {
    switch (request.kind) {
    case FileRequestKind::allocRead:
    case FileRequestKind::read: return runReadRequest(mServices, request);
    case FileRequestKind::write: return runWriteRequest(mServices, request);
    case FileRequestKind::load:
    case FileRequestKind::loadDirectory:
        // The requester is copied, so the callback does not depend on how long `request` lives.
        return mDefinitions.runLoadRequest(request, [this, requester = request.requester](const auto& failure) {
            if (failure)
                mServices.responder.sendFail(requester, *failure);
            else
                mServices.responder.finishWithDone(requester);
        });
    }
}

} // namespace zelkor
