"""The file verbs and recording."""
import math
import os
import resource
import wave

from harness import (BLOCK, HEADLESS, NOW, RATE, SANITIZED, Definition, ServerTest, bundle, main, message,
                     read_float_wav, run, split_channels, status_of, wait_until)
from mounts import mount_tmpfs, unmount


def read_by_sox(path, *options):
    return split_channels(run("sox", "-D", *options, path, "-t", "f32", "-"), int(run("soxi", "-c", path)))


def make_tones(path, frames=1000, channels=3):
    """A 16-bit file at 44100 Hz with another tone on each channel. Returns its channels."""
    tones = [word for channel in range(channels) for word in ("sine", 300 + 170 * channel)]
    run("sox", "-D", "-r", 44100, "-n", "-b", 16, "-c", channels, path, "synth", f"{frames}s", *tones, "vol", 0.5)
    return read_by_sox(path)


def constant(name, value):
    """Writes its value to control bus 0."""
    definition = Definition(name)
    definition.kr("Out", 0, value, outs=0)
    return definition


def tone():
    definition = Definition("tone")
    return definition.out(definition.ar("SinOsc", 440, 0) * 0.5, definition.ar("SinOsc", 660, 0) * 0.25)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)


def outcome(server, verb, *arguments):
    """Sends a file verb and returns its /done or its /fail, without the verb."""
    def answered():
        if server.on_request:
            server.render(1)
        server.receive(0.002)
        return server.take("/done", verb) or server.take("/fail", verb)

    server.send(verb, *arguments)
    address, _, *rest = wait_until(answered, "the answer to " + verb)
    return [address, *rest]


class Definitions(ServerTest):
    def value_of(self, server, name):
        server.send("/g_freeAll", 0)
        server.send("/s_new", name, -1, 0, 0)
        server.sync()
        return None if server.take("/fail", "/s_new") else server.ask("/c_set", "/c_get", 0)[1]

    def test_received_definitions_run_their_completion_only_when_accepted(self):
        server = self.start()
        self.assertEqual(outcome(server, "/d_recv", b"KVgf junk", message("/sync", 71)),
                         ["/fail", "the bytes are no synth definitions"])
        self.assertEqual(outcome(server, "/d_recv", constant("a", 5).encode(), message("/sync", 72)), ["/done"])
        self.assertEqual(self.value_of(server, "a"), 5)
        self.assertEqual(server.inbox, [["/synced", 72]])

    def test_loads_by_name_pattern_and_folder(self):
        server = self.start()
        for value, path in enumerate(["plain.txt", "b1.kvsyndef", "b2.kvsyndef", "deep/c.kvsyndef"]):
            write(server.path("defs/" + path), constant(f"d{value}", value + 1).encode())
        write(server.path("defs/a.kvsyndef"), b"refused")
        loaded = lambda: [self.value_of(server, f"d{value}") for value in range(4)]

        self.assertEqual(outcome(server, "/d_load", "defs/plain.txt"), ["/done"])
        self.assertEqual(outcome(server, "/d_load", "defs/?1*"), ["/done"])
        self.assertEqual(loaded(), [1, 2, None, None])
        self.assertEqual(outcome(server, "/d_loadDir", "defs", message("/sync", 70)), ["/done"])
        self.assertEqual(loaded(), [1, 2, 3, 4])
        for verb, path in ("/d_load", "defs/a*"), ("/d_load", "missing"), ("/d_loadDir", "missing"):
            self.assertEqual(outcome(server, verb, path, message("/sync", 71)), ["/fail", path])
        server.sync()
        self.assertEqual(server.inbox, [["/synced", 70]])

    def test_loads_end_in_order_even_through_a_full_ring(self):
        server = self.start()
        for i in range(300):
            write(server.path(f"many/{i:03}.kvsyndef"), constant("same", i).encode())
        write(server.path("last.kvsyndef"), constant("same", 1000).encode())
        server.send("/d_loadDir", "many")
        server.send("/d_load", "last.kvsyndef")
        for size, count in (60000, 100), (1000, 100), (0, 200):
            for _ in range(count):
                server.send_packet(message("/c_set", 1, 0.0) + bytes(size))
        self.assertEqual(outcome(server, "/d_recv", constant("late", 1).encode()), ["/fail", "ring full"])
        self.assertEqual([server.wait("/done")[1] for _ in range(2)], ["/d_loadDir", "/d_load"])
        self.assertEqual(self.value_of(server, "same"), 1000)

    def test_boot_folders_are_loaded_before_clients_come(self):
        folder = self.folder()
        write(folder + "/good/x.kvsyndef", constant("booted", 9).encode())
        write(folder + "/bad/x.kvsyndef", b"refused")
        env = {"KV_SYNTHDEF_PATH": f"{folder}/bad;{folder}/good"}
        server = self.start(mode=HEADLESS, env=env)
        self.assertEqual(self.value_of(server, "booted"), 9)
        self.assertIn(f"synthdefs: none from {folder}/bad ({folder}/bad)\n", server.log())
        self.assertIn(f"synthdefs: loaded {folder}/good\n", server.log())
        self.assertIsNone(self.value_of(self.start("-D", 0, mode=HEADLESS, env=env), "booted"))

    def test_without_an_engine_every_request_is_still_answered(self):
        server = self.start("-b", 0, mode=HEADLESS)
        write(server.path("x.kvsyndef"), constant("x", 1).encode())
        make_tones(server.path("in.wav"))
        refused = "the engine refused it: no instance"
        self.assertEqual(outcome(server, "/d_recv", b"KVgf"), ["/fail", refused])
        self.assertEqual(outcome(server, "/d_load", "x.kvsyndef"),
                         ["/fail", "the engine was rebuilt while 'x.kvsyndef' was loading (no instance)"])
        self.assertEqual(outcome(server, "/b_allocRead", 3, "in.wav"), ["/fail", refused, 3])
        self.assertEqual(outcome(server, "/b_write", 3, "out.wav", "wav"), ["/fail", refused, 3])
        self.assertEqual([reply[1:3] for reply in server.inbox],
                         [[verb, "no instance"] for verb in ["/zuzarader/asset/commit"] * 3 + ["/b_query"]])


