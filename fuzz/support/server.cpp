#include "support/server.h"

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
constexpr int32_t kPingToken = 0x5eed1e55;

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
    Input record(96);
    storeLittle(&record[4], id);
    storeLittle(&record[8], kind);
    storeLittle(&record[20], group);
    storeLittle(&record[28], kind == 6 ? 0.0f : 1.0f);
    record[40] = static_cast<uint8_t>('a' + id);
    storeLittle(&record[84], textBytes);
    return record;
}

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
        if (CommandSegment* segment = mEngine.commandSegment())
            segment->writePeerEgress(message, source, 0);
    };

    ZuzaraderEngine::Config config;
    config.manualAudioPump = config.fixedStartTime = config.externalControlDrain = true;
    config.startTime = kStartSeconds;
    config.makeShmSegment = config.shmCommands = withPeer;
    config.assetsLaneBytes = config.returnsLaneBytes = kLaneBytes;
    config.engineOptions = "randomSeed=1\nnumBuffers=8\nnumAudioBusChannels=64\nrealTimeMemorySize=256\n";
    config.driverFactory = noAudioDrivers();
    mEngine.init(config);
    require(mEngine.state() == EngineState::running, "the engine starts");
    coreAudioStarted(mEngine.core(), kStartSeconds, 0);
}

bool Server::forbids(Bytes bytes) {
    const auto holds = [&](std::string_view end) { return memmem(bytes.data(), bytes.size(), end.data(), end.size()); };
    return !bytes.empty() && (holds("visibility\0"sv) || holds("/render\0"sv));
}

const Vocabulary& Server::vocabulary() {
    static const Vocabulary verbs = [] {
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
    lane.run([this] { mEngine.drainControl(); });
    lane.run([this, core = mEngine.core()] {
        BlockTiming timing{.sampleTime = mFramesDone, .wallTime = kStartSeconds + mFramesDone / coreSampleRate(core)};
        if (renderEngineBlock(core, timing, 2) == BlockResult::rendered)
            mFramesDone += coreBlockFrames(core);
        mEngine.drainControl();
    });
}

void Server::requireAlive(const std::function<void(Bytes)>& send, const std::function<void()>& between) {
    constexpr int kMostSteps = 2000;
    mAnswered = false;
    for (int steps = 0; !mAnswered; ++steps) {
        require(steps < kMostSteps, "the server still answers");
        between();
        send(buildOscMessage("/zuzarader/ping", kPingToken));
        step();
    }
}

} // namespace zelkor::fuzz
