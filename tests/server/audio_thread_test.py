"""What the audio thread does not do, however busy the server is: use the process heap, wait for a lock, or block."""
import os
import random
import re
import socket
import time

from harness import (AUDIO, CONTROL, DEMAND, DEVICE, HEADLESS, NOW, PROGRAM, SANITIZED, SCALAR, Definition, ServerTest, bundle,
                     main, message, run, time_tag)
from jack import Jackd

TOOLS = os.path.join(os.path.dirname(os.path.abspath(PROGRAM)), "tests", "server", "tools")
TRAP = os.path.join(TOOLS, "libaudio_thread_trap.so")

BUFFERS = 4
VALUES = [0, 0, 1, 1, 2, 3, 0.5, 0.01, 8, 64, 440]
SYSTEM_CALL_SLEEP, SYSTEM_CALL_YIELD = "system call 230", "system call 24"


def soon(seconds=0.01):
    return time_tag(time.time() + 2208988800 + seconds)


def trial_of(unit, rate):
    """The unit with arbitrary inputs, some of which trigger and some of which name a buffer."""
    dice = random.Random(f"{unit} {rate}")
    definition = Definition(f"{unit}{rate}")
    pulse = definition.unit("Impulse", AUDIO if rate == AUDIO else CONTROL, 300, 0)
    inputs = [pulse if dice.random() < 0.2 else dice.choice(VALUES) for _ in range(12)]
    first, _ = definition.unit(unit, rate, *inputs, outs=2)
    if rate == DEMAND:
        definition.kr("Demand", pulse, 0, first)
    return definition


def play_every_unit(server):
    for number in range(BUFFERS):
        server.fill_buffer(number, [0.25] * 256)
    units = run(os.path.join(TOOLS, "unit_names"), text=True).split()
    for at in range(0, len(units), 16):
        trials = [trial_of(unit, rate) for unit in units[at:at + 16] for rate in (SCALAR, CONTROL, AUDIO, DEMAND)]
        for trial in trials:
            server.send("/d_recv", trial.encode())
        for _ in trials:
            server.wait("/done", "/d_recv")
        server.send("/g_new", 1, 0, 0)
        server.send_packet(bundle(soon(), *[message("/s_new", trial.name, 100 + i, 0, 1) for i, trial in enumerate(trials)]))
        server.send_packet(bundle(soon(0.03), message("/g_freeAll", 0), message("/d_freeAll"), message("/sync", -1)))
        server.wait("/synced", -1)
        server.wait("/n_end", 100)
        assert not server.take("/fail"), server.inbox
        server.inbox.clear()


def talk(server):
    """Commands that answer, print or fail, and the verbs that a block performs or passes on."""
    voice = Definition("voice")
    pulse = voice.kr("Impulse", 200, 0)
    voice.kr("SendTrig", pulse, 7, 0.5, outs=0)
    server.load(voice.out(voice.ar("SinOsc", voice.control("pitch", 440), 0)))
    with socket.socket(type=socket.SOCK_DGRAM) as peer:
        peer.bind(("127.0.0.1", 0))
        for packet in [
            ("/dumpOSC", 3), ("/s_new", "voice", 1000, 0, 0, "pitch", 220.5), ("/n_trace", 0, 1000), ("/g_dumpTree", 0, 1),
            ("/dumpOSC", 0), ("/g_queryTree", 0, 1), ("/n_map", 1000, "pitch", 3), ("/s_getn", 1000, 0, 1), ("/status",),
            ("/version",), ("/rtMemoryStatus",), ("/c_getn", 0, 16000), ("/n_free", 5), ("/s_new", "missing", 5), ("/odd",),
            ("/cmd", "odd"), ("/u_cmd", 1000, 0, "odd"), ("/b_alloc", 9, 2**30, 2), ("/b_alloc", 9, 1024),
            ("/b_gen", 9, "sine1", 7, 1.0, 0.5), ("/b_gen", 9, "cheby", 7, 1.0, 0.5), ("/b_zero", 9), ("/b_free", 9),
            ("/zuzarader/echo", "x"), ("/zuzarader/odd",), ("/zuzarader/param/list",), ("/zuzarader/clock/state/get",),
            ("/zuzarader/clock/tempo/set", 133.0), ("/zuzarader/schedule", soon(), message("/zuzarader/ping")),
            ("/zuzarader/schedule", soon(), message("/zuzarader/clock/tempo/get")),
            ("/zuzarader/schedule", soon(), message("/zuzarader/osc/send", *peer.getsockname(), message("/hello"))),
            ("/zuzarader/schedule", soon(), message("/zuzarader/midi/out/note_on", "*", 1, 60, 100)),
            ("/zuzarader/midi/clock/follow",), ("/zuzarader/midi/clock/beat", "*", 10),
            ("/zuzarader/midi/notify/subscribe",), ("/zuzarader/midi/in/note_on", "keys", 1, 60, 100, NOW),
            ("/zuzarader/osc/send", *peer.getsockname(), message("/hello")),
        ]:
            server.send(*packet)
        for packet in b"#bundle\0junk", bundle(NOW, b"/odd"), bundle(soon(-1), message("/status")):
            server.send_packet(packet)
        for _ in range(600):  # more than the scheduler holds
            server.send_packet(bundle(soon(100), message("/status")))
        server.send("/clearSched")
        server.wait("/tr", 1000, 7)
        server.wait("/zuzarader/pong")
        peer.settimeout(server.patience)
        assert peer.recv(100) == message("/hello")


