/*
 * Runs a command handler and turns its outcome into a reply and a log line. Errors come back as
 * values or as exceptions, and runGuarded brings both to one Error.
 */
#include "engine/commands/request.h"

#include "engine/error_text.h"
#include "engine/hidden_world.h"
#include "engine/world_functions.h"

#include <exception>

namespace zelkor::engine {
namespace {

/// Completion messages may hold completion messages, and each level takes its share of the audio thread's stack.
constexpr int32_t kMaxCommandDepth = 128;

// A positive bundle setting silences errors until PerformOSCBundle resets it; a zero in
// mErrorNotification silences them regardless.
bool reportsErrors(const World& world) { return world.mErrorNotification != 0 && world.mBundleErrorNotification <= 0; }

void report(const Request& request, Error error) {
    ErrorTextBuffer text;
    // Stays first, as the log lines below read the buffer that is handed to ErrorText here.
    SendFailReply(request.sender, request.name, ErrorText(error, text, request.world.mHidden->mLastLookupID));
    if (error == Error::nodeNotFound && std::string_view(request.name) == "/n_free")
        World_Print(request.world, "/n_free: %s - nothing to free", text.data());
    else
        World_Print(request.world, "WARNING: %s failed - %s", request.name, text.data());
}

/// A unit family's own command is the one kind of code that may throw here.
Error runGuarded(CommandHandler* handler, Request& request) {
    try {
        return handler(request);
    } catch (const std::exception& exception) {
        request.abort(exception.what());
        // abort has already answered the client, so an error here would be reported twice.
        return Error::none;
    } catch (int code) {
        World_Print(request.world, "ERROR: %s threw int exception: %d", request.name, code);
        return static_cast<Error>(code);
    } catch (...) {
        return Error::failed;
    }
}

} // namespace

Error Request::answer(OscWriter& reply) const {
    const Bytes message = reply.finish();
    // An empty result means that the reply outgrew its buffer.
    if (message.empty()) {
        abort("buffer overflow");
        return Error::none;
    }
    return StartSequencedCommand<SendReplyCmd>(world, &sender, message);
}

void Request::abort(const char* reason) const {
    World_Print(world, "ERROR: %s threw std::exception: %s", name, reason);
    if (reportsErrors(world)) {
        SendFailReply(sender, name, reason);
        World_Print(world, "FAILURE IN SERVER %s %s", name, reason);
    }
}

void CommandEntry_Perform(CommandHandler* handler, Request& request) {
    int32_t& depth = request.world.mHidden->mCommandDepth;
    // The 129th nested command is refused without running. runGuarded lets no exception through,
    // so the count always comes down again.
    const Error error = ++depth > kMaxCommandDepth ? Error::outOfRealTimeMemory : runGuarded(handler, request);
    --depth;
    // Tested after the handler, so a command that changes the setting is judged by the new one.
    if (error != Error::none && reportsErrors(request.world))
        report(request, error);
}

} // namespace zelkor::engine
