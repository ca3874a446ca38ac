// What a client cannot arrange from outside: the test decides when file work runs, when blocks do, and when replies are
// pumped.
#include "core/core_log.h"
#include "core/core_messages.h"
#include "host/commands/commands.h"
#include "host/files/audio_file_writer.h"
#include "support/running_engine.h"
#include "support/temporary_folder.h"

namespace zelkor {
namespace {

using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// Runs `Commands` against a booted engine and stands in as its transport. `request` hands over a
// message and does its file work at once, `renderFrames` lets the engine take what is queued, and
// `pump` passes the engine's answers on. Nothing moves between these calls, so a test can stop at
// any stage.
class SteppedCommands : public test::RunningEngine, IOscTransport {
protected:
    SteppedCommands() {
        config.hostDrainsEgress = true;
        config.outputChannels = 2;
        boot();
        // The cast is needed here: the transport is a private base, and the conversion would not
        // be allowed inside `emplace`.
        commands.emplace(engine.openClientBoundary(), static_cast<IOscTransport&>(*this), true);

        AudioWriterStatus status;
        auto writer = AudioFileWriter_Create(sample, {AudioContainer::wav, AudioSampleFormat::int16, 1, 8000}, status);
        AudioFileWriter_Write(*writer, std::array{0.5f});
        AudioFileWriter_Finish(std::move(writer));
    }

    template <class... Arguments>
    void request(std::string_view address, const Arguments&... arguments) {
        ASSERT_TRUE(commands->handleRequest(buildOscMessage(address, arguments...), 0));
        commands->runPending();
    }

    void pump() {
        // Items are read one at a time until none is left. Log lines go to `log`, `Commands` is
        // offered the others, and what it does not claim goes on to the client.
        for (EgressItem item; boundaryReadEgress(engine.boundary(), {&item, 1}) > 0;) {
            if (const auto line = logLineOf(item.message))
                log.add(std::string(*line));
            else if (!commands->handleEngineReply(item.message, item.source))
                send(item.message, item.source, item.tag);
        }
    }

    /// What the engine says of a commit that it found queued after a rebuild.
    void refuseOldestCommit() {
        ASSERT_TRUE(commands->handleEngineReply(ErrorReply(asBytes(engine_verb::kCommit), "rebuilding", 1).bytes(), 0));
    }

    // Members are destroyed in reverse order, so `commands` goes first, while the folder and the
    // engine of the base class still exist.
    TemporaryFolder folder;
    const std::string sample = folder.path("sample.wav");
    std::optional<Commands> commands;

private:
    bool send(Bytes message, int32_t, uint64_t) override {
        // Replies sent by `Commands` and those that `pump` forwards both end up here, in order of
        // sending.
        replies.add(test::oscText(message));
        return true;
    }
};

TEST_F(SteppedCommands, AFullRingFailsTheRequestThatMetItAndNoOlderOne) {
    request("/b_allocRead", 1, sample);
    // Fills the ring behind the first request's commit, until a push is refused. The second
    // request then finds no room for its own.
    while (boundaryPush(engine.boundary(), buildOscMessage("/none"), kSilentSource) == BoundaryStatus::Ok) {
    }
    request("/b_allocRead", 2, sample);
    EXPECT_THAT(replies.take(), ElementsAre("/zuzarader/error /zuzarader/asset/commit ring full 0",
                                            "/fail /b_allocRead the engine refused it: ring full 2"));
    // Rendering makes the engine take the queued messages. The first commit was among them, so its
    // request still succeeds.
    engine.renderFrames(1);
    pump();
    EXPECT_THAT(replies.take(), ElementsAre("/done /b_allocRead 1"));
}

TEST_F(SteppedCommands, ARebuildFailsWhatWasQueuedOldestFirstAndALoadOnlyOnce) {
    folder.write("defs/a.kvsyndef", "a");
    folder.write("defs/b.kvsyndef", "b");
    request("/b_allocRead", 1, sample);
    request("/d_loadDir", folder.path("defs"));
    request("/d_load", folder.path("defs/b.kvsyndef"));
    // Three refusals answer the three requests in their order, and the folder with two definitions
    // gets a single `/fail` for the whole load.
    for (int commit = 0; commit < 3; ++commit)
        refuseOldestCommit();
    EXPECT_THAT(replies.take(), ElementsAre("/fail /b_allocRead the engine refused it: rebuilding 1",
                                            "/fail /d_loadDir the engine was rebuilt while '" + folder.path("defs") +
                                                "' was loading (rebuilding)",
                                            StartsWith("/fail /d_load the engine was rebuilt")));
}

TEST_F(SteppedCommands, ARecordingThatFallsBehindSaysSoOnceAndGoesOn) {
    request("/zuzarader/record/start", folder.path("take.wav"), "wav", 16);
    // Each round renders 60000 frames before the recorder may write any, which is more than it can
    // hold back. The second stall must not bring a second warning.
    for (int stall = 0; stall < 2; ++stall) {
        engine.renderFrames(60000);
        commands->runPending();
    }
    request("/zuzarader/record/stop");
    pump();
    EXPECT_THAT(log.take(), Contains(AllOf(StartsWith("[recording] WARNING"), HasSubstr("missing"))).Times(1));
    EXPECT_THAT(replies.take(), Contains(StartsWith("/zuzarader/record/stop.reply 1")));
    // A frame is 4 bytes, two channels of 16 bits, so more than 45000 frames of each stall must
    // have reached the file.
    EXPECT_GT(folder.read("take.wav").size(), 2 * 45000 * 4u);
}

} // namespace
} // namespace zelkor
