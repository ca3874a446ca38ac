// One message on its way through the handler of its command. Handlers run on the engine's thread, between blocks, and
// do not throw. One that walks a list applies each item before it reads the next, and keeps what it has done when an
// item fails.
#pragma once

#include "engine/commands/async_command.h"
#include "engine/errors.h"
#include "engine/osc_arg_reader.h"
#include "engine/reply.h"
#include "engine/world.h"

namespace zelkor::engine {

/// For the replies that list samples, buses, controls or nodes.
using LargeReply = OscBuffer<65504>;

struct Request {
    World& world;
    OscArgReader args;
    const ReplyTarget& sender;
    const char* address; ///< The command's name with its slash, as its own replies give it.
    const char* name;    ///< Without the slash when the sender left it out, as reports of failure give it.
    Bytes arguments;     ///< All that `args` reads, type tags included.

    /// Sends a finished reply through a `SendReplyCmd`, or reports that it outgrew its buffer. 19 when the pool has no
    /// room for the command and its copy of the reply.
    Error answer(OscWriter& reply) const;

    /// Starts a staged command over the message's arguments.
    template <class Command, class... Extra>
    Error start(Extra&&... extra) const {
        return StartSequencedCommand<Command>(world, &sender, arguments, std::forward<Extra>(extra)...);
    }

    /// Reports a failure that has no error code, unless "/error" has switched such reports off.
    void abort(const char* reason) const;

    /// Sends "/fail" whatever "/error" has asked for. Leaves nothing more to report.
    template <class... Details>
    Error refuse(std::string_view reason, const Details&... details) const {
        SendFailReply(sender, address, reason, details...);
        return Error::none;
    }

    template <class... Details>
    Error done(const Details&... details) const {
        SendDoneReply(sender, address, details...);
        return Error::none;
    }
};

/// Answers the error that is still to be reported.
using CommandHandler = Error(Request& request);

/// Runs a handler, and turns its error into "/fail" and a log line.
void CommandEntry_Perform(CommandHandler* handler, Request& request);

/// Performs a command's completion message on behalf of the same sender. There must be one.
void PerformCompletionMsg(World& world, Bytes completion, const ReplyTarget& sender);

} // namespace zelkor::engine
