// The MIDI side on made-up ports, for what a JACK server cannot show, and the clock output on made-up time.

#include "controllers/midi_clock_out.h"
#include "core/osc_message.h"
#include "support/running_engine.h"
#include "zuzarader/base/text.h"
#include "zuzarader/midi/input_relay.h"
#include "zuzarader/midi/midi.h"
#include "zuzarader/sinks/midi_output.h"

#include <cmath>
#include <map>

namespace zelkor::test {
namespace {

using namespace zuzarader;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

/// Every port is both an input and an output.
struct Machine {
    // MadeUpSystem::ports reads the list under the same mutex, so a test may replace it while a
    // host is running and looking for changes.
    void plug(std::vector<SystemMidiPort> now) {
        const std::lock_guard guard(mutex);
        ports = std::move(now);
    }

    // Throws if no input with this id was ever opened. The fixed stamp of 5 microseconds is what
    // shows up as the 5 in a "tick" line.
    void play(const std::string& id, const Packet& bytes) { receivers.at(id)(5us, bytes); }

    std::mutex mutex;
    std::vector<SystemMidiPort> ports;
    std::map<std::string, MidiSystem::Receiver> receivers;
    Transcript sent; ///< The ids of the ports.
};

// Keeps its state in the Machine, because the system itself is handed over to the MIDI side and a
// test can reach it only through there.
struct MadeUpSystem final : MidiSystem {
    struct Output final : MidiConnection {
        Output(Machine& machine, std::string id) : machine(machine), id(std::move(id)) {}
        // Records which connection was used, not the bytes, so a test can tell two ports of the
        // same name apart by id.
        void send(Bytes) override { machine.sent.add(id); }
        Machine& machine;
        std::string id;
    };

    explicit MadeUpSystem(Machine& machine) : machine(machine) {}

    std::vector<SystemMidiPort> ports(MidiDirection) override {
        const std::lock_guard guard(machine.mutex);
        return machine.ports;
    }
    std::unique_ptr<MidiConnection> openInput(const SystemMidiPort& port, Receiver receiver) override {
        // Opening the same id again replaces the receiver. Closing the connection does not remove
        // it, since the entry lives in the Machine.
        machine.receivers[port.id] = std::move(receiver);
        return std::make_unique<MidiConnection>();
    }
    std::unique_ptr<MidiConnection> openOutput(const SystemMidiPort& port) override {
        // The id "busy" stands for a port that is listed but refuses to open, which the caller
        // sees as a null connection.
        return port.id == "busy" ? nullptr : std::make_unique<Output>(machine, port.id);
    }

    Machine& machine;
};

// Plays both roles towards the MIDI side, outlet for events and listener for the clock, and writes
// everything into one transcript, so tests can check the order between the two kinds. The factory
// keeps a reference to the machine, which must therefore outlive the host.
struct Host final : EventOutlet, MidiClockListener {
    explicit Host(Machine& machine) {
        handle = zuzarader_midi_start(*this, *this, [&] { return std::make_unique<MadeUpSystem>(machine); });
    }

    template <class... Arguments>
    void tell(const std::string& verb, const Arguments&... arguments) {
        // A null result means that the command was accepted; any error text fails the test here.
        EXPECT_STREQ(zuzarader_midi_command(*handle, buildOscMessage(kPrefix + verb, arguments...)), nullptr);
    }

    void reply(Bytes message) override { heard.add(oscText(message).substr(kPrefix.size())); }
    void announce(Bytes message) override { reply(message); }
    void pushEvent(size_t size, const Writer& writer) override {
        // The buffer has exactly the announced size and the writer fills it. Just the address is
        // kept, so a song position appears as "in/song_position" without its value.
        Packet event(size);
        writer(event);
        heard.add(std::string(oscAddress(event).substr(kPrefix.size())));
    }
    void onClockTick(std::string_view port, std::string_view device, uint64_t micros) override {
        heard.add(formatText("tick %s %s %lu", std::string(port).c_str(), std::string(device).c_str(), micros));
    }
    void onTransport(std::string_view, std::string_view, MidiTransport kind, double position) override {
        heard.add(formatText("transport %d %g", static_cast<int>(kind), position));
    }