class Samples(ServerTest):
    def test_files_of_other_programs_load(self):
        server = self.start()
        original = make_tones(server.path("in.wav"), 20000, 2)
        for command, tolerance in [("sox in.wav -b 24 -t aiff out", 0), ("flac -f in.wav -o out", 0),
                                   ("lame -V0 in.wav out", 0.05), ("oggenc -q 8 in.wav -o out", 0.05)]:
            with self.subTest(command):
                run(*command.split(), cwd=server.dir)
                self.assertEqual(outcome(server, "/b_allocRead", 1, "out", 0, 0, message("/b_query", 1)), ["/done", 1])
                self.assertEqual(server.wait("/b_info"), ["/b_info", 1, 20000, 2, 44100])
                for got, want in zip(server.read_buffer(1), original):
                    self.assertClose(got, want, tolerance)
        self.assertEqual(server.inbox, [])

    def test_ranges_and_channels_are_cut_from_the_file(self):
        server = self.start()
        a, b, c = make_tones(server.path("in.wav"))
        for verb, arguments, want in [
            ("/b_allocRead", [10, 5], [a[10:15], b[10:15], c[10:15]]),
            ("/b_allocRead", [990, 2**31 - 1], [a[990:], b[990:], c[990:]]),
            ("/b_allocReadChannel", [-5, 8, 2, 2], [c[:8], c[:8]]),
            ("/b_readChannel", [100, 3, 4, 0, 1, 0], [c[:4] + b[100:103] + c[7:8], c[:4] + a[100:103] + c[7:8]]),
            ("/b_allocReadChannel", [0, 2], [a[:2], b[:2], c[:2]]),
            ("/b_read", [500], [a[500:502], b[500:502], c[500:502]]),
            ("/b_read", [5000], [a[500:502], b[500:502], c[500:502]]),
        ]:
            with self.subTest(verb=verb, arguments=arguments):
                self.assertEqual(outcome(server, verb, 0, "in.wav", *arguments), ["/done", 0])
                self.assertEqual(server.read_buffer(0), want)

    def test_a_failed_read_leaves_the_buffer_as_it_was(self):
        server = self.start("--assets-mb", 1)
        make_tones(server.path("in.wav"))
        make_tones(server.path("big.wav"), 300000, 1)
        write(server.path("text"), b"no audio here")
        write(server.path("damaged"), b"RIFF\0\0\0\0WAVE")
        server.fill_buffer(7, [0.5, 0.25])
        for verb, arguments, reason in [
            ("/b_allocRead", ["missing"], "File 'missing' could not be opened: 3"),
            ("/b_allocRead", ["text"], "File 'text' could not be opened: 2"),
            ("/b_allocRead", ["damaged"], "File 'damaged' could not be opened: 1"),
            ("/b_allocRead", ["in.wav", 1000], "File 'in.wav' has no frames in the requested range"),
            ("/b_allocRead", ["big.wav"], "assets lane full: 1200016 bytes needed, 1048576 free"),
            ("/b_allocReadChannel", ["in.wav", 0, 0, 0, 3], "Channel 3 is out of range: 'in.wav' has 3 channels"),
            ("/b_allocReadChannel", ["in.wav", 0, 0, -1], "Channel -1 is out of range: 'in.wav' has 3 channels"),
            ("/b_read", ["in.wav"], "Channel mismatch. Lane has 3 channels. Buffer has 1 channels.\n"),
            ("/b_read", ["in.wav", 0, 0, 0, 1],
             "/b_read leaveOpen is not available: this engine does not stream from disk"),
        ]:
            self.assertEqual(outcome(server, verb, 7, *arguments), ["/fail", reason, 7])
        self.assertEqual(server.read_buffer(7), [[0.5, 0.25]])

    def test_a_refused_vorbis_file_leaves_no_memory_behind(self):
        server = self.start()
        run("sox", "-n", "-r", RATE, "-c", 1, "-b", 16, server.path("tone.wav"), "synth", "0.2", "sine", 440)
        run("oggenc", "-Q", "-o", server.path("whole.ogg"), server.path("tone.wav"))
        with open(server.path("whole.ogg"), "rb") as file:
            whole = file.read()
        # The first page holds the identification header alone; the comment and setup headers follow.
        first_page = 27 + whole[26] + sum(whole[27:27 + whole[26]])
        for name, data in ("head.ogg", whole[:first_page]), ("torn.ogg", whole[:first_page + 40]):
            write(server.path(name), data)
        self.assertEqual(outcome(server, "/b_allocRead", 0, "whole.ogg"), ["/done", 0])

        def load_broken(times):
            for _ in range(times):
                for name in "head.ogg", "torn.ogg":
                    self.assertEqual(outcome(server, "/b_allocRead", 0, name),
                                     ["/fail", f"File '{name}' could not be opened: 1", 0])

        load_broken(100)
        before = int(status_of(server.process)["VmRSS"])
        load_broken(1000)
        # A sanitizer keeps memory of its own for what is freed, so resident memory tells nothing under it; the address
        # sanitizer finds leaks itself when the server exits.
        if not SANITIZED:
            self.assertLess(int(status_of(server.process)["VmRSS"]) - before, 2000)  # KiB

    def test_what_the_host_cannot_take_is_refused_by_the_engine(self):
        server = self.start()
        for packet, reason in [(message("/b_allocRead", 0), "wrong argument type"),
                               (bundle(NOW, message("/b_allocRead", 0, "in.wav")), "the engine does not read files")]:
            server.send_packet(packet)
            self.assertIn(reason, server.wait("/fail", "/b_allocRead")[2])

    def test_all_lane_space_comes_back(self):
        server = self.start("--assets-mb", 1, mode=HEADLESS)
        make_tones(server.path("part.wav"), 50000, 1)
        make_tones(server.path("whole.wav"), 2**18 - 4, 1)
        for _ in range(10):
            server.send("/b_allocRead", 0, "part.wav")
            server.send("/b_allocRead", 0, "part.wav")
            self.assertEqual([server.wait("/done") for _ in range(2)], [["/done", "/b_allocRead", 0]] * 2)
            self.assertEqual(outcome(server, "/b_read", 0, "part.wav"), ["/done", 0])
            self.assertEqual(outcome(server, "/b_read", 1, "part.wav"), ["/fail", "buffer is not allocated", 1])
            self.assertEqual(outcome(server, "/b_allocRead", 5000, "part.wav"), ["/fail", "index out of range", 5000])
            self.assertEqual(outcome(server, "/d_recv", b"junk")[0], "/fail")
        self.assertEqual(outcome(server, "/b_free", 0), ["/done", 0])
        self.assertEqual(outcome(server, "/b_allocRead", 0, "whole.wav"), ["/done", 0])
        self.assertEqual(server.inbox, [])

    def test_written_buffers_are_read_by_other_programs(self):
        server = self.start()
        original = make_tones(server.path("in.wav"), 10000)
        outcome(server, "/b_allocRead", 0, "in.wav")
        for path, arguments, frames in [
            ("a.wav", ["WAV"], slice(None)), ("b.wav", ["wave", "int24", 7, 100], slice(100, 107)),
            ("c.wav", ["wav", "Float", 99999, 9990], slice(9990, None)), ("d.wav", ["wav", "int16", 0], slice(0)),
            ("a.flac", ["flac"], slice(None)), ("b.flac", ["flac", "int24"], slice(None)),
        ]:
            with self.subTest(arguments):
                self.assertEqual(outcome(server, "/b_write", 0, path, *arguments), ["/done", 0])
                self.assertEqual(read_by_sox(server.path(path)), [channel[frames] for channel in original])
                self.assertEqual(int(run("soxi", "-r", server.path(path))), 44100)

    def test_a_refused_write_leaves_the_target_alone(self):
        server = self.start()
        server.fill_buffer(0, [0] * 9, channels=9)
        server.send("/b_alloc", 1, 2**21 + 1, 1)
        write(server.path("take"), b"precious")
        for number, arguments, reason in [
            (0, [], "Cannot write 'take' as aiff int16"),
            (0, ["flac"], "File 'take' could not be opened: 4"),
            (0, ["wav", "int16", -1, 0, 1], "/b_write leaveOpen is not available: this engine does not stream to disk"),
            (1, ["wav"], "returns lane full: 8388612 bytes needed"),
            (2, ["wav"], "buffer is not allocated"),
            (5000, ["wav"], "buffer number out of range"),
        ]:
            self.assertEqual(outcome(server, "/b_write", number, "take", *arguments), ["/fail", reason, number])
            self.assertEqual(os.path.getsize(server.path("take")), len(b"precious"))
        for _ in range(2):  # each needs the whole lane
            self.assertEqual(outcome(server, "/b_write", 1, "take", "wav", "int16", 2**21), ["/done", 1])


