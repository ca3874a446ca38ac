/*
 * Boots one engine, turns its blocks by hand, and passes it from input to input for as long as it
 * can be shown to be as it was. An input goes through `lend`, then packets and `step`, then
 * `requireAlive`, then `giveBack`. `giveBack` either ends the server, or runs `reset`, compares
 * `fingerprint` with the first server's answers in `gBootPrint`, and rewinds on a match. Replies
 * come through the callback set in the constructor, which notices the pong and fills `mRecording`
 * while a fingerprint is taken.
 */
#include "support/server.h"

#include "clock/zuzarader_clock.h"
#include "orchestration/command_segment.h"
#include "orchestration/engine_parts.h"
#include "support/patch.h"
#include "support/surroundings.h"
#include "support/target.h"
#include "zuzarader/base/osc_writer.h"

namespace zelkor::fuzz {
namespace {

using namespace std::literals;

constexpr uint64_t kLaneBytes = 4096;
// A pong is compared whole, token included, so the answer to a ping that carries another number
// does not satisfy `requireAlive`.
constexpr int32_t kPingToken = 0x5eed1e55;
/// As "numBuffers" has it.
constexpr int32_t kBuffers = 8;
/// How far the device side's clock moves each time it is read, in milliseconds.
constexpr int64_t kDeviceMillisPerLook = 100;

// An entry is an address without its "/zuzarader/" and, where it lists any, the OSC type tags of
// its arguments after a space. A verb added here whose effect outlasts the input needs a message
// in `reset` that undoes it or a word in `kLasting` that ends the server, and a question in
// `fingerprint` where one can show it.
constexpr const char* kVerbs[] = {
    "ping i",
    "sync i",
    "echo s",
    "echo b",
    "schedule tb",
    "schedule tb",
    "schedule db",
    "sched/flush s",
    "asset/commit iiiiiif",
    "param/define bb",
    "param/define b",
    "param/set if",
    "param/list i",
    "param/text i",
    "notify",
    "notify/unregister",
    "track/note",
    "track/cc",
    "track/bend",
    "track/notes_off",
    "track/param",
    "osc/send sib",
    "osc/cue-server/config iTT",
    "osc/cue-server/loopback i",
    "osc/cue-server/cues-on i",
    "osc/cue-server/limit ii",
    "osc/notify/subscribe i",
    "osc/notify/unsubscribe",
    "devices/list",
    "devices/current",
    "devices/switch sfis",
    "devices/mode s",
    "devices/reopen",
    "devices/report",
    "drivers/list",
    "drivers/switch s",
    "inputs/enable i",
    "clock/state/get i",
    "clock/settled/wait i",
    "clock/timelines/get",
    "clock/time/now/get",
    "clock/capabilities/get",
    "clock/visibility/get",
    "clock/enabled/get",
    "clock/reset",
    "clock/start_stop_sync/set i",
    "clock/start_stop_sync/get",
    "clock/peer_name/set s",
    "clock/peer_name/get",
    "clock/peers/count/get",
    "clock/peers/get",
    "clock/notify/subscribe i",
    "clock/notify/unsubscribe",
    "clock/audio/publish/set i",
    "clock/audio/publish/get",
    "clock/audio/sink/add sii",
    "clock/audio/sink/remove s",
    "clock/audio/sinks/get",
    "clock/audio/channels/get",
    "clock/audio/input/add ss",
    "clock/audio/input/remove ss",
    "clock/audio/input/clear",
    "clock/audio/input/latency/set ssf",
    "clock/audio/inputs/get",
    "gamepad/notify/subscribe i",
    "gamepad/notify/unsubscribe",
    "gamepad/devices/list",
    "gamepad/refresh",
    "gamepad/enable si",
    "gamepad/out/rumble sffi",
    "gamepad/out/rumble_stop s",
    "gamepad/in/axis ssft",
};

constexpr const char* kMidiVerbs[] = {
    "notify/subscribe i", "notify/unsubscribe",
    "ports/list",         "refresh",
    "in/enable si",       "out/enable si",
    "in/note_on siiit",   "out/note_on siii",
    "out/note_off siiit", "out/control_change siii",
    "out/pitch_bend sii", "out/program_change sii",
    "out/start s",        "out/clock s",
    "out/sysex sb",       "out/sysex siiii",
    "out/raw sb",         "out/raw siii",
    "clock/sync si",      "clock/follow ss",
    "clock/unfollow s",   "clock/followers",
    "clock/beat sf",      "clock/tick s",
};

// Each of these is made twice, without a timeline's name and with one: "tempo/get" gives
// "/zuzarader/clock/tempo/get" and "/zuzarader/clock/midi:a/tempo/get".
constexpr const char* kTimelineVerbs[] = {
    "tempo/set f",
    "tempo/set fh",
    "tempo/get",
    "transport/set i",
    "transport/get",
    "transport/time/get",
    "meter ii",
    "bar",
    "rpc/beat_at_time hf",
    "rpc/phase_at_time hf",
    "rpc/beat_phase_at_time hf",
    "rpc/beat_phase_now f",
    "rpc/time_at_beat ff",
    "rpc/time_at_beat hf",
};

/// A record for "param/define", from 0 to 1.
Input parameter(uint32_t id, uint32_t kind, uint32_t group, uint32_t textBytes) {
    // Bytes that are not stored below stay zero. For id 1 the byte at 40 is 'b', and for kind 6
    // the float at 28 is 0 where the other kinds have 1.
    Input record(96);
    storeLittle(&record[4], id);
    storeLittle(&record[8], kind);
    storeLittle(&record[20], group);
    storeLittle(&record[28], kind == 6 ? 0.0f : 1.0f);
    record[40] = static_cast<uint8_t>('a' + id);
    storeLittle(&record[84], textBytes);
    return record;
}

std::unique_ptr<Server> gLent;
/// What every server answers after `reset`, as the first one did.
Input gBootPrint;
uint64_t gInputs = 0;
uint64_t gBoots = 0;

} // namespace

Server::Server(bool withPeer) {
    require(isIsolated(), "the process has a network namespace of its own");
    mEngine.onPrint = [](std::string_view) {};
    mEngine.onReply = [this](Bytes message, int32_t source) {
        // An input event that a client has made up is passed on as it came.
        const std::string_view text = asText(message);
        if (!text.starts_with("/zuzarader/midi/in/") && !text.starts_with("/zuzarader/gamepad/in/"))
            requireWellFormed(message);
        if (std::ranges::equal(message, buildOscMessage("/zuzarader/pong", kPingToken)))
            mAnswered = true;
        if (mRecording)
            mRecording->emplace_back(message.begin(), message.end());
        if (CommandSegment* segment = mEngine.commandSegment())
            segment->writePeerEgress(message, source, 0);
    };

    ZuzaraderEngine::Config config;
    config.manualAudioPump = config.fixedStartTime = config.externalControlDrain = true;
    config.startTime = kStartSeconds;
    config.makeShmSegment = config.shmCommands = withPeer;
    config.assetsLaneBytes = config.returnsLaneBytes = kLaneBytes;
    config.engineOptions =
        "randomSeed=1\nnumBuffers=" + std::to_string(kBuffers) + "\nnumAudioBusChannels=64\nrealTimeMemorySize=256\n";
    config.driverFactory = noAudioDrivers();
    // Whatever the device side waits for would come after a tenth of a second of real waiting each time.
    config.clockMs = [this] { return mDeviceMillis += kDeviceMillisPerLook; };
    mEngine.init(config);
    require(mEngine.state() == EngineState::running, "the engine starts");
    coreAudioStarted(mEngine.core(), kStartSeconds, 0);
    // Taken once the audio has started and before any packet, so that `rewind` can copy it over
    // the segment whole. Where there is no segment it stays empty.
    if (const CommandSegment* segment = mEngine.commandSegment())
        mSegmentAtBoot.assign(segment->section().bytes().begin(), segment->section().bytes().end());
}

// `withPeer` counts only when this call boots a server. One that is already there is lent as it
// is, so a process has to ask for the same kind each time.
Server& Server::lend(bool withPeer) {
    ++gInputs;
    if (!gLent) {
        ++gBoots;
        gLent = std::make_unique<Server>(withPeer);
        gLent->rewind(); // As every server that serves again is.
        // Before what the first boot made for the whole process is destroyed, and all its threads with it.
        static const int kAtExit = std::atexit([] {
            gLent.reset();
            std::fprintf(stderr, "%llu inputs, %llu servers booted\n", static_cast<unsigned long long>(gInputs),
                         static_cast<unsigned long long>(gBoots));
        });
        (void)kAtExit;
    }
    // Only the first server is asked here; the later ones are measured against its answers.
    // `reset` goes first because `giveBack` also asks after a `reset`, and both prints must start
    // from the same state. The rewind takes back the two blocks that asking has run.
    if (gBootPrint.empty()) {
        gLent->reset();
        gBootPrint = gLent->fingerprint();
        gLent->rewind();
    }
    return *gLent;
}

void Server::giveBack(Bytes input) {
    // What no question shows and no verb undoes: a device or driver chosen, a network port opened, a name announced,
    // memory handed over, a rule for parameters, a bus changed, a node made (which draws on the counter of automatic
    // ids, and perhaps on randomness), a buffer published, or a client waiting to be told.
    constexpr std::string_view kLasting[] = {
        "devices/switch", "devices/mode", "devices/reopen", "drivers/switch", "inputs/", "cue-server", "osc/send",
        "gamepad/enable", "peer_name",    "asset/",         "param/define",   "/c_",     "/s_new",     "/g_new",
        "/p_new",         "/u_",          "/zelkor",        "settled/wait"};
    // Looks through the raw bytes, so a verb inside a nested bundle or a blob is found too. A word
    // that is merely part of some text matches as well, which costs no more than a boot.
    const auto holds = [&](std::string_view word) {
        return memmem(input.data(), input.size(), word.data(), word.size()) != nullptr;
    };
    // Nor is a timeline that MIDI clock has brought ever taken away again; that one costs no question.
    const bool onlyLink = gLent->mEngine.parts()->clock.timelines().size() == 1;
    // An input with nothing but "/zuzarader/clock/tempo/set" gets past this and is reset and
    // questioned. One with "/s_new" skips the questions, and the server ends below.
    if (onlyLink && !std::ranges::any_of(kLasting, holds)) {
        gLent->reset();
        if (gLent->fingerprint() == gBootPrint)
            return gLent->rewind();
    }
    gLent.reset();
}

bool Server::forbids(Bytes bytes) {
    // The `sv` literals keep their written NUL, so each needle ends where an OSC address ends.
    // "/zuzarader/clock/visibility" with its NUL is forbidden, while
    // "/zuzarader/clock/visibility/get" has a slash in that place and passes; without the NUL that
    // question would be refused too. Empty input is answered before `memmem` is given its pointer,
    // which may be null.
    const auto holds = [&](std::string_view end) { return memmem(bytes.data(), bytes.size(), end.data(), end.size()); };
    return !bytes.empty() && (holds("visibility\0"sv) || holds("/render\0"sv));
}

const Vocabulary& Server::vocabulary() {
    static const Vocabulary verbs = [] {
        // `reset` also goes through `words` and unfollows each as a MIDI clock port, so a port
        // name added here is undone there without further work.
        Vocabulary made{
            .forms = {"/s_new siii", "/d_recv b", "/d_freeAll", "/b_free i", "/b_alloc ii", "/clearSched", "/notify i"},
            .words = {"", "a", "a", "*", "link", "midi", "midi:a", "synth", "system", "127.0.0.1", "::1", "__none__",
                      std::string(300, 'x')},
            .blobs = {plainDefinition(),
                      parameter(1, 1, 0, 0),
                      parameter(2, 6, 0, 0),
                      parameter(3, 2, 2, 0),
                      parameter(4, 5, 0, 6),
                      parameter(2, 0, 0, 0),
                      {4, 'a', 0, 4, 'b', 0},
                      {0x90, 60, 100}}};
        for (const char* verb : kVerbs)
            made.forms.push_back("/zuzarader/"s + verb);
        for (const char* verb : kMidiVerbs)
            made.forms.push_back("/zuzarader/midi/"s + verb);
        for (const char* timeline : {"", "midi:a/"})
            for (const char* verb : kTimelineVerbs)
                made.forms.push_back("/zuzarader/clock/"s + timeline + verb);
        return made;
    }();
    return verbs;
}

void Server::step() {
    // On the device lane, so that a rebuild which a verb has asked for falls between two of these.
    DeviceLane& lane = mEngine.parts()->lane;
    lane.runOnDeviceLane([this] { mEngine.drainControl(); });
    lane.runOnDeviceLane([this, core = mEngine.core()] {
        // The wall time is computed from the frames done and not read from the machine, so it is
        // the same on each run of an input: 48000 frames at 48000 Hz put it one second after
        // `kStartSeconds`.
        BlockTiming timing{.sampleTime = mFramesDone, .wallTime = kStartSeconds + mFramesDone / coreSampleRate(core)};
        // A block that was not rendered adds no frames, so the next attempt is given the same
        // time.
        if (renderEngineBlock(core, timing, 2) == BlockResult::rendered)
            mFramesDone += coreBlockFrames(core);
        mEngine.drainControl();
    });
}

void Server::reset() {
    corePrepareRebuild(mEngine.core()); // Which drops all timed events in the next block, whatever their tag.
    constexpr const char* kQuiet[] = {"/zuzarader/notify/unregister",          "/zuzarader/midi/notify/unsubscribe",
                                      "/zuzarader/clock/notify/unsubscribe",   "/zuzarader/osc/notify/unsubscribe",
                                      "/zuzarader/gamepad/notify/unsubscribe", "/zuzarader/clock/audio/input/clear"};
    for (const char* address : kQuiet)
        mEngine.submitPacket(buildOscMessage(address), 0);
    for (const char* port : {"a", "midi:a"}) {
        mEngine.submitPacket(buildOscMessage("/zuzarader/midi/in/enable", port, 0), 0);
        mEngine.submitPacket(buildOscMessage("/zuzarader/midi/out/enable", port, 0), 0);
    }
    for (const std::string& port : vocabulary().words)
        mEngine.submitPacket(buildOscMessage("/zuzarader/midi/clock/unfollow", port), 0);
    mEngine.submitPacket(buildOscMessage("/zuzarader/clock/start_stop_sync/set", 0), 0);
    mEngine.submitPacket(buildOscMessage("/zuzarader/clock/audio/publish/set", 0), 0);
    mEngine.submitPacket(buildOscMessage("/notify", 0), 0);
    mEngine.submitPacket(buildOscMessage("/clearSched"), 0);
    mEngine.submitPacket(buildOscMessage("/g_freeAll", 0), 0);
    mEngine.submitPacket(buildOscMessage("/d_freeAll"), 0);
    for (int32_t buffer = 0; buffer < kBuffers; ++buffer)
        mEngine.submitPacket(buildOscMessage("/b_free", buffer), 0);
    // Buffers are freed in a second stage, which answers in the block after.
    step();
    step();
    // The two blocks above have moved the frame count on, so time is put back last, and a
    // `fingerprint` that follows starts at frame 0.
    rewind();
}

void Server::rewind() {
    // The server reads nothing back from the segment that it trusts, so the peer's bytes may be put back as they were.
    if (CommandSegment* segment = mEngine.commandSegment())
        std::ranges::copy(mSegmentAtBoot, segment->section().bytes().begin());
    ZuzaraderClock& clock = mEngine.parts()->clock;
    clock.setStartTime(true, kStartSeconds);
    clock.setPlaying(false, kStartSeconds);
    clock.setTempo(120, kStartSeconds);
    clock.setMeter(4, 4);
    // `step` adds this to `kStartSeconds`, so at 0 the next block's wall time is the start time
    // again. The call that starts the audio below has the same arguments as in the constructor.
    mFramesDone = 0;
    mDeviceMillis = 0;
    coreAudioStarted(mEngine.core(), kStartSeconds, 0);
}

// Meant to be called right after `reset`: answers about time can depend on the frame at which they
// are asked, so two prints compare only if both start at the same one. Replies are joined in the
// order they come, so one that is missing, extra or out of place makes a difference just as a
// changed value does.
Input Server::fingerprint() {
    constexpr const char* kQuestions[] = {"/zuzarader/param/list",
                                          "/zuzarader/clock/timelines/get",
                                          "/zuzarader/clock/tempo/get",
                                          "/zuzarader/clock/transport/get",
                                          "/zuzarader/clock/transport/time/get",
                                          "/zuzarader/clock/start_stop_sync/get",
                                          "/zuzarader/clock/audio/publish/get",
                                          "/zuzarader/clock/audio/sinks/get",
                                          "/zuzarader/clock/audio/inputs/get",
                                          "/zuzarader/clock/enabled/get",
                                          "/zuzarader/clock/visibility/get",
                                          "/zuzarader/midi/clock/followers",
                                          "/zuzarader/clock/midi:a/tempo/get",
                                          "/zuzarader/clock/midi:a/transport/get",
                                          "/zuzarader/devices/current",
                                          "/g_queryTree",
                                          "/zuzarader/sync"};
    std::vector<Input> replies;
    // This points at a local, so it has to be null again before the function returns. Until then
    // the reply callback appends each reply to it.
    mRecording = &replies;
    for (const char* address : kQuestions)
        mEngine.submitPacket(buildOscMessage(address), 0);
    for (int32_t buffer = 0; buffer < kBuffers; ++buffer)
        mEngine.submitPacket(buildOscMessage("/b_query", buffer), 0);
    // Through the peer's ring too, which then answers in its own.
    if (CommandSegment* segment = mEngine.commandSegment())
        segment->commandRing().writeRingFrame(1, buildOscMessage("/zuzarader/ping", kPingToken));
    mEngine.submitPacket(buildOscMessage("/zuzarader/ping", kPingToken), 0);
    step();
    step();
    mRecording = nullptr;
    return joinPackets(replies);
}

void Server::requireAlive(const std::function<void(Bytes)>& send, const std::function<void()>& between) {
    constexpr int kMostSteps = 2000;
    // A pong from earlier, such as one that `fingerprint` asked for, must not count as the answer.
    mAnswered = false;
    for (int steps = 0; !mAnswered; ++steps) {
        // Fails once 2000 pings and as many steps have gone unanswered. An answer in the last of
        // those steps still ends the loop first.
        require(steps < kMostSteps, "the server still answers");
        between();
        // Each round sends a new ping, so a single lost one does not make the server look dead.
        send(buildOscMessage("/zuzarader/ping", kPingToken));
        step();
    }
}

} // namespace zelkor::fuzz
