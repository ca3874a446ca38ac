"""MIDI through a real JACK server, and a server that has neither MIDI nor controllers."""
import os
import re
import signal
import time

from harness import DEVICE, HEADLESS, ServerTest, main, message, time_tag, wait_until
from jack import Jackd

MIDI, GAMEPAD = "/zuzarader/midi/", "/zuzarader/gamepad/"
KEYS, MONITOR = "keys_out", "midi-monitor_input"
TICK, START, STOP = b"\xf8", b"\xfa", b"\xfc"


def ntp_now():
    return time.time() + 2208988800


class MidiTest(ServerTest):
    def boot(self, jackd, mode=HEADLESS):
        # The thread sanitizer sees libjack copy into and out of its own queue, but not how it orders the two.
        excuse = os.path.join(self.folder(), "excuse")
        with open(excuse, "w") as file:
            file.write("race:jack_ringbuffer_\n")
        options = f"{os.environ.get('TSAN_OPTIONS', '')} suppressions={excuse}"
        server = self.start(mode=mode, env=jackd.env | {"TSAN_OPTIONS": options})
        server.send(MIDI + "notify/subscribe", 1)
        server.wait(MIDI + "notify/subscribe.reply", 1)
        return server

    def play_keys(self, jackd):
        jackd.spawn("jack_midiseq", "Keys", 4800, 0, 60, 2400)

    def monitor(self, jackd, name="midi-monitor"):
        """Starts jack_midi_dump, and returns a function that gives the messages it has printed."""
        path = os.path.join(self.folder(), "dump")
        with open(path, "w") as file:
            jackd.spawn("stdbuf", "-oL", "jack_midi_dump", name, stdout=file)

        def heard():
            with open(path) as file:
                return [bytes.fromhex(data) for data in re.findall(r"^ *\d+:((?: [0-9a-f]{2}\b)+).*\n", file.read(), re.M)]
        return heard

    def wait_for_ports(self, server, inputs, outputs):
        """Each list is given as slug, flag, slug, flag and so on."""
        server.wait(MIDI + "ports", len(inputs) // 2, *inputs, len(outputs) // 2, *outputs)
        server.inbox.clear()

    def flush(self, server, heard, port=MONITOR):
        """Everything that the monitor has heard before a message sent now."""
        marker = bytes([0xf3, len(heard()) % 128])
        server.send(MIDI + "out/raw", port, marker)
        wait_until(lambda: marker in heard(), "the marker")
        return heard()[:heard().index(marker)]


class Ports(MidiTest):
    def test_ports_come_and_go_and_their_notes_arrive(self):
        jackd = self.enterContext(Jackd())
        server = self.boot(jackd)
        self.assertEqual(server.take(MIDI + "ports.reply")[1:], [0, 0])

        keys = jackd.spawn("jack_midiseq", "Keys", 4800, 0, 60, 2400)
        self.wait_for_ports(server, [KEYS, 0], [])
        server.wait_for_log("[midi] ports: in=[keys_out] out=[]")
        before = time_tag(ntp_now())
        server.send(MIDI + "in/enable", KEYS, 1)
        self.wait_for_ports(server, [KEYS, 1], [])
        for kind in "note_on", "note_off":
            *_, stamp = server.wait(MIDI + "in/" + kind, KEYS, 1, 60, 64)
            self.assertTrue(before < stamp < time_tag(ntp_now()))

        keys.terminate()
        self.wait_for_ports(server, [], [])

    def test_audio_and_midi_come_back_after_the_jack_server(self):
        jackd = self.enterContext(Jackd())
        server = self.boot(jackd, DEVICE)
        server.ask("/zuzarader/notify.reply", "/zuzarader/notify")
        server.send(MIDI + "in/enable", "*", 1)
        server.send(MIDI + "out/enable", "*", 1)
        server.send(MIDI + "clock/follow")

        for how in signal.SIGKILL, signal.SIGTERM, None:
            self.play_keys(jackd)
            heard = self.monitor(jackd)
            server.wait(MIDI + "in/note_on", KEYS)
            wait_until(lambda: TICK in heard(), "the clock")
            jackd.wait_for_port("Tamberlo - Zelkor:out_1")
            if how:
                server.inbox.clear()
                jackd.stop(how)
                # More than the queue holds that leads to the dead server.
                for _ in range(2):
                    server.send(MIDI + "out/sysex", "*", bytes(12000))
                server.wait("/zuzarader/audio/source", "none")
                server.inbox.clear()
                jackd.start()


class Output(MidiTest):
    def setUp(self):
        self.jackd = self.enterContext(Jackd())
        self.server = self.boot(self.jackd)
        self.heard = self.monitor(self.jackd)
        self.wait_for_ports(self.server, [], [MONITOR, 0])

    def test_messages_leave_in_the_order_of_their_times(self):
        server, sysex = self.server, bytes([0xf0, *range(100), 0xf7])
        server.send(MIDI + "out/note_on", MONITOR, 2, 60, 100)
        server.send(MIDI + "out/sysex", MONITOR, sysex)
        server.send(MIDI + "out/program_change", MONITOR, 0, 5)
        self.assertEqual(self.flush(server, self.heard),
                         [b"\x91\x3c\x64", sysex, *(bytes([0xc0 + channel, 5]) for channel in range(16))])

        due = ntp_now() + 0.2
        server.send(MIDI + "out/stop", MONITOR, time_tag(due + 1.5))
        server.send("/zuzarader/schedule", time_tag(due), message(MIDI + "out/start", MONITOR))
        wait_until(lambda: STOP in self.heard(), "the last message")
        self.assertGreater(ntp_now(), due + 1.5)
        self.assertEqual(self.heard()[-2:], [START, STOP])

    def test_a_beat_for_every_output_is_24_ticks_on_each(self):
        server, other = self.server, self.monitor(self.jackd, "other")
        self.wait_for_ports(server, [], [MONITOR, 0, "other_input", 0])
        # One port has a sink of its own, and the other is only enabled.
        server.send(MIDI + "out/start", MONITOR)
        server.send(MIDI + "out/enable", "other_input", 1)
        server.send(MIDI + "clock/beat", "absent", 0)
        server.send(MIDI + "clock/beat", 100)
        wait_until(lambda: other().count(TICK) >= 24, "the beat")
        self.assertEqual(self.flush(server, self.heard), [START] + [TICK] * 24)
        self.assertEqual(self.flush(server, other, "other_input"), [TICK] * 24)

    def test_a_follower_drives_a_timeline_through_a_loop(self):
        server = self.server
        self.play_keys(self.jackd)
        self.wait_for_ports(server, [KEYS, 0], [MONITOR, 0])
        server.send("/zuzarader/clock/notify/subscribe")
        server.send("/zuzarader/clock/tempo/set", 90.0)
        server.send(MIDI + "in/enable", KEYS, 1)
        self.assertEqual(server.ask(MIDI + "clock/follow.reply", MIDI + "clock/follow", MONITOR), [MONITOR, "link"])
        self.jackd.run("jack_connect", "zuzarader-midi-out:zuzarader-midi-out", "zuzarader-midi-in:zuzarader-midi-in")

        self.assertEqual(server.wait("/zuzarader/clock/timelines")[7:9], ["midi:" + KEYS, "Keys:out"])
        wait_until(lambda: abs(server.ask("/zuzarader/clock/midi/tempo.reply", "/zuzarader/clock/midi/tempo/get")[0]
                               - 90) < 3, "the tempo")
        server.send("/zuzarader/clock/transport/set", 1)
        server.wait(MIDI + "in/start", KEYS)
        self.assertEqual(server.ask("/zuzarader/clock/midi/transport.reply", "/zuzarader/clock/midi/transport/get")[0], 1)

        sysex = bytes([0xf0, *[0x55] * 3000, 0xf7])
        server.send(MIDI + "out/sysex", MONITOR, sysex)
        server.wait(MIDI + "in/sysex", KEYS, sysex)


class NoHardware(MidiTest):
    def setUp(self):
        no_controllers = {"SDL_GAMECONTROLLER_IGNORE_DEVICES_EXCEPT": "0x0000/0x0000"}
        self.server = self.start(env=Jackd(start=False).env | no_controllers)

    def test_the_lists_are_empty_and_nothing_is_printed(self):
        server = self.server
        self.assertEqual(server.ask(MIDI + "ports.reply", MIDI + "ports/list"), [0, 0])
        self.assertEqual(server.ask(GAMEPAD + "devices.reply", GAMEPAD + "devices/list"), [0])
        server.stop()
        self.assertNotRegex(server.log(), r"(?i)jack|alsa|midi(in|out|\])|sdl|warning|error")

    def test_wrong_verbs_are_refused(self):
        for why, *verb in [
            ("malformed", MIDI + "out/note_on", "*", 1),
            ("malformed", MIDI + "in/enable", "*"),
            ("malformed", MIDI + "clock/tick"),
            ("unknown zuzarader verb", MIDI + "out/reset", "*"),
            ("malformed", GAMEPAD + "enable", "*", "1"),
            ("malformed", GAMEPAD + "out/rumble", "*", 1, 1),
            ("unknown zuzarader verb", GAMEPAD + "shake"),
        ]:
            self.assertEqual(self.server.ask("/zuzarader/error", *verb)[:2], [verb[0], why])
        self.server.send(MIDI + "out/note_on", "absent", 0, 60, 1)
        self.server.wait_for_log("WARNING: /zuzarader/midi/out/note_on: 16 message(s) had no port to go to")

    def test_followers_are_listed_up_to_eight(self):
        def ask(verb, *arguments): return self.server.ask(f"{MIDI}clock/{verb}.reply", f"{MIDI}clock/{verb}", *arguments)

        self.assertEqual(ask("follow"), ["*", "link"])
        for port in "abcdefg":
            self.assertEqual(ask("follow", port, "link", 5), [port, "link", 5])
        self.server.send(MIDI + "clock/follow", "h")
        self.server.wait_for_log("WARNING: /zuzarader/midi/clock/follow: 8 ports already follow a clock; 'h' refused")
        self.server.send(MIDI + "clock/follow", "a", "nosuch")
        self.server.wait_for_log("no timeline named 'nosuch' to follow on 'a'")
        self.assertEqual(ask("follow", "b", "midi:drums"), ["b", "midi:drums"])
        for port in "acdefgz":
            self.assertEqual(ask("unfollow", port, 7), [port, 7])
        self.assertEqual(ask("followers", 9), ["*", "link", "b", "midi:drums", 9])

    def test_announcements_need_a_subscription_and_room(self):
        server = self.server
        for family, address in (MIDI, MIDI + "ports"), (GAMEPAD, GAMEPAD + "devices"):
            server.ask(address + ".reply", family + "notify/subscribe")
            server.ask(address, family + "refresh")
            server.send(family + "notify/unsubscribe")
            server.send(family + "refresh")
            server.ask(address + ".reply", address + "/get")
            server.sync()
            self.assertIsNone(server.take(address))

        # No blocks run, so nothing empties the ring.
        for size in 60000, 1000, 0:
            for _ in range(100):
                server.send("/status", bytes(size))
        for _ in range(10):
            server.send(GAMEPAD + "refresh")
        server.send(MIDI + "refresh")
        server.wait_for_log("WARNING: MIDI event /zuzarader/midi/ports dropped — IN ring full")
        self.assertEqual(server.log().count("WARNING: gamepad event /zuzarader/gamepad/devices dropped"), 8)


if __name__ == "__main__":
    main()
