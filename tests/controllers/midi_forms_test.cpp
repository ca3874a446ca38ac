// The parts of the MIDI side that are pure functions.

#include "support/osc_text.h"
#include "zuzarader/midi/osc_forms.h"
#include "zuzarader/midi/stamp.h"
#include "zuzarader/midi/system.h"
#include "zuzarader/midi/watcher.h"
#include "zuzarader/peripheral/slug.h"

#include <gmock/gmock.h>

#include <cmath>

namespace zuzarader {
namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;
using testing::ElementsAre;
using zelkor::Bytes;
using zelkor::OscTime;
using zelkor::test::oscText;
using zelkor::test::Packet;

// Builds an output verb with "p" as the port, the first argument that the router expects.
template <class... Arguments>
Packet out(const std::string& verb, const Arguments&... arguments) {
    return zelkor::buildOscMessage("/zuzarader/midi/out/" + verb, "p", arguments...);
}

/// Everything that is sent, one message after the other; empty when the verb is declined.
std::optional<Packet> routed(const Packet& verb, TimeTag expectedTime = 0) {
    Packet sent;
    const bool taken = zuzarader_midi_route_out(verb, [&](std::string_view port, Bytes bytes, TimeTag time) {
        EXPECT_EQ(port, "p");
        EXPECT_EQ(time, expectedTime);
        sent.insert(sent.end(), bytes.begin(), bytes.end());
    });
    return taken ? std::optional(sent) : std::nullopt;
}

TEST(Slug, IsLowerCaseAndSafeInAnAddress) {
    // Runs of unsafe characters shrink to one underscore and vanish at the ends, so a name made of
    // nothing else becomes "unnamed". Lower case goes beyond ASCII and may change the length in
    // bytes, and a cut-off UTF-8 sequence becomes U+FFFD. The `sv` suffix keeps the text after the
    // embedded zero.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"  MIDI: Port #1  ", "midi_port_1"},
        {"Synth-1 (USB)", "synth-1_(usb)"},
        {"a,b\0c[d]{e}*f?g/h__i\tj"sv, "a_b_c_d_e_f_g_h_i\tj"},
        {"", "unnamed"},
        {"/*? _", "unnamed"},
        {"ÄΩЖ Ⱥ\u212A\U00010400 ♪", "äωж_ⱥk\U00010428_♪"},
        {"\u0130", "i\u0307"},
        {"A\xE2\x82", "a\uFFFD"},
    };
    for (const auto& [name, slug] : cases)
        EXPECT_EQ(device_name_slug(name), slug);
    // The first name stays "a" and the second becomes "a_2". The third wanted that one and gets
    // "a_2_2", and the last finds "a" and "a_2" taken and becomes "a_3".
    EXPECT_THAT(unique_slugs(std::vector<std::string>{"A", "a", "a_2", "A "}), ElementsAre("a", "a_2", "a_2_2", "a_3"));

    // The trailing client and port numbers can change when a device is plugged in again. The 1
    // before them belongs to the name and stays.
    EXPECT_EQ(withoutAlsaAddress("Keys:Keys MIDI 1 24:0"), "Keys:Keys MIDI 1");
    EXPECT_EQ(withoutAlsaAddress("Keys:Keys MIDI 1"), "Keys:Keys MIDI 1");
}

