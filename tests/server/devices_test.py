"""The server on a real JACK server, through both of its drivers."""
import math
import os
import mmap
import signal
import struct
import subprocess
import sys
import time

from harness import DEVICE, PATIENCE, PROGRAM, Definition, ServerTest, main, run, wait_until
from jack import Jackd
from shared_memory_test import READER, Attachment

CLIENT = "Tamberlo - Zelkor"
LEFT, RIGHT = f"{CLIENT}:out_1", f"{CLIENT}:out_2"
PITCH, LEVEL = 1000, 0.5

# A client named "rig" that first only sends, and receives as well once it reads a line.
_RIG = """
import ctypes, sys
jack = ctypes.CDLL("libjack.so.0")
jack.jack_client_open.restype = ctypes.c_void_p
client = ctypes.c_void_p(jack.jack_client_open(b"rig", 1, None))
def ports(flags, *names):
    for name in names:
        jack.jack_port_register(client, name, b"32 bit float mono audio", ctypes.c_ulong(flags), ctypes.c_ulong(0))
ports(2, b"out_1", b"out_2")
process = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_uint32, ctypes.c_void_p)(lambda frames, _: 0)
if not client or jack.jack_set_process_callback(client, process, None) or jack.jack_activate(client):
    sys.exit("no client")
print("sends", flush=True)
sys.stdin.readline()
ports(1, b"in_1", b"in_2")
print("receives", flush=True)
sys.stdin.readline()
"""


def tone():
    definition = Definition("tone")
    sine = definition.ar("SinOsc", PITCH, 0)
    return definition.out(sine * LEVEL, sine * -LEVEL)


class DeviceTest(ServerTest):
    def boot(self, jackd, *flags, env=None):
        server = self.start(*flags, mode=DEVICE, env=jackd.env | (env or {}))
        server.ask("/zuzarader/notify.reply", "/zuzarader/notify")
        return server

    def current(self, server):
        return server.ask("/zuzarader/devices/current.reply", "/zuzarader/devices/current")

    def start_synth(self, server, name):
        server.send("/s_new", name, 1000, 0, 0)
        self.await_fade_in(server)

    def await_fade_in(self, server):
        for _ in range(20):
            server.sync()

    def assertTone(self, samples, rate):
        """Each sample of a pure sine follows from the two before it: a gap, a repeat or another pitch breaks that."""
        self.assertGreater(len(samples), rate / 2)
        self.assertAlmostEqual(max(samples), LEVEL, delta=0.01)
        factor = 2 * math.cos(2 * math.pi * PITCH / rate)
        self.assertClose(samples[2:], [factor * b - a for a, b in zip(samples, samples[1:-1])], 1e-4)


