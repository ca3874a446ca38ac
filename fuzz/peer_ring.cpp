// A command peer that writes what it likes where it likes. An input is a run of packets: an empty one runs a block, one
// addressed "/peer/..." is a misdeed of the peer's, and any other is written to the ring as a command.
#include "core/osc_message.h"
#include "orchestration/command_segment.h"
#include "support/patch.h"
#include "support/server.h"
#include "support/target.h"
#include "zuzarader/base/osc_writer.h"

namespace zelkor::fuzz {
namespace {

// The peer works straight on the memory it shares with the server, as the front, the plane and the
// assets are views into the segment. It must therefore not outlive the engine that owns the
// segment.
class Peer {
public:
    explicit Peer(CommandSegment& segment)
        : mFront(*reinterpret_cast<CommandSegmentFront*>(segment.section().bytes().data())),
          mPlane(mFront.plane),
          mAssets(segment.assets().bytes),
          mCommands(mFront.commandRing, mPlane.commandWrite, mPlane.commandRead, mPlane.commandSequence) {}

    void write(Bytes command) { mCommands.writeRingFrame(1, command); }
    // Moves the read cursor up to the write cursor, which marks all replies as read without
    // looking at them and makes room for new ones.
    void dropReplies() { mPlane.egressRead = mPlane.egressWrite.load(); }
    Bytes ring() const { return mFront.commandRing; }

    // The first argument says where and the second what to write. An argument that is not an int32
    // counts as 0, and without a blob the four bytes of `word` are written, in the machine's own
    // byte order.
    void act(const OscMessage& deed) {
        const std::string_view name = deed.address();
        const auto where = static_cast<uint32_t>(deed[0].int32().value_or(0));
        const auto word = static_cast<uint32_t>(deed[1].int32().value_or(0));
        const Bytes bytes = deed[1].blob().value_or(Bytes(reinterpret_cast<const uint8_t*>(&word), sizeof word));

        // Places are counted in words of four bytes, so that small numbers hit whole fields: with
        // 3 and a blob of four bytes, bytes 12 to 15 change.
        if (name == "/peer/header")
            scribble({reinterpret_cast<uint8_t*>(&mFront.header), sizeof mFront.header}, where * 4, bytes);
        else if (name == "/peer/plane")
            scribble({reinterpret_cast<uint8_t*>(&mPlane), sizeof mPlane}, where * 4, bytes);
        else if (name == "/peer/frame")
            scribble(mFront.commandRing, mPlane.commandRead + where * 4, bytes);
        else if (name == "/peer/assets")
            scribble(mAssets, where * 4, bytes);
        else if (name == "/peer/near_end")
            placeCursors(-where * 4);
        else if (name == "/peer/read")
            dropReplies();
        else if (name == "/peer/flood")
            for (uint32_t count = where % 4096; count > 0; --count)
                write(bytes);
    }

    /// Leaves both rings empty and sound, as a new peer would.
    void placeCursors(uint32_t offset) {
        // Equal cursors mean an empty ring. A negative offset arrives here as a large unsigned
        // one: 2 for "/peer/near_end" gives 2^32 - 8, which is 8 bytes before the end if the
        // ring's size is a power of two.
        mPlane.commandRead = mPlane.commandWrite = offset % sizeof mFront.commandRing;
        mPlane.egressRead = mPlane.egressWrite = offset % sizeof mFront.egressRing;
    }

private:
    // The index is wrapped for each byte, so a write that passes the end goes on at the start and
    // never leaves the area. The area must not be empty.
    static void scribble(MutableBytes area, uint32_t offset, Bytes bytes) {
        for (const uint8_t byte : bytes)
            area[offset++ % area.size()] = byte;
    }

    // The order of these fields matters: `mPlane` and `mCommands` are initialised from `mFront`,
    // and `mCommands` from `mPlane` too.
    CommandSegmentFront& mFront;
    ShmPeerPlaneHeader& mPlane;
    MutableBytes mAssets;
    ByteRing mCommands;
};

const Vocabulary& vocabulary() {
    static const Vocabulary deeds = [] {
        Vocabulary made = Server::vocabulary();
        // Only the forms are replaced; the server's words and blobs stay. A form that stands here
        // twice is drawn twice as often.
        made.forms = {"/peer/header ii",
                      "/peer/plane ii",
                      "/peer/plane ii",
                      "/peer/frame ii",
                      "/peer/frame ib",
                      "/peer/assets ib",
                      "/peer/assets ii",
                      "/peer/near_end i",
                      "/peer/read",
                      "/peer/flood ib",
                      "/zuzarader/ping i",
                      "/zuzarader/echo b",
                      "/zuzarader/notify",
                      "/zuzarader/schedule tb",
                      "/zuzarader/clock/tempo/get",
                      "/zuzarader/asset/commit iiiiiif",
                      "/status",
                      "/s_new siii",
                      "/b_free i",
                      "/b_zero i",
                      "/d_freeAll",
                      "/zelkor/buffer/publish iiii"};
        // Blobs as large as a frame's header, with a marker in the first four bytes and zeros
        // behind it. With them "/peer/frame ib" can plant a marker that random bytes would hardly
        // hit.
        for (const uint32_t marker : {kFrameMarker, kWrapMarker})
            storeLittle(made.blobs.emplace_back(sizeof(RingFrame)).data(), marker);
        return made;
    }();
    return deeds;
}

} // namespace

void run(Bytes input) {
    Server& server = Server::lend(true);
    Peer peer(*server.engine().commandSegment());
    std::vector<Input> packets = splitPackets(input);
    // Two empty packets at the end run two more blocks, so that commands written last are still
    // taken up.
    packets.resize(packets.size() + 2);
    for (const Input& packet : packets) {
        if (asText(packet).starts_with("/peer/")) {
            // A misdeed that does not parse as a message is passed over.
            if (const OscMessage deed(packet); deed)
                peer.act(deed);
        } else if (!packet.empty()) {
            // The ring itself is checked before each block, and not just the input, since
            // scribbles can put together a command that no single packet contains.
            peer.write(packet);
        } else if (Server::forbids(peer.ring())) {
            break;
        } else {
            server.step();
        }
    }
    // The misdeeds may have left the cursors anywhere. Both rings are emptied first, or the pings
    // below might never be read and their replies find no room.
    peer.placeCursors(0);
    server.requireAlive([&](Bytes ping) { peer.write(ping); }, [&] { peer.dropReplies(); });
    Server::giveBack(input);
}

std::vector<Input> seeds() {
    const Input definition = plainDefinition();
    const auto size = static_cast<int32_t>(definition.size());
    std::vector<Input> inputs = vocabulary().seeds();
    // The order counts: the definition's bytes must lie in the assets before the commit that gives
    // their size, and "/s_new" needs the definition. No packet here is empty, so all four wait in
    // the ring for the blocks that run() adds.
    inputs.push_back(joinPackets({buildOscMessage("/peer/assets", 0, definition),
                                  buildOscMessage("/zuzarader/asset/commit", 1 << 20, 0, 0, size, 0, 0, 0),
                                  buildOscMessage("/zuzarader/asset/commit", 0, 1, 1024, 256, 1, 64, 48000),
                                  buildOscMessage("/s_new", Patch::kName, 1, 0, 0)}));
    return inputs;
}

void mutate(Input& input, Mutator& mutator) { vocabulary().mutate(input, mutator); }

} // namespace zelkor::fuzz
