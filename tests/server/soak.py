"""A long performance, rendered on request: notes in timed bundles, definitions replaced under sounding synths, files
recorded, loaded and freed, and a client that keeps reconnecting. Afterwards the server must hold what it held before.
"""
import argparse
import collections
import math
import os
import random
import re
import sys
import time

from core_test import Arena
from files_test import make_tones, outcome
from harness import BLOCK, RATE, Definition, Server, bundle, message, status_of

SCENE_SECONDS = 10
NOTES_IN_A_BUNDLE = 4
SAMPLE_BUFFERS = 4
GUEST_POOL_USED, OWN_POOL_USED, REPLIES_DROPPED, TIMED_DROPPED = 212, 224, 220, 20
RESIDENT = "resident memory, KiB"
# The process heap keeps a little of what it was given back, and the pools' high-water marks creep.
RESIDENT_ALLOWANCE = 2048

SOURCES = {
    "sine": lambda d, pitch: d.ar("SinOsc", pitch, 0),
    "saw": lambda d, pitch: d.ar("RLPF", d.ar("Saw", pitch), 2000, 0.3),
    "string": lambda d, pitch: d.ar("CombL", d.ar("WhiteNoise"), 0.02, 0.005, 0.5),
    "sample": lambda d, pitch: d.ar("PlayBuf", d.control("buffer", 0), pitch / 440, 1, 0, 1, 0),
}


def instrument(name, level):
    """Its notes fade out and free themselves."""
    definition = Definition(name)
    source = SOURCES[name](definition, definition.control("pitch", 440))
    sound = source * definition.kr("Line", level, 0, definition.control("length", 0.1), 2)
    return definition.out(sound, sound)


class Performance:
    def __init__(self, server, notes_per_second):
        self.server, self.notes_per_second = server, notes_per_second
        self.dice, self.counts = random.Random(1), collections.Counter()
        server.endpoint = server.path("zuzarader-shm-5000.sock")
        self.arena = Arena(server)
        make_tones(server.path("tones.flac"), RATE, 1)
        server.ask("/done", "/notify", 1)

    def require(self, verb, *arguments):
        answer = outcome(self.server, verb, *arguments)
        assert answer[0] == "/done", f"{verb} was answered {answer}"
        self.counts[verb] += 1

    def note(self):
        self.counts["notes"] += 1
        return message("/s_new", self.dice.choice(list(SOURCES)), 1000 + self.counts["notes"], 0, 0,
                       "pitch", self.dice.uniform(100, 2000), "length", self.dice.uniform(0.02, 0.3),
                       "buffer", self.dice.randrange(SAMPLE_BUFFERS))

    def play_second(self):
        for _ in range(math.ceil(self.notes_per_second / NOTES_IN_A_BUNDLE)):
            notes = [self.note() for _ in range(NOTES_IN_A_BUNDLE)]
            self.server.send_packet(bundle(self.arena.tag(self.dice.randrange(16 * BLOCK, RATE)), *notes))
        self.server.render(RATE)
        self.count_replies()

    def count_replies(self):
        self.counts.update(reply[0] for reply in self.server.inbox)
        self.server.inbox.clear()

    def play_scene(self):
        server, number = self.server, self.dice.randrange(SAMPLE_BUFFERS)
        for name in SOURCES:
            self.require("/d_recv", instrument(name, self.dice.uniform(0.01, 0.02)).encode())
        assert outcome(server, "/d_recv", b"KVgf junk")[0] == "/fail"
        self.require("/b_allocRead", number, "tones.flac", self.dice.randrange(RATE // 2))

        server.start_recording("take.flac", "flac")
        self.play_second()
        server.stop_recording()
        self.require("/b_allocReadChannel", number, "take.flac", 0, 0, 1)
        self.require("/b_write", number, "copy.wav", "wav")
        self.require("/b_free", number)
        self.require("/b_alloc", number, self.dice.randrange(1, RATE))
        self.require("/b_read", number, "copy.wav")
        for _ in range(SCENE_SECONDS - 1):
            self.play_second()

        server.sync()  # With no notification on its way, none is lost with the connection.
        server.ask("/zuzarader/render.reply", "/zuzarader/render", 0, render=False)
        self.count_replies()
        server.reconnect()
        self.counts["connections"] += 1

    def metric(self, offset):
        return self.arena.read(Arena.METRICS, "I", offset)[0]

    def holdings_at_rest(self):
        """Lets the notes end, frees all that the scenes made, and measures what is left."""
        server = self.server
        server.render(RATE)
        server.send("/d_freeAll")
        for number in range(SAMPLE_BUFFERS):
            self.require("/b_free", number)
        server.render(RATE)
        pool = server.ask("/rtMemoryStatus.reply", "/rtMemoryStatus")
        _, units, synths, _, definitions, *_ = server.ask("/status.reply", "/status")
        # Only a refusal tells how much of the lane is free.
        lane = re.search(r"(\d+) free", outcome(server, "/b_allocReadChannel", 0, "tones.flac", 0, 0, *[0] * 64)[1])
        self.count_replies()

        status, descriptors = status_of(server.process), os.listdir(f"/proc/{server.process.pid}/fd")
        return {RESIDENT: int(status["VmRSS"]), "descriptors": len(descriptors),
                "threads": int(status["Threads"]), "real-time pool, free bytes": pool[0],
                "real-time pool, largest block": pool[1], "bulk memory, used bytes": self.metric(GUEST_POOL_USED),
                "own pool, used bytes": self.metric(OWN_POOL_USED), "assets lane, free bytes": int(lane[1]),
                "units, synths and definitions": units + synths + definitions}


def soak(minutes, notes, limit):
    """Prints the figures, and returns what is wrong with them."""
    started = time.monotonic()
    with Server("-u", 5000, "--assets-mb", 8) as server:
        performance = Performance(server, notes / (60 * minutes))

        def play(seconds):
            for _ in range(math.ceil(seconds / SCENE_SECONDS)):
                assert time.monotonic() - started < limit, f"not finished after {limit} s"
                performance.play_scene()
            return performance.holdings_at_rest()

        # Memory is taken as it is first used, so the start is measured once the rings have been round.
        before, after = play(min(120, 60 * minutes)), play(60 * minutes)
        counts = performance.counts
        lost = performance.metric(REPLIES_DROPPED) + performance.metric(TIMED_DROPPED) + counts["/fail"]

    print(f"{minutes:g} minutes of audio, after a warm-up, in {time.monotonic() - started:.0f} s")
    print(", ".join(f"{count} {what}" for what, count in counts.items()))
    print(f"{'':32}{'before':>12}{'after':>12}")
    for what in before:
        print(f"{what:32}{before[what]:12}{after[what]:12}")

    faults = [what for what in before if after[what] != before[what] and what != RESIDENT]
    faults += [RESIDENT] * (after[RESIDENT] > before[RESIDENT] + RESIDENT_ALLOWANCE)
    faults += ["lost notes or replies"] * (lost > 0 or not counts["notes"] == counts["/n_go"] == counts["/n_end"])
    return faults


if __name__ == "__main__":
    parser = argparse.ArgumentParser(prog="scripts/soak", description=__doc__)
    parser.add_argument("--minutes", type=float, default=60, help="of audio")
    parser.add_argument("--notes", type=int, default=1_000_000)
    parser.add_argument("--limit", type=float, default=1200, help="seconds after which it gives up")
    faults = soak(**vars(parser.parse_args()))
    sys.exit("FAILED: " + "; ".join(faults) if faults else 0)
