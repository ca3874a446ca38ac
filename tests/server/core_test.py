"""The audio thread's side of the protocol, through the real executable: timing, floods, core verbs and parameters."""
import glob
import mmap
import re
import statistics
import struct
import time

from harness import BLOCK, HEADLESS, RATE, SANITIZED, Definition, ServerTest, Time, bundle, main, message

NTP_EPOCH = 2208988800
from shared_memory_test import READER, Attachment, SharedMemoryTest

GENERATION = 1


def parameter(id, name, kind=1, low=0, high=1, default=0, text=b""):
    return struct.pack("<6I3fI32sf5I", 0, id, kind, 0, 0, 0, low, high, default, 0, name, 0, 0, 0, len(text), 0, 0)


class Arena:
    """A reader of the arena, written from docs/shared-memory.md alone."""

    METRICS, SAMPLE_CLOCK, SCOPE, NODE_TREE = 1, 5, 7, 14

    def __init__(self, server):
        attachment = Attachment(server, READER)
        self.memory = mmap.mmap(attachment.descriptors[attachment.section - 1], attachment.size, prot=mmap.PROT_READ)
        attachment.close()
        self.base, = struct.unpack_from("<I", self.memory, 4)
        count, size = struct.unpack_from("<II", self.memory, self.base + 40)
        self.offsets = dict(struct.unpack_from("<II", self.memory, self.base + 448 + i * size) for i in range(count))

    def read(self, kind, layout, at=0):
        return struct.unpack_from("<" + layout, self.memory, self.base + self.offsets[kind] + at)

    def tag(self, frames):
        """The time tag of a moment so many frames after the last block."""
        end, = self.read(self.SAMPLE_CLOCK, "d", 16)
        return int(end * 2**32) + int(frames * 2**32 / RATE)


class Timing(SharedMemoryTest):
    def test_bundles_land_on_their_samples(self):
        server = self.serve()
        step = Definition("step")
        step.ar("OffsetOut", 0, step.ar("SinOsc", 0, 0) + 1, outs=0)
        server.load(step)

        # The last two come long after the first block, by when a clock that adds up block lengths has drifted.
        frames = [0, 1, BLOCK - 1, BLOCK, 1000, 1001, 40007, 47999]
        arena = Arena(server)
        notes = [bundle(arena.tag(frame + 0.25), message("/s_new", "step", -1, 0, 0)) for frame in reversed(frames)]
        left, _ = server.capture(RATE, *notes)
        self.assertEqual([i for i, (a, b) in enumerate(zip([0] + left, left)) if a != b], frames)

    def test_a_synth_knows_how_far_its_time_lies_from_its_first_sample(self):
        server = self.serve()
        offset = Definition("offset")
        offset.ar("OffsetOut", 0, offset.ar("DC", offset.ir("SubsampleOffset")) + 10, outs=0)
        server.load(offset)
        # A bundle is performed at the nearest sample, and the synth reads the rest of its time, from -0.5 to 0.5. The
        # time of the last block is a double of seconds, which holds it to some thousandths of a sample.
        for fraction, start, rest in [(0, 100, 0), (0.25, 100, 0.25), (0.75, 101, -0.25), (0.9, 101, -0.1)]:
            left, _ = server.capture(4 * BLOCK, bundle(Arena(server).tag(100 + fraction),
                                                        message("/s_new", "offset", -1, 0, 0)))
            server.send("/g_freeAll", 0)
            first = next(i for i, sample in enumerate(left) if sample != 0)
            self.assertEqual(first, start)
            self.assertAlmostEqual(left[first] - 10, rest, delta=0.02)
        # A synth made at once reads 0.
        left, _ = server.capture(BLOCK, message("/s_new", "offset", -1, 0, 0))
        self.assertAlmostEqual(left[0] - 10, 0, delta=1e-6)

    def test_a_scheduled_control_verb_waits_for_its_block(self):
        server = self.serve()
        server.render(BLOCK)
        server.send("/zuzarader/schedule", Time(Arena(server).tag(1000)), message("/zuzarader/nonsense"))
        server.render(15 * BLOCK)
        self.assertIsNone(server.take("/zuzarader/error"))
        server.render(BLOCK)
        self.assertEqual(server.wait("/zuzarader/error", render=False)[1:],
                         ["/zuzarader/nonsense", "unknown zuzarader verb", GENERATION])

    def test_a_time_long_past_is_late_however_long_ago(self):
        server = self.start(mode=HEADLESS)
        # Unix time where seconds since 1900 belong: 1956, more than half the era before now.
        mistaken = Time(round(time.time() * 2**32))
        for token in range(600):  # more than the timed store holds
            server.send_packet(bundle(mistaken, message("/sync", token)))
        for token in range(600):
            server.wait("/synced", token)
        server.wait_for_log("LATE: ")

    def test_waiters_are_answered_in_order_when_the_clock_settles(self):
        server = self.start(mode=HEADLESS)
        for token in range(3):
            server.send("/zuzarader/clock/settled/wait", token)
        replies = [server.wait("/zuzarader/clock/settled/wait.reply") for _ in range(3)]
        self.assertEqual([reply[1] for reply in replies], [0, 1, 2])
        self.assertGreaterEqual(replies[0][3], 64)


