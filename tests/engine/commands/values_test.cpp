// The commands for buffers and control buses.
#include "engine/commands/command_rig.h"
#include "engine/host_bridge.h"
#include "engine/unit_interface.h"
#include "engine/world_functions.h"

namespace zelkor::test {
namespace {

using namespace engine;
using testing::ElementsAre;

/// A host with an assets area that holds 1 to 8, a returns area of four floats, and memory that can run out.
struct HostAreas {
    // The areas point into this object's own arrays: 32 bytes of assets and 16 bytes of returns.
    // The object therefore has to stay where it is for as long as the rig uses them.
    RigSettings settings() {
        RigSettings result{.options = "numBuffers=4", .families = {loadGenerator}};
        result.areas.assetsArea = {reinterpret_cast<uint8_t*>(assets), sizeof assets};
        result.areas.returnsArea = {reinterpret_cast<uint8_t*>(returns), sizeof returns};
        return result;
    }

    /// Gives the buffer as many new frames as its argument says.
    static void loadGenerator(UnitInterfaceTable& table) {
        // The new buffer has one channel and a sample rate of 100, which a later query can
        // recognise. When the allocation fails, as it does for 0 frames, the generator reports
        // failure and the command answers with it.
        DefineBufGen(table, "resize", [](World& world, SndBuf& buffer, OscArgReader& args) {
            return World_BufAlloc(world, buffer, 1, args.getInt(), 100) ? Error::none : Error::failed;
        });
    }

    float assets[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    float returns[4] = {};
};

// The order of the bases matters: HostAreas is constructed first, so its arrays exist when
// settings() hands out pointers to them for CommandRig's constructor.
struct BufferRig : HostAreas, CommandRig {
    BufferRig() : CommandRig(settings()) {}

    // While CommandRig's constructor runs, calls go to its own alloc and not to this one, so
    // hasMemory is not read before it is set.
    void* alloc(size_t size) override { return hasMemory ? CommandRig::alloc(size) : nullptr; }
    // Reports the release as a reply, which puts it in one sequence with the command's own
    // replies, so a test sees both how often and when it happened.
    void releaseAsset(uint32_t id) override { sendReply(0, anyOscMessage("released", id)); }

    // Two channels of four frames are eight floats, exactly the assets area.
    void commit(uint32_t number) {
        const AssetCommitRecord asset{.id = number,
                                      .kind = AssetKind::frames,
                                      .data = settings().areas.assetsArea,
                                      .channels = 2,
                                      .frames = 4,
                                      .sampleRate = 100};
        ASSERT_EQ(EngineCore_CommitAsset(core(), asset), CommitResult::committed);
    }

