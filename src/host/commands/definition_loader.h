// Hands synth definitions to the engine: each file or packet is copied into the assets lane and committed under an id
// of its own. Any thread may call; reading files belongs on the file worker.
#pragma once

#include "host/commands/file_request.h"
#include "host/commands/file_services.h"

#include <atomic>
#include <list>

namespace zelkor {

class DefinitionLoader {
public:
    /// Told once how a load ended: with nothing when at least one of its files was taken, else with the reason.
    using LoadEnded = std::function<void(const std::optional<std::string>& failure)>;

    explicit DefinitionLoader(FileServices& services) : mServices(services) {}

    /// "/d_recv". False, and nothing is done, when the message brings no definitions.
    bool receiveDefinitions(Bytes message, int32_t source);

    /// "/d_load" or "/d_loadDir". Reads the files and begins to send them; a source's loads end in the order they
    /// began.
    void runLoadRequest(const FileRequest& request, LoadEnded onEnd);

private:
    /// Above every buffer number, as buffers and definitions share one space of asset ids.
    static constexpr int64_t kFirstDefinitionId = 1 << 20;

    struct LoadJob {
        int32_t source;
        std::string path;
        LoadEnded onEnd; ///< Empty once it has been told.
        std::deque<std::vector<uint8_t>> queued = {};
        uint32_t inFlight = 0;
        bool anyCommitted = false;
        std::optional<uint32_t> lastBatchBlock = {};

        void end(const std::optional<std::string>& failure);
    };

    struct CommitResult {
        enum { sent, ringFull, noInstance, refusedHere } outcome;
        std::string error = {};
    };

    /// `onAnswer` runs, later, only when the result is `sent`.
    CommitResult commitDefinitions(int32_t source, Bytes definitions, std::function<void(StepAnswer)> onAnswer);

    void definitionAnswered(LoadJob& job, const StepAnswer& answer);

    // These need the lock.
    void advance(int32_t source);
    bool sendLoadBatch(LoadJob& job);
    uint64_t takeBatchBudget(LoadJob& job) const;
    static void cancelLoad(LoadJob& job, std::string_view reason);

    FileServices& mServices;
    std::atomic<int64_t> mNextId = kFirstDefinitionId;
    std::mutex mMutex;
    std::list<LoadJob> mJobs; ///< A job stays until none of its files is in flight.
};

} // namespace zelkor
