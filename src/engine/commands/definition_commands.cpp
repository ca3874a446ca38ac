// The commands that load and free synth definitions.
#include "engine/commands/handlers.h"
#include "engine/graph_def_library.h"
#include "engine/world_functions.h"

namespace zelkor::engine {
namespace {

// Copies the bytes in init, reads definitions from them in stage2 and installs those in stage3.
// The completion is performed only after that, so it can use the new definitions.
class RecvSynthDefCmd final : public KV_SequencedCommand {
public:
    using KV_SequencedCommand::KV_SequencedCommand;

    // Releases whatever the command still holds, also when it stopped at an early stage.
    ~RecvSynthDefCmd() override {
        GraphDef_FreeList(*world, newDefs);
        World_Free(*world, defData);
    }

    Error init(Bytes arguments) override {
        OscArgReader reader(arguments);
        const Bytes file = reader.getBlob();
        if (file.empty()) {
            World_Print(*world, "ERROR /d_recv: synthdef data is empty");
            return Error::wrongArgumentType;
        }
        defData = static_cast<uint8_t*>(World_Alloc(*world, file.size()));
        if (!defData)
            return Error::outOfRealTimeMemory;
        std::copy(file.data(), file.data() + file.size(), defData);
        defSize = file.size();
        // The reader now stands behind the blob, where the completion follows.
        return readCompletion(reader);
    }

    bool stage2() override {
        newDefs = GraphDef_Recv(*world, {defData, defSize}, error);
        // The error text starts out as zeros, so one that was left untouched gives the general
        // message.
        if (!newDefs)
            SendFailReply(reply, "/d_recv", error[0] != 0 ? error.data() : "failed to load synthdef");
        return newDefs != nullptr;
    }

    bool stage3() override {
        // The list is handed over even if the installation fails: the member is null before the
        // call begins, so the destructor cannot free the same list again.
        if (!GraphDef_Install(*world, std::exchange(newDefs, nullptr))) {
            SendFailReply(reply, "/d_recv", "failed to load synthdef");
            return false;
        }
        performCompletion();
        return true;
    }

    void stage4() override { SendDoneReply(reply, "/d_recv"); }

private:
    uint8_t* defData = nullptr;
    uint64_t defSize = 0;
    GraphDef* newDefs = nullptr;
    DefinitionError error{};
};

} // namespace

Error Cmd_d_recv(Request& request) { return request.start<RecvSynthDefCmd>(); }

Error Cmd_d_load(Request& request) {
    return request.refuse("the engine does not read files: send each definition's bytes with /d_recv, or send this "
                          "through zelkor::Commands, which reads the files");
}

Error Cmd_d_free(Request& request) {
    Error error = Error::none;
    // Stops at the first argument that is not a string or whose removal fails. The definitions
    // named before it stay removed.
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