TEST(MidiInput, BecomesAnEventThatFitsTheRoomAskedFor) {
    // Channels are told from 1, so 0x9F is channel 16. Data bytes keep seven bits, which turns
    // 0xBC into 60, and bytes after a complete message are ignored. A note_on with velocity 0
    // becomes a note_off. Two-byte values have the low part first: 1 + 0x40 * 128 is 8193.
    const std::pair<Packet, std::string> cases[] = {
        {{0x80, 60, 5}, "note_off keys 1 60 5"},
        {{0x9F, 0xBC, 100, 1}, "note_on keys 16 60 100"},
        {{0x90, 60, 0}, "note_off keys 1 60 0"},
        {{0xA1, 1, 2}, "poly_pressure keys 2 1 2"},
        {{0xB2, 7, 0}, "control_change keys 3 7 0"},
        {{0xC3, 9}, "program_change keys 4 9"},
        {{0xD4, 9}, "channel_pressure keys 5 9"},
        {{0xE5, 1, 0x40}, "pitch_bend keys 6 8193"},
        {{0xF0, 1, 2, 3, 0xF7}, "sysex keys <5>"},
        {{0xF1, 0x31}, "time_code keys 49"},
        {{0xF2, 2, 1}, "song_position keys 130"},
        {{0xF3, 4}, "song_select keys 4"},
        {{0xF6}, "tune_request keys"},
        {{0xFA}, "start keys"},
        {{0xFB}, "continue keys"},
        {{0xFC}, "stop keys"},
        {{0xFE}, "active_sensing keys"},
        {{0xFF}, "reset keys"},
    };
    for (const auto& [bytes, text] : cases) {
        const auto message = midi_parse(bytes);
        ASSERT_TRUE(message) << text;
        // Room is reserved by midiInEventSize() and then cut to the length actually written, so
        // the size may be generous but never too small.
        Packet event(midiInEventSize("keys", *message));
        event.resize(midi_encode_in_event("keys", *message, 7, event));
        EXPECT_EQ(oscText(event), "/zuzarader/midi/in/" + text + " 7t");
    }
    // Nothing at all, a data byte in front, messages cut short, and status bytes that start no
    // message.
    for (const Packet& junk : std::vector<Packet>{{}, {60, 100}, {0x90, 60}, {0xC0}, {0xF2, 1}, {0xF4}, {0xF7}, {0xFD}})
        EXPECT_FALSE(midi_parse(junk)) << testing::PrintToString(junk);
}

TEST(MidiOutput, VerbsBecomeBytes) {
    const Packet sysex = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    // Numbers of any type are accepted: 2.9 is cut to channel 2, the 64-bit value keeps its low 32
    // bits, 100, and NaN becomes 0. Channel 17 is held at 16, while 257 comes out as 1. Notes keep
    // seven bits, so 188 is 60, but pitch bend is limited to 0 to 16383. A time tag counts only as
    // the last argument, so the one in "continue" is not used. In "raw", strings are skipped and
    // numbers keep their low byte.
    const std::pair<Packet, std::optional<Packet>> cases[] = {
        {out("note_on", 2.9f, 60.0, int64_t{0x100000064}), Packet{0x91, 60, 100}},
        {out("note_off", 17, 188, NAN, "more"), Packet{0x8F, 60, 0}},
        {out("poly_pressure", 16, 1, 1e30), Packet{0xAF, 1, 0x7F}},
        {out("control_change", 257, 7, 64), Packet{0xB0, 7, 64}},
        {out("program_change", 3, 5), Packet{0xC2, 5}},
        {out("channel_pressure", 3, 5), Packet{0xD2, 5}},
        {out("pitch_bend", 1, -5), Packet{0xE0, 0, 0}},
        {out("pitch_bend", 1, 8193), Packet{0xE0, 1, 0x40}},
        {out("pitch_bend", 1, 20000), Packet{0xE0, 0x7F, 0x7F}},
        {out("continue", OscTime{9}, 1), Packet{0xFB}},
        {out("sysex", Bytes(sysex), 1), sysex},
        {out("raw", 0x1F2, "skipped", 1.5f, 2), Packet{0xF2, 1, 2}},
        {out("raw"), Packet{}},
        {out("note_on", 1, 60), {}},
        {out("note_on", 1, "60", 1), {}},
        {out("reset"), {}},
        {out("enable", 1), {}},
        {zelkor::buildOscMessage("/zuzarader/midi/out/start", 1), {}},
    };
    for (const auto& [verb, bytes] : cases)
        EXPECT_EQ(routed(verb), bytes) << oscText(verb);

    Packet everyChannel;
    for (uint8_t channel = 0; channel < 16; ++channel)
        everyChannel.insert(everyChannel.end(), {uint8_t(0xC0 + channel), 5});
    // Each of these channel numbers means all sixteen. The messages go out in ascending order, all
    // with the same time.
    for (const int32_t all : {0, -1, 256})
        EXPECT_EQ(routed(out("program_change", all, 5, OscTime{9}), 9), everyChannel);
}

