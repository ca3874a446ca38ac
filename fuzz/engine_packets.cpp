// The engine's commands, on a tree that already has nodes. An input is a run of packets; an empty one runs a block.
#include "engine/commands/command_table.h"
#include "support/instance.h"
#include "support/packets.h"
#include "support/patch.h"
#include "support/target.h"

namespace zelkor::fuzz {
namespace {

const Vocabulary& vocabulary() {
    // Built on the first call and shared by run(), seeds() and mutate() from then on.
    static const Vocabulary commands = [] {
        Vocabulary made{.forms = {"/s_new siii",       "/s_new siiisf",
                                  "/s_new siiis[ffs]", "/s_newargs siiisiff",
                                  "/n_set isf",        "/n_set iis",
                                  "/n_setn isiff",     "/n_fill isifs",
                                  "/n_mapn isii",      "/s_getn isi",
                                  "/n_free si",        "/d_recv bb",
                                  "/d_free s",         "/b_alloc iiib",
                                  "/b_free ib",        "/b_gen isifff",
                                  "/b_gen isiiii",     "/b_setn iiiff",
                                  "/b_fill iiif",      "/cmd sfsb",
                                  "/u_cmd iisf",       "/zelkor/buffer/read iiiiif"},
                        .words = {"a",
                                  "a",
                                  "a",
                                  "x",
                                  "y",
                                  "",
                                  "c1",
                                  "a3",
                                  "c64",
                                  "c",
                                  "h",
                                  "tu",
                                  "hnp",
                                  "sine1",
                                  "sine2",
                                  "sine3",
                                  "cheby",
                                  "copy",
                                  "normalize",
                                  "wnormalize",
                                  "cantorFill",
                                  "env",
                                  "PreparePartConv"},
                        .blobs = {plainDefinition(), {}}};
        // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not
        // end. Numbers without a command are skipped; the others add their bare address, so that a
        // command not listed above still gets a form, if one without arguments.
        for (int number = 0; number <= UINT8_MAX; ++number)
            if (const engine::CommandEntry* command = engine::findCommand(static_cast<uint8_t>(number)))
                made.forms.emplace_back(command->address);
        return made;
    }();
    return commands;
}

} // namespace

void run(Bytes input) {
    Instance instance(64);
    // This is the plainDefinition() at the head of the blobs, so that entry must stay first. It
    // has to be loaded before the /s_new messages below can name it.
    instance.send("/d_recv", vocabulary().blobs[0]);
    // Two groups in triples of id, place and target: group 1 goes to the head of the root group 0,
    // and group 2 to the tail of group 1, so they are nested.
    instance.send("/g_new", 1, 0, 0, 2, 1, 1);
    // Gives synths 3, 4 and 5 to groups 0, 1 and 2, one at each depth of the tree. The input's
    // commands can then hit nodes that exist.
    for (const int32_t group : {0, 1, 2})
        instance.send("/s_new", Patch::kName, 3 + group, 0, group);

    // The packets share one instance and take effect in order, so a later one meets what earlier
    // ones left behind. An empty packet lets the engine run in between.
    for (const Input& packet : splitPackets(input))
        packet.empty() ? instance.runBlocks(1) : instance.sendPacket(packet);
    // Runs the engine even if the input held no empty packet, so that the state left by the last
    // commands is also played.
    instance.runBlocks(2);
}

std::vector<Input> seeds() { return vocabulary().seeds(); }

void mutate(Input& input, Mutator& mutator) { vocabulary().mutate(input, mutator); }

} // namespace zelkor::fuzz
