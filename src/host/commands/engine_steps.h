// The commands that the host has sent the engine on a client's behalf and whose answers it waits for, and the assets
// that the engine holds as a result. Any thread may call. No callback runs under the lock, so one may begin a step.
#pragma once

#include "host/commands/lanes.h"
#include "host/commands/responder.h"

#include <deque>
#include <functional>
#include <map>

namespace zelkor {

enum class InFlightKind { bufferCommit, bufferRead, bufferQuery, bufferPublish, definitionCommit };

struct BufferShape {
    int32_t frames = 0;
    int32_t channels = 0;
    float sampleRate = 0;
};

struct StepAnswer {
    enum Outcome {
        done,
        failed,  ///< The engine tried, and says why not.
        refused, ///< The command never got to run.
    };

    Outcome outcome = done;
    std::string_view text = {};
    BufferShape shape = {}; ///< Of a query or a publish that is done.
    HeldRange range = {};   ///< Of a publish that is done. Any other step's has gone back, or to the engine.

    /// The text for the client's "/fail".
    std::string failure() const { return (outcome == refused ? "the engine refused it: " : "") + std::string(text); }
};

struct InFlightStep {
    InFlightKind kind;
    int32_t source;
    int32_t id; ///< A buffer's number or a definition's id.
    HeldRange range;
    std::function<void(StepAnswer)> onAnswer; ///< Runs once, mostly on the egress pump's thread.
};

class EngineSteps {
public:
    EngineSteps(ClientBoundary* boundary, Responder& responder) : mBoundary(boundary), mResponder(responder) {}

    /// Pushes the step's command. When the boundary refuses it, `step` stays the caller's and nobody is told.
    BoundaryStatus tryBegin(InFlightStep& step, Bytes command);

    /// The same, but a refusal is sent to the client as an error and then answers the step.
    void begin(InFlightStep step, Bytes command);

    /// True when the reply belongs to a step or an asset, and so is not the client's.
    bool handleEngineReply(Bytes message, int32_t source);
    /// False for a reply that `handleEngineReply` leaves to the client at once, by its address and source alone.
    static bool mayTake(Bytes message, int32_t source);

private:
    /// Answers the oldest step of that source and one of those kinds, with that id if one is given.
    bool answer(std::initializer_list<InFlightKind> kinds, int32_t source, std::optional<int32_t> id,
                StepAnswer answer);
    /// The oldest step of that source and one of those kinds, with that id if one is given, out of the list. Under the
    /// lock.
    std::optional<InFlightStep> takeInFlight(std::initializer_list<InFlightKind> kinds, int32_t source,
                                             std::optional<int32_t> id);
    bool answerError(std::string_view address, int32_t source, std::string_view text);
    bool releaseAsset(int32_t id);

    ClientBoundary* mBoundary;
    Responder& mResponder;

    std::mutex mMutex;
    std::deque<InFlightStep> mInFlight;
    std::map<int32_t, HeldRange> mCommittedAssets; ///< By id; buffers and definitions share one space of them.
};

namespace engine_verb {
constexpr std::string_view kCommit = "/zuzarader/asset/commit";
constexpr std::string_view kRead = "/zelkor/buffer/read";
constexpr std::string_view kQuery = "/b_query";
constexpr std::string_view kPublish = "/zelkor/buffer/publish";
} // namespace engine_verb

} // namespace zelkor