class ToneTest(ServerTest):
    def start_tone(self, **options):
        server = self.start(**options)
        server.load(tone())
        server.send("/s_new", "tone", 1000, 0, 0)
        return server

    def assertIsUnbrokenTone(self, samples, tolerance, rate=RATE):
        """Each sample of a sine follows from the two before it, which no gap or repeat survives."""
        self.assertGreater(max(samples), 0.49)
        step = 2 * math.cos(2 * math.pi * 440 / rate)
        self.assertClose(samples[2:], [step * b - a for a, b in zip(samples, samples[1:-1])], tolerance)


class Recording(ToneTest):
    def test_every_format_holds_exactly_the_frames_rendered(self):
        server = self.start_tone()
        frames = 800 * BLOCK  # more than the ring that the recorder follows
        for container, bits in ("wav", 32), ("wav", 24), ("wav", 16), ("flac", 24), ("flac", 16):
            with self.subTest(container=container, bits=bits):
                path = server.path("take." + container)
                server.start_recording(path, container, bits)
                server.render(frames)
                server.stop_recording()
                left, right = read_by_sox(path)
                self.assertEqual((len(left), int(run("soxi", "-b", path))), (frames, bits))
                self.assertIsUnbrokenTone(left, 2e-4)
                self.assertAlmostEqual(max(right), 0.25, 3)
                if container == "flac":
                    run("flac", "-t", path)
        server.wait_for_log(f"[recording] stopped: {path}\n")

    def test_a_live_recording_is_unbroken_and_survives_a_kill(self):
        server = self.start_tone(mode=HEADLESS, exit_code=-9)
        server.sync()
        server.start_recording("take.wav", "wav", 32)
        wait_until(lambda: os.path.getsize(server.path("take.wav")) > 100000, "the recording to grow")
        server.process.kill()
        server.process.wait()

        rescuer = self.start()
        self.assertEqual(outcome(rescuer, "/b_allocRead", 0, server.path("take.wav")), ["/done", 0])
        left, _ = rescuer.read_buffer(0)
        self.assertGreater(len(left), 12000)
        self.assertIsUnbrokenTone(left, 2e-4)

    def test_a_recording_and_loaded_files_outlast_a_change_of_rate(self):
        server = self.start_tone()
        original = make_tones(server.path("in.wav"))
        outcome(server, "/b_allocRead", 0, "in.wav")
        server.start_recording("take.wav", "wav", 32)
        server.render(100 * BLOCK)
        server.send("/zuzarader/notify")
        server.send("/zuzarader/devices/switch", "", 44100.0)
        server.wait("/zuzarader/devices/switch.done", render=False)
        server.send("/s_new", "tone", 1000, 0, 0)
        server.render(50 * BLOCK)
        server.stop_recording()

        left, _ = read_float_wav(server.path("take.wav"))
        self.assertEqual(len(left), 150 * BLOCK)
        self.assertIsUnbrokenTone(left[:99 * BLOCK], 2e-4)
        self.assertIsUnbrokenTone(left[-49 * BLOCK:], 2e-4, 44100)
        server.wait_for_log("[recording] WARNING: the engine now runs at 44100 Hz")
        self.assertEqual(server.read_buffer(0), original)

    def test_a_full_disk_keeps_what_fitted(self):
        server = self.start_tone()
        resource.prlimit(server.process.pid, resource.RLIMIT_FSIZE, (50001, 50001))
        for path in "take.wav", "take.flac":
            server.start_recording(path, path[5:], 24)
            server.render(RATE)
            server.wait_for_log(f"[recording] WARNING: {path} takes no more audio: a write failed")
            with self.assertRaisesRegex(OSError, f"^'{path}' could not be finished: 4$"):
                server.stop_recording()
            self.assertEqual(outcome(server, "/b_allocRead", 0, path), ["/done", 0])
            self.assertEqual(outcome(server, "/b_write", 0, "head.wav", "wav", "float", 6000), ["/done", 0])
            self.assertIsUnbrokenTone(read_float_wav(server.path("head.wav"))[0], 2e-4)
        with wave.open(server.path("take.wav")) as file:
            self.assertEqual(file.getnframes(), (50001 - 44) // 6)
        self.assertEqual(outcome(server, "/b_write", 0, "copy.wav", "wav", "float"),
                         ["/fail", "File 'copy.wav' could not be written: 4", 0])

    def test_a_flac_recording_cut_off_by_a_full_disk_ends_with_its_last_whole_frame(self):
        disk = self.folder()
        mount_tmpfs(disk, 64 * 1024)
        self.addCleanup(unmount, disk)
        server = self.start_tone()
        path = os.path.join(disk, "take.flac")
        server.start_recording(path, "flac", 24)
        server.render(4 * RATE)
        server.wait_for_log(f"[recording] WARNING: {path} takes no more audio: a write failed")
        with self.assertRaisesRegex(OSError, "could not be finished: 4$"):
            server.stop_recording()

        run("flac", "-t", path)  # libFLAC's own check
        frames = int(run("soxi", "-s", path))
        left, right = read_by_sox(path)
        self.assertEqual((len(left), frames % 4096), (frames, 0))
        self.assertGreater(frames, 4096)
        self.assertIsUnbrokenTone(left, 2e-4)

    def test_a_recording_that_a_quit_cannot_finish_says_so_and_keeps_what_fitted(self):
        server = self.start_tone()
        resource.prlimit(server.process.pid, resource.RLIMIT_FSIZE, (50001, 50001))
        server.start_recording("take.wav", "wav", 24)
        server.render(RATE)
        server.wait_for_log("[recording] WARNING: take.wav takes no more audio: a write failed")
        self.assertEqual(server.stop(), 0)
        self.assertIn("[recording] ERROR: 'take.wav' could not be finished: 4\n", server.log())
        with wave.open(server.path("take.wav")) as file:
            self.assertEqual(file.getnframes(), (50001 - 44) // 6)

    def test_refusals(self):
        server = self.start()
        for verb, arguments, reply in [
            ("stop", [], [0, "not recording"]),
            ("start", [], [0, "could not open '' for writing: 1"]),
            ("start", ["no/folder"], [0, "could not open 'no/folder' for writing: 4"]),
            ("start", ["x", "flac", 32], [0, "unsupported format/bitDepth: flac/32"]),
            ("start", ["x", "aiff"], [0, "unsupported format/bitDepth: aiff/24"]),
            ("start", ["take.wav", 32], [1, "take.wav"]),
            ("start", ["other.wav"], [0, "already recording"]),
            ("stop", [], [1, "take.wav"]),
        ]:
            address = "/zuzarader/record/" + verb
            self.assertEqual(server.ask(address + ".reply", address, *arguments, render=False), reply)
        self.assertEqual(read_float_wav(server.path("take.wav")), [[], []])


if __name__ == "__main__":
    main()
