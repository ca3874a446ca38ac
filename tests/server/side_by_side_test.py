"""Synths of one definition that run side by side give the bits, replies and endings of synths run one after another.

Each case plays twice, with the same commands: once with every synth of one definition, so that neighbours may run side
by side, and once with each synth of a definition of its own, alike in all but the name, so that none does."""
import random
import struct

from harness import *

VOICES = 11  # a run of eight and one of three


def noise(d):
    centre = d.kr("MulAdd", d.kr("SinOsc", d.control("lfo", 1), 0), d.control("depth", 300), d.control("freq", 900))
    return d.ar("BPF", d.ar("WhiteNoise"), centre, 0.2) * 0.1


def voice(d):
    cutoff = d.kr("MulAdd", d.kr("SinOsc", d.control("lfo", 1), 0), 1000, d.control("freq", 1500))
    low = d.ar("RLPF", d.ar("Saw", d.control("pitch", 220)), cutoff, 1 / 3)
    return d.ar("Pan2", low * d.ar("Line", 1, 0, 0.2, 0), d.control("pan", 0), 0.1, outs=2)


def pulse_voice(d):
    """A pulse whose width wanders from block to block, filtered and panned."""
    width = d.control("width", 0.3) + d.kr("SinOsc", d.control("lfo", 1), 0) * 0.05
    low = d.ar("RLPF", d.ar("Pulse", d.control("pitch", 220), width), d.control("freq", 1500), 0.4)
    return d.ar("Pan2", low * d.ar("Line", 1, 0, 0.2, 0), d.control("pan", 0), 0.1, outs=2)


def envelope(d, action):
    """Rises in 1 ms and falls in `len` times 4 ms, then carries out the done action."""
    return d.ar("EnvGen", 1, 1, 0, d.control("len", 1), action, 0, 2, -99, -99, 1, 0.001, 1, 0, 0, 0.004, 1, 0)


def band(d, source):
    return d.ar("BPF", source, d.control("freq", 900), 0.3)


CASES = {
    "noise": lambda d: d.out(noise(d)),
    "voices": lambda d: d.out(*voice(d)),
    "pulses": lambda d: d.out(*pulse_voice(d)),
    "ending itself": lambda d: d.out(noise(d) * envelope(d, 2)),
    # A control names the done action: some end only themselves, some the node before, some the one after.
    "ending neighbours": lambda d: d.out(band(d, d.ar("Saw", 300)) * d.ar("Line", 1, 0, d.control("len", 0.01),
                                                                          d.control("action", 2))),
    "ending the next": lambda d: d.out(noise(d) * envelope(d, 4)),
    "pausing itself": lambda d: d.out(noise(d) * envelope(d, 1)),
    # Neighbours pause in one block, the one from the first line and the next from the second: the clients must hear
    # of them in the synths' order.
    "two that pause": lambda d: d.out(band(d, d.ar("Saw", 200)) * d.ar("Line", 1, 0, d.control("len", 1), 1)
                                      * d.ar("Line", 1, 0, d.control("len2", 1), 1)),
    # Each reads the bus that the ones before it wrote.
    "reading a bus": lambda d: d.out(band(d, d.ar("WhiteNoise") + d.ar("In", 16) * 0.9), bus=16),
    "two writers": lambda d: d.out(noise(d)).out(band(d, d.ar("Saw", d.control("pitch", 220)))),
    "two generators": lambda d: d.out(band(d, d.ar("WhiteNoise") - d.ar("WhiteNoise"))),
}

# What each synth is given, by its place among the voices.
def settings(kind, i):
    values = ["lfo", 0.5 + i, "depth", 100 + 40 * i, "freq", 400 + 97 * i, "pitch", 110 + 13 * i, "pan", i / 5 - 1,
              "len", 1 + i % 4 * 3]
    if kind == "pulses":  # widths at and beyond the ends, and pitches that stand still and run backwards
        values += ["width", [0.3, 0.5, 0.1, 0.9, 0, -0.2, 1.5, 0.25, 0.7, 0.45, 0.05][i]]
        values += ["pitch", 0] if i == 3 else ["pitch", -150] if i == 8 else []
    if kind == "ending neighbours":
        values += ["len", 0.002 + 0.0015 * (i % 3), "action", [2, 3, 4, 2, 7, 14, 1, 9, 15, 2][i % 10]]
    if kind == "two that pause":
        values += ["len", [0.05, 0.01][i % 2], "len2", [0.01, 0.05][i % 2]]
    return values