    bool hasMemory = true;
};

TEST(BusCommands, SetAndGet) {
    CommandRig rig({.options = "numControlBusChannels=4"});
    rig.send("/c_fill", 1, 2, 1);
    const uint32_t now = rig.world().mBlockCounter;
    // The fill covers buses 1 and 2, which get the number of the current block. A bus that was not
    // written keeps UINT32_MAX.
    EXPECT_THAT(std::span(rig.world().mControlBusTouched, 4), ElementsAre(UINT32_MAX, now, now, UINT32_MAX));

    // The lines build on each other. The first /c_set writes buses 0 and 3, stops at bus 4 and
    // never reaches bus 1, which keeps its 1.0. In /c_get the double is read as bus 0. /c_setn 1 3
    // 6 7 names three buses but brings two values, so bus 3 keeps 2.0. /c_fill is clipped instead
    // of refused: six buses from -5 reach only bus 0, the huge count from 3 writes only bus 3, and
    // the count -1 writes nothing.
    rig.expect({
        {"/c_set 0 0.5 3 2 4 9 1 9", "/fail /c_set index out of range"},
        {"/c_get 3 0 2.0d 1", "/c_set 3 2.0 0 0.5 0 0.5 1 1.0"},
        {"/c_setn 0 1 5 2 3 9 9 9", "/fail /c_setn index out of range"},
        {"/c_setn 1 3 6 7"},
        {"/c_getn 0 4 2 1", "/c_setn 0 4 5.0 6.0 7.0 2.0 2 1 7.0"},
        {"/c_fill -5 6 8 3 2147483647 9 4 1 1 2 -1 1"},
        {"/c_getn 0 4", "/c_setn 0 4 8.0 6.0 7.0 9.0"},
        {"/c_get", "/c_set"},
        {"/c_get 0 -1", "/fail /c_get index out of range"},
        {"/c_setn 0 0", "/fail /c_setn index out of range"},
        {"/c_getn 0 1 2147483647 2147483647", "/fail /c_getn index out of range"},
    });
}

TEST(BusCommands, RefuseRepliesThatAreTooLong) {
    CommandRig rig({.options = "numControlBusChannels=1048576"});
    // The reply takes 8 bytes for the address, 13100 for the type tags, 8 for the two integers and
    // 52384 for the floats, 65500 in all. One more bus pads the tags to 13104 and makes 65508,
    // which is too much.
    EXPECT_THAT(rig.ask("/c_getn 0 13096"), testing::MatchesRegex("/c_setn 0 13096( 0.0)+"));
    rig.expect({{"/c_getn 0 13097", "/fail /c_getn buffer overflow"}});
    EXPECT_EQ(rig.takeLog(), (Lines{"ERROR: /c_getn threw std::exception: buffer overflow",
                                    "FAILURE IN SERVER /c_getn buffer overflow"}));
    // Each run is in range by itself, but 1024 of them ask for 1073741824 floats. That is 2^32
    // bytes, which a 32-bit size would wrap to 0.
    std::string request = "/c_getn";
    for (int run = 0; run < 1024; ++run)
        request += " 0 1048576";
    rig.expect({{request, "/fail /c_getn failed"}});
}

TEST(BufferCommands, SetAndGetSamples) {
    BufferRig rig;
    // Buffer 0 has four samples, and each line starts from what the last one left. The text in
    // /b_get is read as index 0. /b_setn drops the values that fall outside: of 9 9 1 from -2 only
    // the 1 lands, on sample 0, and of 4 9 from 3 only the 4. /b_fill is clipped likewise, while
    // /b_getn refuses a run that is partly outside. Setting or filling the unallocated buffer 1
    // does nothing and says nothing.
    rig.expect({
        {"/b_alloc 0 2 2", "/done /b_alloc 0"},
        {"/b_set 0 1 0.5 -1 9 2 9", "/fail /b_set index out of range"},
        {"/b_get 0 1 text 2", "/b_set 0 1 0.5 0 0.0 2 0.0"},
        {"/b_setn 0 -2 3 9 9 1 7 2 1 1 3 2 4 9 2 1 3"},
        {"/b_getn 0 0 4", "/b_setn 0 0 4 1.0 0.5 3.0 4.0"},
        {"/b_fill 0 2 10 6 -1 2 5"},
        {"/b_getn 0 0 2 2 2", "/b_setn 0 0 2 5.0 0.5 2 2 6.0 6.0"},
        {"/b_getn 0 3 2", "/fail /b_getn index out of range"},
        {"/b_get 1 0", "/fail /b_get index out of range"},
        {"/b_setn 1 0 1 1"},
        {"/b_fill 1 0 1 1"},
    });
}

TEST(BufferCommands, ANumberOutsideTheSlotsIsNoBuffer) {
    BufferRig rig;
    rig.fillBuffer(0, {1, 2});
    // With four buffers, 4 is the first number past the end and -1 the last before the start.
    for (const std::string command : {"/b_set", "/b_setn", "/b_fill", "/b_get", "/b_getn", "/b_alloc", "/b_free",
                                      "/b_zero", "/b_gen", "/b_close", "/b_read", "/b_allocRead", "/b_write"})
        for (const char* arguments : {" 4 0 1 1", " -1 0 1 1"})
            rig.expect({{command + arguments, "/fail " + command + " index out of range"}});
    // /b_query is the exception: it describes a number outside the slots as an empty buffer and
    // goes on to the next one.
    rig.expect({{"/b_query 4 0 -1", "/b_info 4 0 0 0.0 0 2 1 48000.0 -1 0 0 0.0"}});
    // Buffer 0 is unchanged, so no bad number was clamped to the nearest slot.
    EXPECT_THAT(rig.buffer(0), ElementsAre(1, 2));
}

TEST(BufferCommands, CompleteBeforeTheyAreDone) {
    BufferRig rig;
    const Packet query = message("/b_query 1");
    // The completion message sees the new buffer, and its reply comes before /done.
    EXPECT_EQ(rig.ask(buildOscMessage("/b_alloc", 1, 8, 2, oscBundle(1, {query, message("/b_set 1 3 1")}))),
              "/b_info 1 8 2 48000.0 | /done /b_alloc 1");
    // 0x10000000 frames of two channels are 2^31 bytes. The failure skips the completion message
    // and leaves the old buffer in place, as sample 3 shows below.
    EXPECT_EQ(rig.ask(buildOscMessage("/b_alloc", 1, 0x10000000, 2, query)), "/fail /b_alloc failed 1");
    rig.expect({{"/b_get 1 3", "/b_set 1 3 1.0"}});
    EXPECT_EQ(rig.ask(buildOscMessage("/b_zero", 1, message("/b_get 1 3"))), "/b_set 1 3 0.0 | /done /b_zero 1");
    EXPECT_EQ(rig.ask(buildOscMessage("/b_free", 1, query)), "/b_info 1 0 0 48000.0 | /done /b_free 1");
    EXPECT_EQ(rig.world().mBufferUpdates[1].writes, 3u);
    // The completion message frees the buffer just allocated, and that nested command is done
    // before the outer one.
    EXPECT_EQ(rig.ask(buildOscMessage("/b_alloc", 1, 8, 1, message("/b_free 1"))),
              "/done /b_free 1 | /done /b_alloc 1");
}

TEST(BufferCommands, GiveCommittedFramesBackOnce) {
    BufferRig rig;
    // Each of these commands takes the place of the committed frames in its own way, and each has
    // to give them back before it is done. The extra /b_free that follows must not release them a
    // second time.
    for (const std::string request : {"/b_free 2", "/b_alloc 2 1", "/b_gen 2 resize 1"}) {
        rig.commit(2);
        rig.expect({{request, "released 2 | /done " + request.substr(0, request.find(' ')) + " 2"},
                    {"/b_free 2", "/done /b_free 2"}});
    }
}

TEST(BufferCommands, GenerateOrSayWhyNot) {
    BufferRig rig;
    // The second resize replaces the buffer of the first. The failures after it leave that buffer
    // alone: the query still finds five frames.
    rig.expect({{"/b_gen 0 resize 3", "/done /b_gen 0"},
                {"/b_gen 0 resize 5", "/done /b_gen 0"},
                {"/b_gen 0 resize 0", "/fail /b_gen failed"},
                {"/b_gen 0 nothing", "/fail /b_gen buf gen routine not found"},
                {"/b_gen 0 1", "/fail /b_gen wrong argument type"},
                {"/b_query 0", "/b_info 0 5 1 100.0"}});
}

TEST(BufferCommands, RefuseFiles) {
    BufferRig rig;
    for (const std::string command : {"/b_allocRead", "/b_allocReadChannel", "/b_read", "/b_readChannel", "/b_write"}) {
        // The pattern allows no bar, which would separate a second reply, so the /sync passed as
        // completion message must not have been performed.
        EXPECT_THAT(rig.ask(buildOscMessage(command, 1, "a.wav", 0, 0, message("/sync"))),
                    testing::MatchesRegex("/fail " + command + " the engine does not (read|write) files[^|]*\n 1"));
        rig.expect({{command + " 1 2", "/fail " + command + " wrong argument type"}});
    }
    // The list of channels grows as it is read.
    EXPECT_THAT(rig.ask(buildOscMessage("/b_allocReadChannel", 1, "a.wav", 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                        12, 13, 14, 15, 16, 17, message("/sync"))),
                testing::StartsWith("/fail /b_allocReadChannel the engine does not read files"));
    rig.expect({{"/b_close 1", "/fail /b_close Morvath compiled without libsndfile\n"}});
}

TEST(BufferTransfer, CopiesWhatFitsInAndOut) {
    BufferRig rig;
    rig.fillBuffer(1, Samples(6), 2);
    // The first read takes three frames of two channels from byte 8, the values 3 to 8, and puts
    // them at frame 1. Only two frames fit, so 7 and 8 are dropped. The next starts past the end,
    // copies nothing and, with rate 0, leaves the rate at 100. The first publish writes 3 4 5 6;
    // the last starts at frame 0 instead of -4 and puts one frame, 0 0, at byte 8, over the 5 6.
    rig.expect({{"/zelkor/buffer/read 1 1 8 3 2 100", "/done /zelkor/buffer/read 1"},
                {"/zelkor/buffer/read 1 9 0 1 2 0", "/done /zelkor/buffer/read 1"},
                {"/zelkor/buffer/publish 1 1", "/zelkor/buffer/published 1 2 2 100.0"},
                {"/zelkor/buffer/publish 1 9", "/zelkor/buffer/published 1 2 0 100.0"},
                {"/zelkor/buffer/publish 1 -4 1 8", "/zelkor/buffer/published 1 2 1 100.0"}});
    EXPECT_EQ(rig.world().mBuffers[1].sampleDur, 0.01);

    // The range has to fit to the byte: 32 bytes from byte 1 would end at 33 of 32. A negative
    // start frame is refused for a read, whereas publish accepts it.
    const std::pair<std::string, std::string> refusals[] = {
        {"read 4", "buffer number out of range 4"},
        {"read 0", "buffer is not allocated 0"},
        {"read 1 0 0 1 1", "Channel mismatch. Lane has 1 channels. Buffer has 2 channels.\n 1"},
        {"read 1 0 1 4 2", "range is not inside the assets area 1"},
        {"read 1 0 -8 1 2", "range is not inside the assets area 1"},
        {"read 1 0 8 -1 2", "range is not inside the assets area 1"},
        {"read 1 -1 0 2 2", "index out of range 1"},
        {"publish -1", "buffer number out of range -1"},
        {"publish 0", "buffer is not allocated 0"},
        {"publish 1 0 2 1", "range is not inside the returns area 1"},
    };
    for (const auto& [request, reason] : refusals)
        rig.expect({{"/zelkor/buffer/" + request,
                     "/fail /zelkor/buffer/" + request.substr(0, request.find(' ') + 1) + reason}});
    EXPECT_THAT(rig.buffer(1), ElementsAre(0, 0, 3, 4, 5, 6));
    EXPECT_THAT(rig.returns, ElementsAre(3, 4, 0, 0));
}

TEST(BufferTransfer, MakesThePianoTableFromTheFirstChannel) {
    BufferRig rig;
    // The second channel is all 9, so a sample taken from it would show. The first channel tries
    // the limits, two halves and a value that is not a number.
    Samples frames = {1.5f, 9, 1, 9, -1, 9, -2, 9, 2.5f / 32768, 9, 3.5f / 32768, 9, NAN, 9};
    // Filled up to 586348 frames, the length the table needs; buffer 1 below is one frame short of
    // it.
    frames.resize(2 * 586348);
    rig.fillBuffer(0, frames, 2);
    rig.fillBuffer(1, Samples(586347));
    rig.expect({{"/zelkor/piano/wavetable 0", "/done /zelkor/piano/wavetable"},
                {"/zelkor/piano/wavetable 1", "/fail /zelkor/piano/wavetable buffer is shorter than the piano table 1"},
                {"/zelkor/piano/wavetable 2", "/fail /zelkor/piano/wavetable buffer is not allocated 2"},
                {"/zelkor/piano/wavetable 4", "/fail /zelkor/piano/wavetable buffer is not allocated 4"}});
    rig.hasMemory = false;
    rig.expect({{"/zelkor/piano/wavetable 0", "/fail /zelkor/piano/wavetable out of memory 0"}});

    // Still the table of the first command: the one that ran out of memory did not take it away.
    const auto table = World_PianoWavetable(rig.world());
    ASSERT_EQ(table.size(), 586348u);
    // Samples are scaled by 32768 and clipped to 16 bits, so 1 becomes 32767 and -1 becomes
    // -32768. Halves go to the even neighbour, 2.5 to 2 and 3.5 to 4, and NaN becomes 0.
    EXPECT_THAT(table.first(7), ElementsAre(32767, 32767, -32768, -32768, 2, 4, 0));
    // Without a buffer number the command removes the table.
    rig.expect({{"/zelkor/piano/wavetable", "/done /zelkor/piano/wavetable"}});
    EXPECT_TRUE(World_PianoWavetable(rig.world()).empty());
}

} // namespace
} // namespace zelkor::test