class Dozing(SharedMemoryTest):
    """Headless and with nothing to play, the server sleeps past its blocks' times and then runs them back to back."""

    def wakes(self, server):
        """How often the thread that runs the blocks has given up the processor."""
        for task in glob.glob(f"/proc/{server.process.pid}/task/*"):
            with open(f"{task}/comm") as name, open(f"{task}/status") as status:
                if name.read().strip() == "cw-headless":
                    return int(re.search(r"^voluntary_ctxt_switches:\s*(\d+)", status.read(), re.MULTILINE)[1])
        self.fail("no thread runs the blocks")

    def doze(self, server, seconds):
        before = self.wakes(server)
        time.sleep(seconds)
        # At one block a period the thread would wake 750 times a second.
        self.assertLess((self.wakes(server) - before) / seconds, 100)

    def test_the_blocks_keep_their_times_and_a_bundle_its_sample(self):
        launched = time.monotonic()
        server = self.serve(mode=HEADLESS)
        step = Definition("step")
        step.ar("OffsetOut", 0, step.ar("DC", 1), outs=0)
        server.load(step)
        self.doze(server, 1.5)

        # Sent while the server dozes, which wakes it: the blocks that fell due run first, so the synth starts no
        # earlier than the message came, and the bundle lands where the clock would have put it had every block come
        # at its time.
        sent = time.time() + NTP_EPOCH
        server.send("/s_new", "step", -1, 0, 0)
        due = time.time() + NTP_EPOCH + 0.1
        server.send_packet(bundle(Time(round(due * 2**32)), message("/s_new", "step", -1, 0, 0)))
        time.sleep(0.3)

        arena = Arena(server)
        while True:
            changes, _, first, end, frames, wall = arena.read(Arena.SAMPLE_CLOCK, "IIQdI4xd")
            if arena.read(Arena.SAMPLE_CLOCK, "I")[0] == changes and changes % 2 == 0:
                break
        elapsed = time.monotonic() - launched
        written, = arena.read(Arena.SCOPE, "Q", 16)
        left = arena.read(Arena.SCOPE, "96000f", 32)[::2]
        # From the first block to the last, as much audio as time has passed, less the launch.
        self.assertLessEqual((first + frames) / RATE, elapsed)
        self.assertGreater((first + frames) / RATE, elapsed - 0.25)
        self.assertAlmostEqual(end, wall + BLOCK / RATE, delta=0.005)
        self.assertAlmostEqual(wall, time.time() + NTP_EPOCH, delta=0.05)

        # The scope holds the last second, and the steps came less than that ago.
        def frame_of(time):
            return first + frames + (time - end) * RATE

        started = next(frame for frame in range(written - 40000, written) if left[frame % 48000] != 0)
        self.assertGreaterEqual(started, frame_of(sent) - BLOCK)
        self.assertLess(started, frame_of(sent + 0.02))
        landed = next(frame for frame in range(started, written) if left[frame % 48000] == 2)
        # The clock that placed the bundle has moved on since by the jitter of the blocks' wakes, a few tens of
        # microseconds on a busy machine; a bundle left to its block's start, or to the doze's end, is far further off.
        self.assertLessEqual(abs(landed - frame_of(due)), 3)
        self.assertNotIn("[clock]", server.log())

    def test_a_reply_after_a_doze_comes_at_once(self):
        server = self.start(mode=HEADLESS)
        server.sync()

        def round_trip(token):
            asked = time.perf_counter()
            server.ask("/synced", "/sync", token)
            return time.perf_counter() - asked

        awake = statistics.median(round_trip(token) for token in range(5))
        self.doze(server, 1)
        # Idle long enough to doze, and each time at another point of a doze.
        dozed = statistics.median(time.sleep(0.3 + 0.011 * token) or round_trip(token) for token in range(5))
        # A doze lasts 50 ms; a reply that waited for its end would take 25 ms longer on average. A reply that comes at
        # once still waits for the blocks owed since the doze began, up to 37 of them, which take a millisecond here and
        # ten times as long under a sanitizer.
        self.assertLess(dozed, awake + (0.025 if SANITIZED else 0.012))