def use_files(server):
    good = Definition("voice").out(0).encode()
    for bad in b"junk", good[:-5], good.replace(b"Out", b"Odd"):
        server.send("/d_recv", bad)
        server.wait("/fail", "/d_recv")
        server.send_packet(bundle(NOW, message("/d_recv", bad)))
        server.wait("/fail", "/d_recv")
    server.send_packet(bundle(NOW, message("/d_recv", good, message("/g_freeAll", 0))))
    server.wait("/done", "/d_recv")
    for verb, *arguments in [("/b_write", 0, "a.wav", "wav"), ("/b_allocRead", 0, "a.wav"), ("/b_allocRead", 0, "a.wav"),
                             ("/b_read", 1, "a.wav"), ("/b_free", 0)]:
        server.send(verb, *arguments)
        server.wait("/done", verb)


class AudioThread(ServerTest):
    """Under a sanitizer there is no trap, and it is the sanitizer that watches the same work."""

    def offences_of(self, *flags, env={}, **options):
        """Each distinct thing that the trap caught, with the functions that led to it."""
        server = self.start("-u", 5000, *flags, env=env | {"LD_PRELOAD": None if SANITIZED else TRAP}, **options)
        server.ask("/done", "/notify", 1)
        server.start_recording("take.flac", "flac")
        play_every_unit(server)
        talk(server)
        use_files(server)
        server.reconnect()
        server.stop_recording()
        server.sync()
        if SANITIZED:
            return []

        proof, _, log = server.log().partition("\nthe trap is set\n")
        caught = re.compile(r"^TRAP: (.*):(.*)\n", re.MULTILINE).findall
        self.assertLessEqual({"heap", "lock", SYSTEM_CALL_YIELD}, {what for what, _ in caught(proof)})
        return [(what, run("addr2line", "-Cfpie", PROGRAM, *calls.split(), text=True)) for what, calls in set(caught(log))]

    def assertNone(self, offences):
        self.assertFalse(offences, "".join(f"\n{what}, in\n{calls}" for what, calls in offences))

    def test_the_timer_thread_only_sleeps_between_blocks(self):
        self.assertNone([(what, calls) for what, calls in self.offences_of(mode=HEADLESS)
                         if not (what == SYSTEM_CALL_SLEEP and "renderEngineBlock" not in calls)])

    def test_a_device_callback_never_waits(self):
        jackd = self.enterContext(Jackd())
        offences = self.offences_of("-z", 100, "-i", 2, mode=DEVICE, env=jackd.env)
        # JUCE holds a lock of its own around the callback. Another thread takes it only to start or stop the device.
        self.assertNone([(what, calls) for what, calls in offences
                         if not (what == "lock" and calls.startswith("juce::JackAudioIODevice::process("))])


if __name__ == "__main__":
    main()