// These forms write into a buffer of the caller and return the length used, with 0 for anything
// that cannot be written: a buffer one byte short, or a message this form does not cover, such as
// 0xFA. A time of 0 adds no time tag.
TEST(MidiForms, OfFixedSize) {
    uint8_t buffer[144];
    const auto written = [&](size_t length) { return oscText(Bytes(buffer, length)); };
    const size_t length = zuzarader_midi_encode_in_event("p", Packet{0x90, 60, 1}, 0, buffer);
    EXPECT_EQ(written(length), "/zuzarader/midi/in/note_on p 1 60 1");
    EXPECT_EQ(zuzarader_midi_encode_in_event("p", Packet{0x90, 60, 1}, 0, {buffer, length - 1}), 0u);
    EXPECT_EQ(zuzarader_midi_encode_in_event("p", Packet{0xFA}, 0, buffer), 0u);
    EXPECT_EQ(written(zuzarader_midi_encode_ports("", "b", true, buffer)), "/zuzarader/midi/ports.reply 0 1 b 1");

    const Packet note = out("note_on", -1, 60, 100, OscTime{9});
    const auto command = zuzarader_midi_decode_out_command(note);
    ASSERT_TRUE(command);
    // A channel of -1 is not spread over sixteen messages here. The bytes are those for channel 1,
    // and the last field says that they are meant for all.
    EXPECT_THAT(*command, testing::FieldsAre("p", 9, ElementsAre(0x90, 60, 100), 3, true));
    EXPECT_EQ(zuzarader_midi_decode_out_command(out("raw", 0xF8, OscTime{9})).value().length, 1u);
    // A command holds one to three plain bytes, so an empty or longer "raw", one with a blob, and
    // "sysex" are refused.
    for (const Packet& verb : {out("raw"), out("raw", 1, 2, 3, 4), out("raw", 1, Bytes(note)), out("sysex", 1)})
        EXPECT_FALSE(zuzarader_midi_decode_out_command(verb)) << oscText(verb);
}

TEST(MidiStamp, TakesOutJitterAndFollowsDrift) {
    constexpr std::chrono::seconds kEpoch = 1'700'000'000s;
    MidiStamp clock;
    // A message stamped `stamp` by its driver arrives `delay` later and must be given the time it
    // would have had with a delay of `kept`. The calls build on each other.
    const auto expectDelay = [&](MidiStamp::Micros stamp, MidiStamp::Micros delay, MidiStamp::Micros kept) {
        EXPECT_EQ(clock.timeOf(stamp, kEpoch + stamp + delay), timetag_from_filetime(kEpoch + stamp + kept));
    };
    expectDelay(0us, 5us, 5us);
    expectDelay(1ms, 900us, 900us);
    expectDelay(2ms, 100us, 100us);
    // The smallest delay so far is applied to later messages, so lateness in a single one does not
    // show.
    expectDelay(3ms, 700us, 100us);
    expectDelay(11s, 400us, 100us);
    // The 100 µs from the start have expired by now, and the 400 µs seen at 11 s are the least
    // that remains. If old minima stayed for good, a drifting clock could not be followed.
    expectDelay(22s, 600us, 400us);
}

// Steps through three seconds of simulated time. A change is noted before the timer is asked, and
// the timer must fall silent after its last refresh or the list would go on.
TEST(SettleTimer, RefreshesTwiceAfterABurst) {
    const auto refreshesFor = [](std::set<int> changes) {
        SettleTimer timer;
        std::vector<int> refreshes;
        for (int ms = 0; ms < 3000; ++ms) {
            const SettleTimer::Time now(ms * 1ms);
            if (changes.contains(ms))
                timer.noteChange(now);
            if (timer.nextRefresh() <= now) {
                refreshes.push_back(ms);
                timer.noteRefresh(now);
            }
        }
        return refreshes;
    };
    // The first refresh comes 200 ms after the last change, at 100 + 200, and the second 450 ms
    // after the first.
    EXPECT_THAT(refreshesFor({0, 50, 100}), ElementsAre(300, 750));
    // The change at 0 gives 200 and 650. Those at 300 and 400 fall between the two and do not move
    // the second, but they start a new pair after it: 650 + 200 and 850 + 450.
    EXPECT_THAT(refreshesFor({0, 300, 400}), ElementsAre(200, 650, 850, 1300));
}

} // namespace
} // namespace zuzarader
