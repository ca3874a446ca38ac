// The commands that load and free synth definitions.
#include "engine/commands/handlers.h"
#include "engine/graph_def_library.h"

namespace zelkor::engine {
namespace {

/// False, after "/fail", when nothing was installed. Not inlined: the text leaves the stack before a completion.
[[gnu::noinline]] bool installDefinitions(Request& request, Bytes file) {
    DefinitionError error{};
    GraphDef* list = GraphDef_Recv(request.world, file, error);
    if (list && GraphDef_Install(request.world, list))
        return true;
    request.refuse(error[0] != 0 ? error.data() : "failed to load synthdef");
    return false;
}

} // namespace

Error Cmd_d_recv(Request& request) {
    const Bytes file = request.args.getBlob();
    if (file.empty()) {
        World_Print(request.world, "ERROR /d_recv: synthdef data is empty");
        return Error::wrongArgumentType;
    }
    if (!installDefinitions(request, file))
        return Error::none;
    PerformCompletionMsg(request.world, request.args.getBlob(), request.sender);
    return request.done();
}

Error Cmd_d_load(Request& request) {
    return request.refuse("the engine does not read files: send each definition's bytes with /d_recv, or send this "
                          "through zelkor::Commands, which reads the files");
}

Error Cmd_d_free(Request& request) {
    Error error = Error::none;
    while (error == Error::none && request.args.hasMore()) {
        const auto name = request.args.getStringChecked();
        error = name ? GraphDef_RemoveByName(request.world, *name) : Error::synthDefNotFound;
    }
    return error;
}

Error Cmd_d_freeAll(Request& request) {
    World_FreeAllGraphDefs(request.world);
    return Error::none;
}

} // namespace zelkor::engine