class Reading(SharedMemoryTest):
    def test_a_reader_sees_the_metrics_the_nodes_and_the_sound(self):
        server = self.serve()
        tone = Definition("tone")
        server.load(tone.out(tone.ar("SinOsc", 440, 0)))
        left, _ = server.capture(4 * BLOCK, message("/s_new", "tone", 1000, 0, 0))

        arena = Arena(server)
        self.assertEqual(arena.read(Arena.METRICS, "4I", 168), (RATE, BLOCK, 48, 48))
        *shape, written = arena.read(Arena.SCOPE, "4IQ")
        self.assertEqual(shape, [1, RATE, 2, 48000])
        self.assertEqual(written, arena.read(Arena.METRICS, "I")[0] * BLOCK)
        self.assertEqual([arena.read(Arena.SCOPE, "f", 32 + frame % 48000 * 8)[0]
                          for frame in range(written - len(left), written)], left)

        nodes = [arena.read(Arena.NODE_TREE, "2i16x32s", 16 + 96 * slot) for slot in range(1024)]
        self.assertEqual({(id, parent, name.rstrip(b"\0")) for id, parent, name in nodes if id != -1},
                         {(0, -1, b"group"), (1000, 0, b"tone")})


class Flood(ServerTest):
    def test_a_flood_that_fits_the_ring_loses_nothing(self):
        server = self.start(mode=HEADLESS)
        for burst in range(0, 20000, 2000):
            tokens = range(burst, burst + 2000)
            for token in tokens:
                server.send("/zuzarader/ping", token)
            self.assertEqual([server.wait("/zuzarader/pong")[1] for _ in tokens], list(tokens))

    def test_a_flood_that_does_not_is_reported_and_survived(self):
        server = self.start()
        for _ in range(1000):
            server.send("/c_set", 0, 1.0, bytes(1000))
        server.wait_for_log("a message was refused on its way in: /c_set")
        server.render(32 * BLOCK)
        self.assertEqual(server.ask("/zuzarader/echo.reply", "/zuzarader/echo", b"alive"), [b"alive"])


    def test_a_dump_of_a_thousand_synths_reaches_the_log_whole(self):
        server = self.start(mode=HEADLESS)
        voice = Definition("voice")
        server.load(voice.out(voice.ar("SinOsc", voice.control("pitch", 440), 0) * voice.control("level", 0.5)))
        for id in range(1000, 2000):
            server.send("/s_new", "voice", id, 1, 0)
        server.sync()
        server.send("/g_dumpTree", 0, 1)
        server.wait_for_log("END NODE TREE Group 0")
        lines = [line.split("] ", 1)[-1] for line in server.log().splitlines()]
        start = lines.index("NODE TREE Group 0")
        # Each synth was added at the tail, so the dump lists them in order, each with its controls below it.
        self.assertEqual(lines[start + 1:start + 2001],
                         [line for id in range(1000, 2000) for line in (f"   {id} voice", "     pitch: 440 level: 0.5")])
        self.assertEqual(lines[start + 2001], "END NODE TREE Group 0")
        self.assertNotIn("dropped", server.log())


class Verbs(ServerTest):
    def test_core_verbs_answer_in_step_with_the_engine(self):
        server = self.start("--default-bpm", 90)
        for packet in [("/sync", 1), ("/zuzarader/sync", 2), ("/sync", 3), ("/zuzarader/clock/state/get", 4)]:
            server.send(*packet)
        state = server.wait("/zuzarader/clock/state.reply")
        self.assertEqual(server.inbox, [["/synced", 1], ["/zuzarader/synced", 2], ["/synced", 3]])
        self.assertEqual((state[1], state[2], state[-3:]), (90, 0, [4, 4, 4]))

    def test_parameters_are_defined_set_and_read_back(self):
        server = self.start()
        labels = b"\4sine\0\4saw\0\4square\0"
        records = parameter(7, b"gain", default=0.5) + parameter(8, b"wave", kind=5, high=2, text=labels)
        self.assertEqual(server.ask("/zuzarader/param/define.reply", "/zuzarader/param/define", records, labels), [1, 2])
        self.assertEqual(server.ask("/zuzarader/param/define.reply", "/zuzarader/param/define", parameter(9, b"x")), [2, 3])

        server.send("/zuzarader/param/set", 8, 1.6)
        self.assertEqual(server.ask("/zuzarader/param/list.reply", "/zuzarader/param/list"), [2, 3, 0])
        self.assertEqual(server.wait("/zuzarader/param/entry", 8)[2:], ["wave", 5, 0, 2, 0, 0, 0, 0, 1, 2, 0, 0, len(labels)])
        self.assertEqual(server.ask("/zuzarader/param/text.reply", "/zuzarader/param/text", 8), [8, 2, labels])
        self.assertEqual(server.ask("/zuzarader/error", "/zuzarader/param/define", records[:100]),
                         ["/zuzarader/param/define", "malformed", GENERATION])


if __name__ == "__main__":
    main()