class Jack(DeviceTest):
    def test_a_tone_is_clean_whether_or_not_the_block_divides_the_period(self):
        for period, block in (256, 64), (256, 100), (128, 320):
            with self.subTest(period=period, block=block), Jackd(period=period) as jackd:
                server = self.boot(jackd, "-z", block)
                server.load(tone())
                self.start_synth(server, "tone")
                left, right = jackd.record(LEFT, RIGHT)
                self.assertTone(left, 48000)
                self.assertClose(right, [-sample for sample in left])
                server.close()

    def test_input_arrives_whole_and_only_when_it_is_asked_for(self):
        jackd = self.enterContext(Jackd())
        jackd.spawn("jack_metro", "-n", "metro", "-b", 240, "-A", 0.25)
        jackd.wait_for_port("metro:240_bpm")
        server = self.boot(jackd, "-z", 100)
        self.assertEqual([port for port in jackd.ports() if CLIENT in port], [LEFT, RIGHT])

        server.send("/zuzarader/devices/switch", "", "metro")
        self.assertEqual(server.wait("/zuzarader/devices/switch.done")[1:6], [1, "", "metro", "system", "metro"])
        through = Definition("through")
        server.load(through.out(through.ar("In", 48)))
        self.start_synth(server, "through")

        sent, heard = jackd.record("metro:240_bpm", LEFT)
        delay = 100 - math.gcd(100, 256)
        self.assertAlmostEqual(max(heard), 0.25, delta=0.001)
        self.assertClose(heard[delay:], sent[:-delay])

    def test_waits_for_a_server_and_outlives_it(self):
        jackd = self.enterContext(Jackd(start=False))
        server = self.boot(jackd)
        server.wait("/zuzarader/audio/source", "none")
        self.assertEqual(self.current(server), ["", "", 0, 0, 0, 0])

        jackd.start()
        server.wait("/zuzarader/audio/source", "device")
        server.load(tone())

        for how, rate in (signal.SIGKILL, 44100), (signal.SIGTERM, 32000):
            jackd.stop(how)
            server.wait("/zuzarader/audio/source", "none")
            jackd.start(rate=rate, period=512)
            server.wait("/zuzarader/audio/source", "device")
            self.assertEqual(self.current(server), ["system", "JACK", rate, 512, 2, 0])
            self.start_synth(server, "tone")
            self.assertTone(jackd.record(LEFT)[0], rate)

        jackd.stop(signal.SIGKILL)
        self.assertNotRegex(server.log(), r"Cannot connect|Jack\w+::|jack server", "libjack is to keep quiet")

    def test_comes_back_with_its_outputs_when_inputs_are_on(self):
        jackd = self.enterContext(Jackd())
        server = self.boot(jackd)
        self.assertEqual(server.ask("/zuzarader/inputs/enable.reply", "/zuzarader/inputs/enable", 2)[0], 1)
        self.assertEqual(self.current(server), ["system", "JACK", 48000, 256, 2, 2])
        server.load(tone())

        for how in signal.SIGKILL, signal.SIGTERM:
            jackd.stop(how)
            server.wait("/zuzarader/audio/source", "none")
            jackd.start()
            server.wait("/zuzarader/audio/source", "device")
            # Give the follower and the watchdog their chance to undo what came back.
            wait_until(lambda: self.current(server) == ["system", "JACK", 48000, 256, 2, 2], "outputs and inputs")
            self.start_synth(server, "tone")
            self.assertTone(jackd.record(LEFT)[0], 48000)
            server.send("/n_free", 1000)

    def test_what_plays_outlives_a_reopen_and_a_server_that_comes_back_as_it_was(self):
        jackd = self.enterContext(Jackd())
        server = self.boot(jackd)
        server.load(tone())
        self.start_synth(server, "tone")
        playing = [0, 0, 1, 1000, -1, "tone"]

        self.assertEqual(server.ask("/zuzarader/devices/reopen.reply", "/zuzarader/devices/reopen"), [1, "started"])
        self.assertEqual(server.wait("/zuzarader/devices/reopen.done")[1:], [1, "system", 48000.0, 256, ""])
        self.assertEqual(server.ask("/g_queryTree.reply", "/g_queryTree", 0), playing)
        for outage in 0.1, 4:  # the watchdog tries to reopen every 3 s meanwhile
            jackd.stop(signal.SIGKILL)
            server.wait("/zuzarader/audio/source", "none")
            time.sleep(outage)
            jackd.start()
            server.wait("/zuzarader/audio/source", "device")
            self.assertEqual(server.ask("/g_queryTree.reply", "/g_queryTree", 0), playing)
            self.await_fade_in(server)
            self.assertTone(jackd.record(LEFT)[0], 48000)
        self.assertNotIn("restarting", server.log())

    def test_a_device_that_will_not_open_leaves_the_engine_as_it_was(self):
        jackd = self.enterContext(Jackd(connections=False))
        server = self.boot(jackd)
        server.wait_for_log("[recover] device down — watchdog will retry (err='JACK connected no ports", count=3)
        self.assertNotIn("restarting", server.log(), "no retry rebuilds the engine")

    def definitions_folder(self, count):
        folder = self.folder()
        for value in range(count):
            definition = Definition(f"booted{value}")
            definition.kr("Out", value, value + 1, outs=0)
            with open(os.path.join(folder, f"{value}.kvsyndef"), "wb") as file:
                file.write(definition.encode())
        return folder

    def test_clients_need_not_wait_for_a_device_to_load_the_boot_definitions(self):
        folder = self.definitions_folder(3)
        jackd = self.enterContext(Jackd(start=False))
        began = time.monotonic()
        server = self.boot(jackd, env={"KV_SYNTHDEF_PATH": folder})
        self.assertLess(time.monotonic() - began, 10)

        # Sent before any block runs, these wait behind the definitions.
        for value in range(3):
            server.send("/s_new", f"booted{value}", -1, 0, 0)
        server.send("/sync", 1)
        jackd.start()
        server.wait("/synced", 1)
        self.assertIsNone(server.take("/fail"))
        self.assertEqual(server.ask("/c_setn", "/c_getn", 0, 3), [0, 3, 1, 2, 3])
        self.assertIn(f"synthdefs: loaded {folder}\n", server.log())

    def test_quits_while_the_boot_definitions_wait_for_a_device(self):
        server = self.boot(self.enterContext(Jackd(start=False)), env={"KV_SYNTHDEF_PATH": self.definitions_folder(1)})
        self.assertEqual(server.ask("/done", "/quit"), ["/quit"])
        self.assertEqual(server.process.wait(PATIENCE), 0)
        self.assertNotIn("synthdefs:", server.log())

    def test_an_input_alone_takes_the_default_output_that_comes_under_its_name(self):
        # With nothing to play on, the input is opened alone.
        jackd = self.enterContext(Jackd(outputs=0))
        rig = jackd.spawn(sys.executable, "-c", _RIG, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                          bufsize=1)
        self.assertEqual(rig.stdout.readline(), "sends\n")
        server = self.boot(jackd, "-i", 2)
        server.send("/zuzarader/devices/switch", "", "rig")
        self.assertEqual(server.wait("/zuzarader/devices/switch.done")[1], 1)
        self.assertEqual(self.current(server), ["rig", "JACK", 48000, 256, 0, 2])
        server.load(tone())

        # The same client now receives as well, and is the default output: the open device bears its name, but plays
        # nothing.
        rig.stdin.write("\n")
        self.assertEqual(rig.stdout.readline(), "receives\n")
        wait_until(lambda: self.current(server)[4] == 2, "an output")
        self.assertEqual(self.current(server)[:2], ["rig", "JACK"])
        self.start_synth(server, "tone")
        self.assertTone(jackd.record(LEFT)[0], 48000)

    def test_follows_the_graph_and_the_period(self):
        jackd = self.enterContext(Jackd())
        server = self.boot(jackd)
        jackd.spawn("jack_midi_dump")
        jackd.wait_for_port("midi-monitor:input")
        jackd.spawn("jack_metro", "-n", "metro", "-b", 240)
        server.wait("/zuzarader/input-devices", "", 2, "system", "metro")
        server.wait("/zuzarader/devices", "system", "system", "system", 48000)

        # What is playing outlives a new period.
        server.load(tone())
        self.start_synth(server, "tone")
        jackd.run("jack_bufsize", 1024)
        server.wait("/zuzarader/setup/changed", 48000, 1024)
        self.await_fade_in(server)

        # Patching is the user's business: it moves no channel.
        jackd.run("jack_disconnect", LEFT, "system:playback_1")
        left, right = jackd.record(LEFT, RIGHT)
        self.assertTone(left, 48000)
        self.assertClose(right, [-sample for sample in left])

    def test_answers_give_what_is_in_effect(self):
        jackd = self.enterContext(Jackd(inputs=2))
        server = self.boot(jackd)  # and no ALSA device
        ok, why = server.ask("/zuzarader/drivers/switch.reply", "/zuzarader/drivers/switch", "ALSA")
        self.assertEqual((ok, why), (0, "ALSA has no output device to open; the audio stays on JACK"))
        self.assertEqual(server.ask("/zuzarader/drivers/switch.reply", "/zuzarader/drivers/switch", "ASIO"),
                         [0, "No such driver: ASIO"])
        server.inbox.clear()
        server.send("/zuzarader/devices/report")
        self.assertEqual(server.wait("/zuzarader/device-table")[1:3], ["JACK", ""])  # nothing noted

        # All the channels, which are the device's two.
        self.assertEqual(server.ask("/zuzarader/inputs/enable.reply", "/zuzarader/inputs/enable", -1), [1, 2])
        self.assertEqual(self.current(server), ["system", "JACK", 48000, 256, 2, 2])

    def test_counts_as_overruns_the_cycles_that_jack_says_were_missed(self):
        """Stopped for longer than a cycle, the server starts its next callback in time and finishes it within the
        budget: only JACK knows what was lost."""
        jackd = self.enterContext(Jackd(period=64, waits=False))
        server = self.boot(jackd, "-u", 5000)
        server.endpoint = server.path("zuzarader-shm-5000.sock")
        reader = Attachment(server, READER)
        self.addCleanup(reader.close)
        arena = self.enterContext(mmap.mmap(reader.descriptors[0], reader.size, prot=mmap.PROT_READ))

        def counts():
            """JACK's count, the server's overruns and the missed cycles that the server heard of."""
            return (jackd.missed_cycles(), struct.unpack_from("<I", arena, 256 + 209920 + 8)[0],
                    struct.unpack_from("<I", arena, 256 + 4096 + 264)[0])

        def steady():
            """Counts that stood still for a moment, so that none is on its way."""
            first = counts()
            time.sleep(0.05)
            return counts() == first and first

        jack_before, overruns_before, missed_before = wait_until(steady, "the counts to stand still")
        for _ in range(3):
            server.process.send_signal(signal.SIGSTOP)
            time.sleep(0.05)
            server.process.send_signal(signal.SIGCONT)
            time.sleep(0.2)
        heard = lambda counts: counts and counts[0] - jack_before == counts[2] - missed_before and counts
        jack, overruns, missed = wait_until(lambda: heard(steady()), "the server to hear of the missed cycles")
        self.assertGreaterEqual(jack - jack_before, 3)
        self.assertEqual(overruns - overruns_before, jack - jack_before)

    def test_the_arena_shows_the_load_of_the_callbacks(self):
        """The load is the time of a callback against its budget: it follows the work of each block up and down, and
        under a steady load its peak stands at the average."""
        jackd = self.enterContext(Jackd(period=64))
        server = self.boot(jackd, "-u", 5000, "-z", 64)
        server.endpoint = server.path("zuzarader-shm-5000.sock")
        reader = Attachment(server, READER)
        self.addCleanup(reader.close)
        arena = self.enterContext(mmap.mmap(reader.descriptors[0], reader.size, prot=mmap.PROT_READ))

        def settled():
            """Average and peak, in hundredths of a percent, once the average has had a few hundred callbacks: the
            median of a few readings, so that a callback held up by another process weighs little."""
            time.sleep(0.3)
            readings = []
            for _ in range(9):
                readings.append(struct.unpack_from("<II", arena, 256 + 209920))
                time.sleep(0.03)
            return [sorted(values)[len(values) // 2] for values in zip(*readings)]

        heavy = Definition("heavy")
        sine = 0
        for _ in range(400):
            sine = heavy.ar("SinOsc", 440, sine)
        server.load(heavy.out(sine * 0))
        idle, _ = settled()
        # Synths are added until they take a tenth of the budget: a build that runs slower (under the sanitisers) is
        # not driven past its budget, where a callback's time is no longer the block's work alone.
        loaded = idle
        for node in range(1000, 1040):
            if loaded >= idle + 1000:
                break
            server.send("/s_new", "heavy", node, 0, 0)
            server.sync()
            loaded, peak = settled()
        server.send("/g_freeAll", 0)
        server.sync()
        freed, _ = settled()

        self.assertGreater(loaded, max(idle, freed) + 500)
        self.assertGreaterEqual(peak, 0.9 * loaded)

    def test_the_banner_and_the_listing_show_the_device(self):
        jackd = self.enterContext(Jackd(rate=44100, period=128, inputs=1, outputs=4))
        self.assertEqual(run(PROGRAM, "--list-devices", env=os.environ | jackd.env).decode(),
                         "\n  Audio Devices\n  ─────────────\n\n"
                         "  ▸ JACK : system\n      channels: 4 out, 1 in\n      rates:   44100\n      buffers: 128\n\n"
                         "  Active: system @ 44100 Hz, buffer 128\n\n")

        server = self.boot(jackd, "-z", 0, "--app-name", "Stage")
        self.assertIn("  system (JACK)\n  44100 Hz | block 128 | buffer 128 | out 2/4 | in 0\n", server.log())
        self.assertIn("Stage:out_1", jackd.ports())


class Alsa(DeviceTest):
    def file(self, text):
        path = os.path.join(self.folder(), "file")
        with open(path, "w") as file:
            file.write(text)
        return path

    def configuration(self, text):
        return {"ALSA_CONFIG_PATH": self.file(text)}

    def test_plays_through_the_default_device_and_moves_to_jack(self):
        jackd = self.enterContext(Jackd())
        env = self.configuration('pcm.default { type plug; slave.pcm { type jack; name "bridge"; '
                                 "playback_ports { 0 system:playback_1; 1 system:playback_2 } } }")
        # The plug-in that stands in for a card has a race of its own when it closes.
        excuse = self.file("race:libasound_module_pcm_jack.so\n")
        env["TSAN_OPTIONS"] = f"{os.environ.get('TSAN_OPTIONS', '')} suppressions={excuse}"
        server = self.boot(jackd, "--audio-driver", "alsa", "-Z", 1024, env=env)
        self.assertEqual(self.current(server), ["default", "ALSA", 48000, 1024, 2, 0])
        server.load(tone())
        self.start_synth(server, "tone")
        # Unlike JACK, nothing waits for a late ALSA client, so on a busy machine there may be gaps.
        wait_until(lambda: abs(max(jackd.record("bridge:out_000")[0], default=0) - LEVEL) < 0.01, "the tone")

        self.assertEqual(server.ask("/zuzarader/drivers/switch.reply", "/zuzarader/drivers/switch", "JACK"),
                         [1, "JACK", 48000, 256])

    def test_never_lands_on_a_plug_in_that_keeps_no_time(self):
        server = self.boot(self.enterContext(Jackd(start=False)), env=self.configuration(
            "pcm.default { type plug; slave.pcm { type null } }\n"
            'pcm.drain { type null; hint { show on; description "Drain" } }'))
        server.wait("/zuzarader/audio/source", "none")
        self.assertEqual(server.ask("/zuzarader/drivers/list.reply", "/zuzarader/drivers/list"), ["JACK"])


if __name__ == "__main__":
    main()