    static inline const std::string kPrefix = "/zuzarader/midi/";
    Transcript heard;
    // Declared last and so destroyed first, while the transcript that the callbacks write to still
    // exists.
    OwnedMidiHandle handle;
};

// Like names differ in their slugs by a suffix: "Pad" becomes pad and "PAD" pad_2. In the expected
// list the four inputs come first and then the three outputs; "own" is in neither, the wavetable
// is missing from the outputs, and "b" stays 0 because it would not open.
TEST(MidiSide, NamesHidesAndReopensPorts) {
    Machine machine;
    machine.plug({{"Pad", "1"}, {"PAD", "2"}, {"x zuzarader-midi-out", "own"}, {"GS WaveTable", "gs"}, {"B", "busy"}});
    Host host(machine);
    host.tell("out/enable", "*", 1);
    host.tell("in/enable", "pad_2", 1.5f);
    EXPECT_EQ(host.heard.take().back(), "ports 4 pad 0 pad_2 1 gs_wavetable 0 b 0 3 pad 1 pad_2 1 b 0");
    host.tell("clock/tick", "pad_2");
    host.tell("out/start", "*");
    // The tick went to pad_2 alone, which is id 2, and the start to both open outputs in turn.
    EXPECT_THAT(machine.sent.take(), ElementsAre("2", "1", "2"));

    // The second of two like devices inherits the slug, and must not inherit the dead connection.
    machine.plug({{"PAD", "2"}});
    // No command asks for this list: the change is noticed in the background, hence the wait.
    EXPECT_EQ(host.heard.await("ports"), "ports 1 pad 0 1 pad 1");
    midi_output_manager()->midi_output_send("pad", Packet{0xF8});
    EXPECT_THAT(machine.sent.take(), ElementsAre("2"));

    // The wildcard also sets what later devices get: "New", plugged in afterwards, comes up with
    // its output off, where "pad" above came up with it on.
    host.tell("out/enable", "*", 0);
    machine.plug({{"New", "3"}});
    host.tell("refresh");
    EXPECT_EQ(host.heard.await("ports 1 new"), "ports 1 new 0 1 new 0");
}

TEST(MidiSide, HandlesShareThePortsButNotTheirMutes) {
    Machine machine;
    machine.plug({{"Drums", "1"}});
    Host first(machine), second(machine);
    first.tell("in/enable", "drums", 1);
    first.tell("ports/get");
    second.tell("clock/sync", "drums", 0);
    // 0xF7 on its own yields nothing for either host. The position bytes 64, 0 make 64 sixteenths,
    // which the listener gets as 16 quarter notes.
    for (const Packet& bytes : std::vector<Packet>{{0xF8}, {0xFA}, {0xF7}, {0xF2, 64, 0}, {0xFC}})
        machine.play("1", bytes);
    EXPECT_THAT(first.heard.take(), ElementsAre("ports 1 drums 1 1 drums 0", "ports.reply 1 drums 1 1 drums 0",
                                                "tick drums Drums 5", "transport 0 0", "in/start", "transport 3 16",
                                                "in/song_position", "transport 2 -1", "in/stop"));
    // The mute takes away ticks and transport, but the in/ events still arrive. The reply to
    // ports/get went to the first host alone, while the change of ports was announced to both.
    EXPECT_THAT(second.heard.take(),
                ElementsAre("ports 1 drums 1 1 drums 0", "in/start", "in/song_position", "in/stop"));

    // Releasing one handle must leave the input open for the other; the manager goes away with the
    // last handle.
    first.handle.reset();
    second.tell("clock/sync", "drums", 1);
    machine.play("1", {0xFB});
    EXPECT_THAT(first.heard.take(), IsEmpty());
    EXPECT_THAT(second.heard.take(), ElementsAre("transport 1 -1", "in/continue"));
    second.handle.reset();
    EXPECT_FALSE(midi_output_manager());
}

TEST(MidiInputRelay, CarriesMessagesWholeRoundItsRing) {
    Transcript heard;
    MidiInputRelay relay([&](std::chrono::microseconds stamp, Bytes message) {
        // Each message is filled with its own stamp, so the count equals its length only if no
        // byte was lost or overwritten on the way.
        heard.add(formatText("%zu", static_cast<size_t>(std::ranges::count(message, stamp.count()))));
    });
    // This one is too big to be carried. Had it come through, the first line heard would be
    // 1048576 rather than 50001.
    relay.post(0us, Packet(1 << 20));
    for (uint8_t i = 1; i < 20; ++i) {
        // The odd length makes the messages start at shifting places, so that the 19 of them,
        // 950019 bytes in all, meet the end of the ring at different points.
        relay.post(i * 1us, Packet(50001, i));
        EXPECT_EQ(heard.await(""), "50001");
    }
}

class ClockOut : public testing::Test {
protected:
    struct Sent {
        uint8_t status;
        double time; ///< From `kStart`.
    };

    static constexpr double kStart = 1000;

    // The hook is handed over by address, and it holds a pointer to this fixture, so both must
    // stay put as long as the sinks may deliver.
    ClockOut() { zuzarader_sinks_set_midi_hook(sinks.get(), &hook); }

    static bool deliver(void* self, std::string_view port, Bytes message, TimeTag time) {
        // A time tag counts in units of 2^-32 seconds, so scaling by -32 gives seconds.
        static_cast<ClockOut*>(self)->sent[std::string(port)].push_back({message[0], std::ldexp(time, -32) - kStart});
        return true;
    }