def listener():
    d = Definition("listener")
    return d.out(d.ar("In", 16))


class SideBySide(ServerTest):
    def assertSame(self, together, apart):
        """Two plays give the same channels, sample for sample, and the same notifications."""
        (channels, replies), (wanted, wanted_replies) = together, apart
        for name, got, want in zip(("left", "right"), channels, wanted):
            self.assertEqual(len(got), len(want))
            differ = next((i for i, (a, b) in enumerate(zip(got, want)) if struct.pack("<f", a) != struct.pack("<f", b)),
                          None)
            self.assertIsNone(differ, f"the {name} channel differs from sample {differ} on")
        self.assertEqual(replies, wanted_replies)

    def play(self, kind, apart, frames=9600, extra=()):
        """The output and the notifications of the voices of a kind, started at once in a group of their own."""
        server = self.start()
        build = CASES[kind]
        names = [f"{kind}-{i}" if apart else kind for i in range(VOICES)]
        server.load(*(build(Definition(name)) for name in dict.fromkeys(names)), listener())
        server.ask("/done", "/notify", 1)
        server.send("/g_new", 2, 0, 0)
        server.send("/s_new", "listener", 3, 3, 2)  # after the group
        for i, name in enumerate(names):
            server.send("/s_new", name, 1000 + i, 1, 2, *settings(kind, i))
        for packet in extra:
            server.send_packet(packet)
        channels = server.capture(frames)
        server.sync()
        return channels, [reply for reply in server.inbox if reply[0].startswith("/n_")]

    def test_each_kind_plays_as_it_does_apart(self):
        for kind in CASES:
            with self.subTest(kind):
                together = self.play(kind, apart=False)
                self.assertSame(together, self.play(kind, apart=True))
                left, _ = together[0]
                self.assertGreater(len(set(left)), 100, "something plays")

    def test_mapped_controls_play_as_they_do_apart(self):
        # Each voice's centre follows the first sample of the output bus, which the voices before it have written.
        mapping = [message("/n_mapa", 1000 + i, "freq", 0) for i in range(0, VOICES, 2)]
        mapping += [message("/n_map", 1000 + i, "depth", 5) for i in range(1, VOICES, 3)]
        mapping += [message("/c_set", 5, 2000)]
        for kind in "noise", "ending itself":
            with self.subTest(kind):
                self.assertSame(self.play(kind, apart=False, extra=mapping), self.play(kind, apart=True, extra=mapping))

    def test_synths_that_come_and_go_play_as_they_do_apart(self):
        """Notes start, end, pause and resume at arbitrary blocks, among groups and other synths."""
        def churn(apart):
            rng = random.Random(5)
            server = self.start()
            kinds = ["ending itself", "noise", "voices"]
            notes = 160
            server.load(*(CASES[kinds[i % 3]](Definition(f"{kinds[i % 3]}-{i}" if apart else kinds[i % 3]))
                          for i in range(notes if apart else 3)))
            server.ask("/done", "/notify", 1)
            server.send("/g_new", 2, 0, 0)
            server.start_recording(server.path("churn.wav"), "wav", 32)
            playing = []
            for i in range(notes):
                name = f"{kinds[i % 3]}-{i}" if apart else kinds[i % 3]
                where = rng.choice([(0, 2), (1, 2), (2, playing[-1]) if playing else (0, 2),
                                    (3, playing[0]) if playing else (1, 2)])
                server.send("/s_new", name, 1000 + i, *where, *settings(kinds[i % 3], rng.randrange(VOICES)))
                playing.append(1000 + i)
                action = rng.random()
                if action < 0.15 and len(playing) > 3:
                    server.send("/n_free", playing.pop(rng.randrange(len(playing))))
                elif action < 0.25:
                    server.send("/n_run", rng.choice(playing), rng.randrange(2))
                elif action < 0.3:
                    server.send("/g_new", 5000 + i, rng.randrange(2), 2)
                server.render(BLOCK * rng.randrange(1, 4))
            server.render(4800)
            server.stop_recording()
            server.sync()
            return read_float_wav(server.path("churn.wav")), [r for r in server.inbox if r[0].startswith("/n_")]

        together = churn(apart=False)
        self.assertSame(together, churn(apart=True))
        self.assertGreater(len(set(together[0][0])), 1000)
        self.assertGreater(sum(reply[0] == "/n_end" for reply in together[1]), 20, "notes end by themselves")


if __name__ == "__main__":
    main()
