/*
 * Pairs the engine's replies with the commands that the host pushed. A step enters `mInFlight`
 * when the ring accepts its command; `handleEngineReply` reads the reply's address and arguments,
 * and `answer` takes out the oldest step that fits and runs its callback. The range of a committed
 * asset moves on to `mCommittedAssets` and stays reserved until the engine reports the release.
 * One mutex guards both containers.
 */
#include "host/commands/engine_steps.h"

#include "core/osc_message.h"

#include <algorithm>

namespace zelkor {

using enum InFlightKind;

BoundaryStatus EngineSteps::tryBegin(InFlightStep& step, Bytes command) {
    // Pushing under the lock keeps the list in the ring's order, and the reply from overtaking its step.
    const std::lock_guard lock(mMutex);
    // The step is moved from only on acceptance, so after a refusal the caller can still use its
    // range and callback.
    const BoundaryStatus status = boundaryPush(mBoundary, command, step.source);
    if (!refusalText(status))
        mInFlight.push_back(std::move(step));
    return status;
}

void EngineSteps::begin(InFlightStep step, Bytes command) {
    if (const char* refusal = refusalText(tryBegin(step, command))) {
        // The room goes back first, since the client may try again as soon as it hears of the
        // refusal.
        step.range.reset();
        mResponder.sendBoundaryError(step.source, command, refusal);
        step.onAnswer({StepAnswer::refused, refusal});
    }
}

// Looks at no step and takes no lock, so true is only a maybe: a "/b_info" that no step waits for
// still goes to the client. Replies to the silent source are swallowed whole.
bool EngineSteps::mayTake(Bytes bytes, int32_t source) {
    if (source == kSilentSource)
        return true;
    const std::string_view address = OscMessage(bytes).address();
    return address.starts_with("/zuzarader/asset/") || address == "/b_info" || address == "/zelkor/buffer/published" ||
           address == "/done" || address == "/fail" || address == "/zuzarader/error";
}

bool EngineSteps::handleEngineReply(Bytes bytes, int32_t source) {
    if (source == kSilentSource)
        return true;
    if (!mayTake(bytes, source))
        return false;

    const OscMessage message(bytes);
    const std::string_view address = message.address();
    OscArguments arguments = message.arguments();
    std::string_view command, text;
    int32_t id = -1;
    BufferShape shape;

    // The first argument tells two layouts apart: an id, or the name of the command that is
    // answered. A "/done" may go from the name straight to the id; the text then stays empty and
    // the id is still read.
    if (arguments.read(id)) {
        if (address == "/zuzarader/asset/committed")
            return answer({definitionCommit, bufferCommit}, source, id, {});
        if (address == "/zuzarader/asset/released")
            return releaseAsset(id);
        if (address == "/zuzarader/asset/refused") {
            arguments.read(text);
            return answer({definitionCommit, bufferCommit}, source, id, {StepAnswer::failed, text});
        }
        if (address == "/b_info") {
            arguments.read(shape.frames, shape.channels, shape.sampleRate);
            return answer({bufferQuery}, source, id, {.shape = shape});
        }
        if (address == "/zelkor/buffer/published") {
            // Channels come before frames here, the other way round than in "/b_info".
            arguments.read(shape.channels, shape.frames, shape.sampleRate);
            return answer({bufferPublish}, source, id, {.shape = shape});
        }
    } else if (arguments.read(command)) {
        arguments.read(text);
        arguments.read(id);
        if (address == "/done" && command == engine_verb::kRead)
            return answer({bufferRead}, source, id, {});
        if (address == "/fail" && command == engine_verb::kRead)
            return answer({bufferRead}, source, id, {StepAnswer::failed, text});
        if (address == "/fail" && command == engine_verb::kPublish)
            return answer({bufferPublish}, source, id, {StepAnswer::failed, text});
        if (address == "/zuzarader/error")
            return answerError(command, source, text);
    }
    return false;
}

bool EngineSteps::answerError(std::string_view address, int32_t source, std::string_view text) {
    // An error names no id, but the engine takes its commands in order.
    const auto refuse = [&](std::initializer_list<InFlightKind> kinds) {
        return answer(kinds, source, std::nullopt, {StepAnswer::refused, text});
    };
    // Buffers and definitions share the commit verb, so both kinds are searched. With commits 7
    // and 8 of one source waiting, an error answers 7.
    return (address == engine_verb::kCommit && refuse({definitionCommit, bufferCommit})) ||
           (address == engine_verb::kRead && refuse({bufferRead})) ||
           (address == engine_verb::kQuery && refuse({bufferQuery})) ||
           (address == engine_verb::kPublish && refuse({bufferPublish}));
}

bool EngineSteps::answer(std::initializer_list<InFlightKind> kinds, int32_t source, std::optional<int32_t> id,
                         StepAnswer answer) {
    std::unique_lock lock(mMutex);
    std::optional<InFlightStep> taken = takeInFlight(kinds, source, id);
    if (!taken)
        return false;
    InFlightStep& step = *taken;

    // The engine goes on using a committed range, so it must not return to the lane yet. Storing
    // it lets go of an older range under the same id.
    if (answer.outcome == StepAnswer::done && (step.kind == bufferCommit || step.kind == definitionCommit))
        mCommittedAssets[step.id] = std::move(step.range);
    if (answer.outcome == StepAnswer::done && step.kind == bufferPublish)
        answer.range = std::move(step.range);
    // Callbacks may begin a new step, which takes this same lock.
    lock.unlock();

    step.range.reset(); // before the client hears, as it may ask for the room at once
    step.onAnswer(std::move(answer));
    return true;
}

std::optional<InFlightStep> EngineSteps::takeInFlight(std::initializer_list<InFlightKind> kinds, int32_t source,
                                                      std::optional<int32_t> id) {
    const auto found = std::ranges::find_if(mInFlight, [&](const InFlightStep& step) {
        // Without an id, `value_or` compares the step's id with itself, so any id fits. The list
        // is in push order, which makes the first match the oldest.
        return step.source == source && step.id == id.value_or(step.id) && std::ranges::count(kinds, step.kind) > 0;
    });
    if (found == mInFlight.end())
        return std::nullopt;
    InFlightStep step = std::move(*found);
    mInFlight.erase(found);
    return step;
}

bool EngineSteps::releaseAsset(int32_t id) {
    const std::lock_guard lock(mMutex);
    // Erasing drops this holder of the range. False means that the host held no such asset, and
    // the reply is then left to the client.
    return mCommittedAssets.erase(id) > 0;
}

} // namespace zelkor
