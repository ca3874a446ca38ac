/*
 * Commits definitions to the engine, either straight from a packet or as a load job made of files
 * that were read beforehand. `advance` moves the oldest job of a source: it sends a batch, waits
 * until every file of it is answered through `definitionAnswered`, then sends the next or ends the
 * job. `mMutex` guards the jobs, and answers take it on whichever thread brings them.
 */
#include "host/commands/definition_loader.h"

#include "core/osc_message.h"
#include "core/shared_memory/metrics.h"
#include "engine/engine_core.h"
#include "host/files/audio_file_reader.h"
#include "host/files/definition_files.h"
#include "zuzarader/base/osc_writer.h"

#include <utility>

namespace zelkor {

/// The engine reads definitions on the audio thread. It is sent this much for each frame it has rendered meanwhile.
constexpr uint64_t kDefinitionBytesPerFrame = 64;

bool DefinitionLoader::receiveDefinitions(Bytes message, int32_t source) {
    Bytes definitions, completion;
    OscMessage(message).arguments().read(definitions, completion);
    if (definitions.empty())
        return false;

    const Requester requester{source, "/d_recv", std::nullopt, {completion.begin(), completion.end()}};
    const auto onAnswer = [&responder = mServices.responder, requester](StepAnswer answer) {
        if (answer.outcome == StepAnswer::done)
            responder.finishWithDone(requester);
        else
            responder.sendFail(requester,
                               answer.text.empty() ? "the engine could not read the definition" : answer.failure());
    };
    // A commit that was not sent never runs its callback, so it is run here; otherwise the client
    // would hear neither "/done" nor "/fail".
    const CommitResult result = commitDefinitions(source, definitions, onAnswer);
    if (result.outcome != CommitResult::sent)
        onAnswer({result.outcome == CommitResult::noInstance ? StepAnswer::refused : StepAnswer::failed, result.error});
    return true;
}

void DefinitionLoader::runLoadRequest(const FileRequest& request, LoadEnded onEnd) {
    LoadJob job{request.requester.source, request.path, std::move(onEnd)};
    // Reading comes before the lock, so a slow disk holds up no answers. Unreadable and empty
    // files are passed over, and the load fails here only when none is left.
    for (const std::string& path : listDefinitionFiles(request.path, request.kind == FileRequestKind::loadDirectory))
        if (std::vector<uint8_t> bytes; AudioFile_ReadBytes(path, bytes) == AudioFileStatus::ok && !bytes.empty())
            job.queued.push_back(std::move(bytes));
    if (job.queued.empty())
        return job.end(request.path);

    const std::lock_guard lock(mMutex);
    mJobs.push_back(std::move(job));
    advance(request.requester.source);
}

auto DefinitionLoader::commitDefinitions(int32_t source, Bytes definitions, std::function<void(StepAnswer)> onAnswer)
    -> CommitResult {
    std::string error;
    HeldRange range = reserveAsset(mServices.assets, definitions.size(), error);
    if (!range)
        return {CommitResult::refusedHere, error};
    // Each attempt uses up an id, even one that the ring then refuses. The counter has 64 bits, so
    // passing the limit does not wrap it back to ids in use.
    const int64_t id = mNextId++;
    if (id >= INT32_MAX)
        return {CommitResult::refusedHere, "no definition ids left"};
    std::copy(definitions.data(), definitions.data() + definitions.size(), range->bytes.data());

    // The zeros stand where a buffer's commit carries its channels, frames and sample rate.
    const auto command = buildOscMessage(engine_verb::kCommit, static_cast<int32_t>(id),
                                         static_cast<int32_t>(engine::AssetKind::definitions), range->offset,
                                         static_cast<int32_t>(definitions.size()), 0, 0, 0.0f);
    InFlightStep step{InFlightKind::definitionCommit, source, static_cast<int32_t>(id), std::move(range),
                      std::move(onAnswer)};
    const BoundaryStatus status = mServices.steps.tryBegin(step, command);
    const char* refusal = refusalText(status);
    if (!refusal)
        return {CommitResult::sent};
    if (status != BoundaryStatus::NoInstance)
        return {status == BoundaryStatus::IngressFull ? CommitResult::ringFull : CommitResult::refusedHere, refusal};
    mServices.responder.sendBoundaryError(source, command, refusal);
    return {CommitResult::noInstance, refusal};
}

void DefinitionLoader::definitionAnswered(LoadJob& job, const StepAnswer& answer) {
    // `sendLoadBatch` counts a file under this lock after pushing it, so even an immediate answer
    // cannot take `inFlight` below zero.
    const std::lock_guard lock(mMutex);
    --job.inFlight;
    if (answer.outcome == StepAnswer::done)
        job.anyCommitted = true;
    else if (answer.outcome == StepAnswer::refused)
        cancelLoad(job, answer.text);
    advance(job.source);
}

void DefinitionLoader::advance(int32_t source) {
    for (;;) {
        const auto job = std::ranges::find(mJobs, source, &LoadJob::source);
        if (job == mJobs.end() || job->inFlight > 0)
            return;
        if (job->queued.empty()) {
            // The callback runs under `mMutex` here, so it must not start another load on this
            // loader.
            job->end(job->anyCommitted ? std::nullopt : std::optional(job->path));
            mJobs.erase(job);
        } else if (!sendLoadBatch(*job) && job->inFlight == 0) {
            // With nothing in flight, no answer would come to move the job on. The source is
            // captured and not the job, which may be gone by then.
            return mServices.worker.retryLater([this, source] {
                const std::lock_guard lock(mMutex);
                advance(source);
            });
        }
    }
}

/// Sends at least one file. False when the ring is full; what was not sent stays queued.
bool DefinitionLoader::sendLoadBatch(LoadJob& job) {
    const uint64_t budget = takeBatchBudget(job);
    // The job may be held by reference because list nodes do not move and `advance` erases a job
    // only when nothing is in flight.
    const auto onAnswer = [this, &job](StepAnswer answer) { definitionAnswered(job, answer); };
    uint64_t spent = 0;
    // The first file goes whatever the budget, so one larger than the budget cannot stall the
    // load. A file refused for another reason than a full ring is dropped.
    do {
        const CommitResult result = commitDefinitions(job.source, job.queued.front(), onAnswer);
        if (result.outcome == CommitResult::ringFull)
            return false;
        spent += job.queued.front().size();
        job.queued.pop_front();
        if (result.outcome == CommitResult::sent)
            ++job.inFlight;
        else if (result.outcome == CommitResult::noInstance)
            cancelLoad(job, result.error);
    } while (!job.queued.empty() && spent + job.queued.front().size() <= budget);
    return true;
}

// Ten blocks of 64 frames since the job's last batch allow 64 * 64 * 10 = 40960 bytes, unless half
// the ingress capacity is less. A first batch has no earlier block to count from and gets 0, which
// still sends one file.
uint64_t DefinitionLoader::takeBatchBudget(LoadJob& job) const {
    BoundarySpan region;
    if (boundaryRegion(mServices.boundary, BoundaryRegion::metrics, region) != BoundaryStatus::Ok)
        return 0;
    const uint32_t block = reinterpret_cast<const PerformanceMetrics*>(region.bytes.data())->blocks.get();
    const uint32_t blocksSince = block - std::exchange(job.lastBatchBlock, block).value_or(block);

    const BoundaryInfo info = boundaryInfo(mServices.boundary);
    return std::min<uint64_t>(kDefinitionBytesPerFrame * info.blockFrames * blocksSince, info.ingressCapacity / 2);
}

// The end is told at once, but the job stays listed until its files in flight are answered, as
// their callbacks refer to it.
void DefinitionLoader::cancelLoad(LoadJob& job, std::string_view reason) {
    job.queued.clear();
    job.end("the engine was rebuilt while '" + job.path + "' was loading (" + std::string(reason) + ")");
}

void DefinitionLoader::LoadJob::end(const std::optional<std::string>& failure) {
    // Emptied before the call, so that a cancelled job which `advance` ends again is not told
    // twice.
    if (onEnd)
        std::exchange(onEnd, nullptr)(failure);
}

} // namespace zelkor