    void run(double seconds) {
        // A step of 1/128 second is exact in binary, so no rounding error builds up. Draining
        // comes before scheduling, so what a pass queues goes out at the next step at the
        // earliest.
        for (const double end = now + seconds; now < end; now += 1.0 / 128) {
            out.drain(now);
            if (out.wantsPass())
                out.schedule([&](int32_t index) { return timelines[index]; }, now);
        }
    }

    void expectTicks(const std::string& port, size_t count, double first, double spacing) {
        SCOPED_TRACE(port);
        ASSERT_EQ(sent[port].size(), count);
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(sent[port][i].status, 0xF8);
            EXPECT_NEAR(sent[port][i].time, first + i * spacing, 1e-6);
        }
    }

    const MidiSinkHook hook{deliver, this};
    const std::shared_ptr<SinkService> sinks = makeSinkService(nullptr);
    // Needs the sinks at construction, so it must be declared after them.
    MidiClockOut out{sinks.get()};
    TimelineSnapshot timelines[2] = {{.bpm = 120, .time0 = kStart, .playing = true}, {.bpm = 50, .time0 = kStart}};
    double now = kStart;
    std::map<std::string, std::vector<Sent>> sent;
};

TEST_F(ClockOut, EachFollowerGetsItsGridOnceWhateverTheOthersDo) {
    for (int i = 0; i < 40; ++i)
        out.sinkForPort(formatText("idle%d", i));
    out.follow("fast", "link", 0);
    out.follow("", "midi", 1);
    out.sendBeat("single", now, 12);
    // Lengths that are negative or not finite must add no ticks; the 24 expected below all come
    // from the beat of 12 seconds.
    for (const double length : {-1.0, double{NAN}, double{INFINITY}})
        out.sendBeat("single", now, length);
    run(6);

    // At 24 ticks to the beat, 120 bpm gives 48 a second and 50 bpm gives 20, although the second
    // timeline is not playing. The extra tick is the one at 6 s itself, sent slightly ahead. The
    // single beat is sent with all its times, up to 11.5 s, within the 6 s run.
    expectTicks("fast", 6 * 48 + 1, 0, 1.0 / 48);
    expectTicks("*", 6 * 20 + 1, 0, 1.0 / 20);
    expectTicks("single", 24, 0, 0.5);
    EXPECT_EQ(sent.size(), 3u);
    // The 40 idle sinks and the three in use; an empty port name is listed and addressed as "*".
    EXPECT_EQ(zuzarader_sinks_list(sinks.get(), {}), 43u);
}

TEST_F(ClockOut, APortThatDoesNotOpenIsListedButSendsToNobody) {
    out.sinkForPort("other");
    // Taking the hook away makes the next port fail to open, while "other" was opened before.
    // Putting it back later must not bring the failed port to life.
    zuzarader_sinks_set_midi_hook(sinks.get(), nullptr);
    EXPECT_TRUE(out.follow("absent", "link", 0));
    out.sendBeat("absent", now, 1);
    zuzarader_sinks_set_midi_hook(sinks.get(), &hook);
    run(1);
    EXPECT_THAT(sent, IsEmpty());
    EXPECT_EQ(out.followers().size(), 1u);
}

TEST_F(ClockOut, AChangeOfTransportIsSentOnceBehindWhatIsQueued) {
    out.follow("p", "link", 0);
    // The first value equals the state at the start and so sends nothing; just the two real
    // changes give a stop and then a start.
    for (const bool playing : {true, false, true}) {
        timelines[0].playing = playing;
        timelines[0].transportTime = now;
        run(1);
    }
    EXPECT_TRUE(std::ranges::is_sorted(sent["p"], {}, &Sent::time));
    // Ticks go on while the transport is stopped: three seconds hold 144 and the one at the end.
    // Removing them leaves the transport messages for the check below.
    EXPECT_EQ(std::erase_if(sent["p"], [](const Sent& event) { return event.status == 0xF8; }), 3u * 48 + 1);
    // Ticks are queued about 80 ms ahead, and a change of transport has to line up behind them, so
    // one made at 1 s is stamped near 1.08 s.
    const auto lastQueued = [](double second) { return testing::DoubleNear(second + 0.08, 0.02); };
    EXPECT_THAT(sent["p"],
                ElementsAre(testing::FieldsAre(0xFC, lastQueued(1)), testing::FieldsAre(0xFA, lastQueued(2))));
}

TEST_F(ClockOut, GoesOnWhenTheClockIsSetBackAndEndsAtOnceWhenStopped) {
    out.follow("p", "link", 0);
    run(1);
    sent.clear();
    now = kStart - 100;
    run(1);
    // Ticks already queued are dropped as well, so the further second of running adds nothing to
    // the 47.
    out.stopAll();
    run(1);
    // The first pass after the step goes to emptying the queue, which costs two ticks.
    expectTicks("p", 47, -100 + 2.0 / 48, 1.0 / 48);
}

} // namespace
} // namespace zelkor::test
